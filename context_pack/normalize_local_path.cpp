// Normalising selected local paths. Every prefix test compares bytes; only ASCII letters are drive letters.
#include "context_pack/normalize_local_path.hpp"

#include <algorithm>
#include <system_error>

#include "context_pack/text.hpp"
#include "json/unicode.hpp"

namespace vl::context_pack {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_slash(char c) { return c == '/' || c == '\\'; }

using unicode::ascii_lower;

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (ascii_lower(text[k]) != ascii_lower(prefix[k])) return false;
  }
  return true;
}

// "C:" and the like.
bool starts_with_drive(std::string_view text) { return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':'; }
// "C:/" and "C:\" and the like.
bool starts_with_drive_and_slash(std::string_view text) { return starts_with_drive(text) && text.size() >= 3 && is_slash(text[2]); }

std::string with_backslashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string file_url_path(std::string_view rest) {
  if (starts_with_ignoring_ascii_case(rest, "localhost")) {
    rest.remove_prefix(9);
    // When only slashes or nothing follows the host, the search gives npos; the minimum turns that
    // into the size and keeps substr in range.
    const std::size_t slashes = std::min(rest.find_first_not_of('/'), rest.size());
    const std::string_view after = rest.substr(slashes);
    // The zero test also keeps slashes - 1 below from wrapping around.
    if (slashes == 0 || starts_with_drive(after)) {
      rest = after;
    } else {
      // "///srv/a" has three slashes; starting at the last of them gives "/srv/a".
      rest = rest.substr(slashes - 1);  // the root of a path of this system
    }
  }
  if (rest.size() >= 4 && rest[0] == '/' && starts_with_drive_and_slash(rest.substr(1))) rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace

std::filesystem::path normalize_local_path(std::string_view text) {
  std::error_code ec;
  const std::filesystem::path as_given{std::string(text)};
  // The error_code overload does not throw: a path whose status cannot be read is handled like a
  // missing one and goes through the text rules.
  const auto status = std::filesystem::status(as_given, ec);
  if (!ec && std::filesystem::exists(status)) return as_given;
  return std::filesystem::path(normalize_local_path_text(text));
}

std::string normalize_local_path_text(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return {};
  if (t.starts_with("/?/") && starts_with_drive_and_slash(t.substr(3))) return std::string(t.substr(3));
  // Tested on the text as given, before backslashes are turned round, so the URL's own separators
  // survive.
  if (starts_with_ignoring_ascii_case(t, "file://")) return file_url_path(t.substr(7));
  // A copy with forward slashes lets one prefix test cover every mix of the two slashes. It serves
  // the extended and device forms only; the last return uses the untouched text.
  std::string u(t);
  std::replace(u.begin(), u.end(), '\\', '/');
  const std::string_view uv = u;
  if (uv.starts_with("//?/")) {
    const std::string_view rest = uv.substr(4);
    // "\\?\UNC\srv\share" is "UNC/srv/share" at this point and becomes "\\srv\share".
    if (starts_with_ignoring_ascii_case(rest, "unc/")) return "\\\\" + with_backslashes(rest.substr(4));
    return with_backslashes(rest);
  }
  if (uv.starts_with("//./")) return with_backslashes(uv.substr(4));
  return std::string(t);
}

std::string shorten_for_log(std::string_view text) {
  if (text.size() <= log_path_bytes) return std::string(text);
  // The cut can fall a few bytes short of the limit, so the count is taken from the bytes really
  // kept: 600 ASCII bytes give 512 and "(+88 chars)".
  const std::size_t kept = floor_char_boundary(text, log_path_bytes);
  return std::string(text.substr(0, kept)) + "\xE2\x80\xA6(+" + std::to_string(text.size() - kept) + " chars)";
}

}  // namespace vl::context_pack
