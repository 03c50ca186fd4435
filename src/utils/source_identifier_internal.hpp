// Shared by the source identifier files here; nothing outside includes it.
#pragma once

#include <string>
#include <string_view>

namespace vl::utils::source_identifier_detail {

// Length of the well-formed UTF-8 sequence at pos (RFC 3629), or of its maximal invalid subpart
// with `valid` false, so that each invalid sequence is replaced once (Unicode §3.9).
inline std::size_t utf8_sequence_at(std::string_view s, std::size_t pos, bool& valid) {
  const auto b = static_cast<unsigned char>(s[pos]);
  valid = false;
  if (b < 0x80) {
    valid = true;
    return 1;
  }
  std::size_t extra = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k <= extra && pos + k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[pos + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return k;
  }
  if (k <= extra) return k;  // cut short by the end of the text
  valid = true;
  return extra + 1;
}

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    bool valid = false;
    const std::size_t n = utf8_sequence_at(s, pos, valid);
    if (valid) out.append(s, pos, n);
    else out += "\xEF\xBF\xBD";
    pos += n;
  }
  return out;
}

}  // namespace vl::utils::source_identifier_detail
