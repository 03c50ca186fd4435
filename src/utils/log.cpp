// Diagnostic lines.
#include "utils/log.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace vl::utils {

namespace {

void write_line(std::string line, std::FILE* stream = stderr) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void log_error(std::string_view message) { write_line("[ERROR] " + std::string(message)); }

void log_warning(std::string_view message) { write_line("[WARN] " + std::string(message)); }

void log_line(std::string_view message) { write_line(std::string(message)); }

void log_output(std::string_view message) { write_line(std::string(message), stdout); }

std::string quoted_for_log(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace vl::utils
