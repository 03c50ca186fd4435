// Diagnostic lines on standard error (progress lines of the sign-in on standard output). Each line is written with one call so that lines of
// concurrent tasks never interleave. Messages begin with their bracketed area tag.
#pragma once

#include <string>
#include <string_view>

namespace vl::utils {

// "[ERROR] " and the message.
void log_error(std::string_view message);
// "[WARN] " and the message.
void log_warning(std::string_view message);
// The message as it stands: progress lines carry no level prefix.
void log_line(std::string_view message);
// The same on standard output, where the sign-in's progress lines go.
void log_output(std::string_view message);

// A text in double quotes with backslash, double quote and control characters escaped by a
// backslash, so that a path in a diagnostic line shows exactly what was tested.
std::string quoted_for_log(std::string_view text);

}  // namespace vl::utils
