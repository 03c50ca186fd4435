// UTF-8 and Unicode white space: the text rules shared by the converters and their callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/unicode.hpp"

namespace vl::text {

inline constexpr char32_t replacement_character = 0xFFFD;

// One decoded scalar value and the number of bytes it took. An invalid sequence gives
// U+FFFD and the length of its maximal subpart (Unicode §3.9, "U+FFFD substitution of maximal
// subparts"), so a decoder that advances by `length` replaces every invalid sequence once.
struct Decoded {
  char32_t value;
  std::size_t length;
  bool valid;
};
Decoded decode_at(std::string_view bytes, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t value);

// The Unicode White_Space property (25 code points).
using unicode::is_white_space;

// Trims Unicode white space. The input is read as UTF-8; an invalid byte is not white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view s);
// Those runs themselves, in order.
std::vector<std::string> split_words(std::string_view s);
// Unicode scalar values; each invalid sequence counts as one (it reads as U+FFFD).
std::size_t count_scalar_values(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// Replaces every occurrence of `from` (not empty) by `to`, left to right, without rescanning.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// The parts with `separator` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace vl::text

namespace vl::utils {

// Where and why a text from outside (a file, a database, the environment) is not valid UTF-8;
// nothing when it is valid.
struct Utf8Fault {
  std::size_t offset;  // byte offset of the first bad sequence
  std::string message;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return text::is_valid_utf8(text); }

}  // namespace vl::utils
