// UTF-8 validity of texts that come from outside (files, databases, the environment).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vl::utils {

// Where and why a text is not valid UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF); nothing when it is valid.
struct Utf8Fault {
  std::size_t offset;  // byte offset of the first bad sequence
  std::string message;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !find_utf8_fault(text).has_value(); }
// The text with each byte that starts no valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace vl::utils
