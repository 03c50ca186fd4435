// UTF-8 decoding with replacement, White_Space trimming, ASCII case and hexadecimal text.
#include "json/unicode.hpp"

namespace vl::unicode {

// Converts between UTF-8 bytes and scalar values, and builds checking, repair, trimming, ASCII
// case and hexadecimal text around that. Multi-byte input goes through decode_at, which reads
// bytes[pos] without a bounds check, so callers must pass a position inside the text. Its length
// is at least 1 even for an invalid sequence, so a loop that adds it to the position comes to an
// end. The functions share no state; each works on its arguments alone.
Decoded decode_at(std::string_view bytes, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
  const std::size_t left = bytes.size() - pos;
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return {b0, 1, true};
  // Cases: 1. a lead byte of two, 2. of three, 3. of four bytes, 4. anything else is invalid
  // alone. The second byte's range depends on the lead (no overlongs, surrogates or > U+10FFFF).
  std::size_t need = 0;
  // These bounds apply to the second byte only and are narrowed per lead byte. For example, E0 80
  // would start an overlong form, ED A0 the surrogate U+D800, and F4 90 the value 0x110000.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only encode values below 0x80, which belong in one
  // byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {replacement_character, 1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    // The length covers just the bytes accepted so far, so the byte that broke the sequence is
    // decoded afresh. E2 82 41 gives one replacement of length 2, and the 41 survives as "A".
    if (i >= left) return {replacement_character, i, false};
    const unsigned char b = at(i);
    const bool in_range = i == 1 ? (b >= lo && b <= hi) : is_continuation_byte(b);
    if (!in_range) return {replacement_character, i, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode_at(bytes, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

// The caller must pass a scalar value, since the range of c only selects the number of bytes here.
// U+20AC takes the third form and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // run_start marks the first byte not yet copied to the output. Valid text only moves pos, so it
  // is copied in whole runs, and fully valid input in a single append.
  std::size_t run_start = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode_at(bytes, pos);
    if (d.valid) {
      pos += d.length;
      continue;
    }
    out.append(bytes.substr(run_start, pos - run_start));
    append_utf8(out, replacement_character);
    pos += d.length;
    run_start = pos;
  }
  out.append(bytes.substr(run_start));
  return out;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  std::size_t k = at;
  // Stops on a lead or ASCII byte, at the start of the text, or after three steps. In 61 E2 82 AC,
  // asking for 3 steps back to 1, where the three-byte character begins.
  for (int steps = 0; steps < 3 && k > 0 && is_continuation_byte(text[k]); ++steps) --k;
  return is_continuation_byte(text[k]) ? at : k;
}

std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // A count beyond the number of characters gives the full byte length.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += decode_at(text, pos).length;
  return pos;
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const Decoded d = decode_at(s, pos);
    if (!d.valid || !is_white_space(d.value)) break;
    pos += d.length;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last scalar value: at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation_byte(s[start])) --start;
    const Decoded d = decode_at(s, start);
    // The decoded character must reach exactly to end. For 20 80 the step back lands on the space,
    // but its length of 1 leaves the stray 80 uncovered, so nothing is trimmed.
    if (!d.valid || start + d.length != end || !is_white_space(d.value)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

void ascii_lower_in_place(std::string& s) {
  for (char& c : s) c = ascii_lower(c);
}

void ascii_upper_in_place(std::string& s) {
  for (char& c : s) c = ascii_upper(c);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  ascii_lower_in_place(out);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  ascii_upper_in_place(out);
  return out;
}

std::string hex_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char b : bytes) append_hex_byte(out, static_cast<unsigned char>(b));
  return out;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it is. "%41" gives 4 *
    // 16 + 1 = 65, the letter "A". Output is not scanned again: "%2541" becomes "%41".
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace vl::unicode
