// Word-level helpers of the PDF converter over the shared UTF-8 rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/text.hpp"

namespace vl::core::pdf {

// Calls f(word) for every maximal run of characters that are not Unicode white space, in order.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto [white, length] = text::white_space_at(text, pos);
    if (white) {
      if (start != std::string_view::npos) f(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  if (start != std::string_view::npos) f(text.substr(start));
}

std::uint64_t count_non_white_space(std::string_view text);
// The words of a line joined with single spaces: the key under which lines are compared.
std::string line_key(std::string_view line);

}  // namespace vl::core::pdf
