// The text facts every layer needs, kept once at the bottom of the tree: UTF-8 decoding and checks,
// the Unicode White_Space property, ASCII case and hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vl::unicode {

inline constexpr char32_t replacement_character = 0xFFFD;

// The White_Space property: 25 code points.
constexpr bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The same 25 code points as the body of a regular-expression character class, for RE2 patterns
// (its \s is ASCII only): "[" VL_WHITE_SPACE_CLASS "]*".
#define VL_WHITE_SPACE_CLASS \
  "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// A byte that continues a UTF-8 sequence (10xxxxxx), never the start of a character.
constexpr bool is_continuation_byte(unsigned char b) { return (b & 0xC0) == 0x80; }
constexpr bool is_continuation_byte(char b) { return is_continuation_byte(static_cast<unsigned char>(b)); }

// One decoded scalar value and the number of bytes it took. An invalid sequence gives U+FFFD and
// the length of its maximal subpart (Unicode §3.9, "U+FFFD substitution of maximal subparts"), so a
// decoder that advances by `length` replaces every invalid sequence once and never stalls.
struct Decoded {
  char32_t value;
  std::size_t length;
  bool valid;
};
Decoded decode_at(std::string_view bytes, std::size_t pos);

// Whether the character at `pos` is White_Space, and its length in bytes: decode_at and
// is_white_space in one, with an ASCII byte (most text) answered without decoding.
struct WhiteSpaceStep {
  bool white;
  std::size_t length;
};
inline WhiteSpaceStep white_space_at(std::string_view bytes, std::size_t pos) {
  const auto b = static_cast<unsigned char>(bytes[pos]);
  if (b < 0x80) return {is_white_space(b), 1};
  const Decoded d = decode_at(bytes, pos);
  return {d.valid && is_white_space(d.value), d.length};
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t value);

// The largest character start at or below `at` (at most the text's length). Backs up over at most
// three continuation bytes; a longer run of stray continuation bytes is cut where asked.
std::size_t floor_char_boundary(std::string_view text, std::size_t at);
// The byte length of the first `count` characters (an invalid sequence counts as one).
std::size_t prefix_bytes(std::string_view text, std::size_t count);

// Trims White_Space. The input is read as UTF-8; an invalid byte is not white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// ASCII letters only; every other byte (UTF-8 included) is left as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
void ascii_lower_in_place(std::string& s);
void ascii_upper_in_place(std::string& s);

inline constexpr char lower_hex_digits[] = "0123456789abcdef";
inline constexpr char upper_hex_digits[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
constexpr int hex_value(unsigned char c) { return hex_value(static_cast<char32_t>(c)); }
constexpr int hex_value(char c) { return hex_value(static_cast<unsigned char>(c)); }
constexpr bool is_hex_digit(char32_t c) { return hex_value(c) >= 0; }

// Two digits for the byte, high nibble first.
inline void append_hex_byte(std::string& out, unsigned char byte, bool upper = false) {
  const char* digits = upper ? upper_hex_digits : lower_hex_digits;
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}
// Every byte as two lower-case digits.
std::string hex_encode(std::string_view bytes);

// "%XX" becomes its byte; a "%" without two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view bytes);

}  // namespace vl::unicode
