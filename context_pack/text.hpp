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

// UTF-8 characters, White_Space and trimming come from the one base module. A sequence that is
// not well-formed reads as U+FFFD of its maximal subpart's length, so counts and cuts never stall.
using unicode::decode_at;
using unicode::Decoded;
using unicode::floor_char_boundary;
using unicode::is_valid_utf8;
using unicode::is_white_space;
using unicode::to_valid_utf8;
using unicode::trim;
using unicode::trim_end;
using unicode::trim_start;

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

}  // namespace vl::context_pack
