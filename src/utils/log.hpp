// The one road for diagnostic lines: standard error (the sign-in's progress lines on standard
// output). Each line is written with one call so that lines of concurrent tasks never interleave.
// Messages begin with their bracketed area tag; paths in them are quoted with utils::quoted_path.
// Never a token, a code, a verifier, a secret or a key.
#pragma once

#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::utils {

// "[ERROR] " and the message.
void log_error(std::string_view message);
// "[WARN] " and the message.
void log_warning(std::string_view message);
// The message as it stands: progress lines carry no level prefix.
void log_line(std::string_view message);
// The same on standard output, where the sign-in's progress lines go.
void log_output(std::string_view message);

// A failure is written once, where the command's error reply is produced. Where the failure
// arises with context its text leaves out (a full path, a line that belongs to the failure's
// protocol), that line is written there instead: "[ERROR] " and `line`, and the error comes back
// marked, so the command boundary does not say it a second time.
Error reported(std::string_view line, Error error);
// Only the mark, for a line written just before in a form of its own (no level prefix).
Error reported(Error error);

}  // namespace vl::utils
