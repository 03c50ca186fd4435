// Unicode White_Space at the ends of a UTF-8 text.
#include "model/white_space.hpp"

#include <cstdint>

#include "json/unicode.hpp"

namespace vl::model {
namespace {

using unicode::is_white_space;

// Every White_Space code point above U+007F takes two or three bytes: U+0085 and U+00A0 are
// C2 85 and C2 A0, the others E1 9A 80, E2 80 xx, E2 81 9F and E3 80 80.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  if (i >= s.size()) return 0;
  if (b(i) < 0x80) return is_white_space(b(i)) ? 1 : 0;
  if (b(i) == 0xC2 && i + 1 < s.size()) return (b(i + 1) == 0x85 || b(i + 1) == 0xA0) ? 2 : 0;
  if (b(i) >= 0xE1 && b(i) <= 0xE3 && i + 2 < s.size() && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
    const char32_t c = (char32_t(b(i) & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | char32_t(b(i + 2) & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

// Length of the White_Space code point that ends at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (white_space_at(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (const std::size_t n = white_space_at(text, begin)) begin += n;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vl::model
