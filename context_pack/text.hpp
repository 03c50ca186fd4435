// Text rules shared by the pack format: UTF-8 characters, the Unicode White_Space set, trimming
// and line splitting. Sizes are bytes of UTF-8; every cut falls on a character start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/unicode.hpp"

namespace vl::context_pack {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
using unicode::is_white_space;

// One character at `at`: its code point and its length in bytes. A byte that does not start a
// well-formed sequence counts as one character of its own (U+FFFD), so counts and cuts never stall.
struct Decoded {
  char32_t code;
  std::size_t length;
};
Decoded decode_at(std::string_view text, std::size_t at);

// The largest character start at or below `at` (at most the text's length). Backs up over at most
// three continuation bytes; a longer run of stray continuation bytes is cut where asked.
std::size_t floor_char_boundary(std::string_view text, std::size_t at);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);  // empty or white space only

// Calls fn(line) for every line: split at line feeds, a carriage return right before the line feed
// dropped, and a final line feed opens no further line.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    start = nl + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view text);

// Pieces between runs of white space, joined by one space.
std::string collapse_white_space(std::string_view text);

// Replaces what is not well-formed UTF-8 by U+FFFD.
std::string to_valid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace vl::context_pack
