// OneNote readiness of a Microsoft account.
#include "model/account_replies.hpp"

#include <algorithm>

namespace vl::model {

bool has_notes_read_scope(const std::vector<std::string>& scopes) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::any_of(scopes.begin(), scopes.end(), [&](const std::string& scope) {
    return scope.size() == onenote_read_scope.size() &&
           std::equal(scope.begin(), scope.end(), onenote_read_scope.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
  });
}

}  // namespace vl::model
