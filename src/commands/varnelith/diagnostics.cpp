/*
 * Prepares text for log lines and writes warnings and errors to standard error. Quoting keeps
 * control characters from breaking a line, and shortening works on bytes without splitting a UTF-8
 * character.
 */
#include "commands/varnelith/diagnostics.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "utils/text.hpp"

namespace vl::commands::build {

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string quoted_path(const std::filesystem::path& path) { return quoted_text(text::decode_utf8_lossy(path.string())); }

std::string shorten_for_log(std::string_view text) {
  constexpr std::size_t limit = 200;
  if (text.size() <= limit) return std::string(text);
  // If byte 200 continues a character begun at 199, the cut moves back to 199.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

void warn_line(std::string_view message) { fmt::print(stderr, "[WARN] {}\n", message); }
void error_line(std::string_view message) { fmt::print(stderr, "[ERROR] {}\n", message); }

}  // namespace vl::commands::build
