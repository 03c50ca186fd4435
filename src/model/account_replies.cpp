// OneNote readiness of a Microsoft account.
#include "json/unicode.hpp"
#include "model/account_replies.hpp"

#include <algorithm>

namespace vl::model {

bool has_notes_read_scope(const std::vector<std::string>& scopes) {
  using unicode::ascii_lower;
  return std::any_of(scopes.begin(), scopes.end(), [&](const std::string& scope) {
    // Sizes are compared first because `std::equal` reads as many characters of the constant as
    // `scope` has. "notes.read" matches; "Files.Notes.Read" stops here on its length.
    return scope.size() == onenote_read_scope.size() &&
           std::equal(scope.begin(), scope.end(), onenote_read_scope.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  });
}

}  // namespace vl::model
