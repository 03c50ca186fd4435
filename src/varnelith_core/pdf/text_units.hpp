// Character-level helpers of the PDF converter: Unicode white space, words and trimming over UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vl::core::pdf {

// Unicode White_Space property (UCD PropList.txt), the definition of "white space" for words.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the scalar value at text[pos] and returns how many bytes it took (at least 1). An
// invalid sequence yields U+FFFD for one byte, which never counts as white space.
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t& out);

bool is_valid_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);

// Calls f(word) for every maximal run of characters that are not white space, in order.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_at(text, pos, c);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) f(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += n;
  }
  if (start != std::string_view::npos) f(text.substr(start));
}

std::uint64_t count_words(std::string_view text);
std::uint64_t count_non_white_space(std::string_view text);
// The words of a line joined with single spaces: the key under which lines are compared.
std::string line_key(std::string_view line);
std::string_view trim_white_space(std::string_view text);

}  // namespace vl::core::pdf
