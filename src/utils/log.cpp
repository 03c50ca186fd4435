// Diagnostic lines.
#include "utils/log.hpp"

#include <cstdio>

namespace vl::utils {

namespace {

// The newline joins the line before the single fwrite, so no other line can slip in between; the
// flush shows it at once even when the stream is a pipe.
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

Error reported(std::string_view line, Error error) {
  log_error(line);
  return reported(std::move(error));
}

// Only the flag changes; the error's text stays for the reply.
Error reported(Error error) {
  error.reported = true;
  return error;
}

}  // namespace vl::utils
