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

// UTF-8, White_Space and ASCII case come from the one base module.
using unicode::append_utf8;
using unicode::decode_at;
using unicode::Decoded;
using unicode::is_valid_utf8;
using unicode::is_white_space;
using unicode::white_space_at;
using unicode::replacement_character;
using unicode::trim;
using unicode::trim_end;
using unicode::trim_start;
using unicode::ascii_lower;
using unicode::ascii_upper;
// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
inline std::string decode_utf8_lossy(std::string_view bytes) { return unicode::to_valid_utf8(bytes); }

// Maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view s);
// Those runs themselves, in order.
std::vector<std::string> split_words(std::string_view s);
// Unicode scalar values; each invalid sequence counts as one (it reads as U+FFFD).
std::size_t count_scalar_values(std::string_view s);

// Full Unicode lower-casing (Unicode §3.13, root locale); invalid UTF-8 reads as U+FFFD.
std::string unicode_lower(std::string_view s);

// Replaces every occurrence of `from` (not empty) by `to`, left to right, without rescanning.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// replace_all(s, from, "") done in place: a text of many megabytes is not copied into fresh memory.
void erase_all(std::string& s, std::string_view from);
// Text made safe to stand between HTML tags: &, < and > become their character references.
std::string escape_html_text(std::string_view s);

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
