// Text of the string operands of content streams.
#include "varnelith_core/pdf/pdf_internal.hpp"

#include "varnelith_core/pdf/text_units.hpp"

namespace vl::core::pdf {

std::string decode_pdf_string(std::string_view bytes) {
  std::string out;
  // UTF-16BE behind its byte-order mark; a final odd byte is dropped.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    const std::size_t units = (bytes.size() - 2) / 2;
    auto unit = [&](std::size_t i) {
      return static_cast<char16_t>((static_cast<unsigned char>(bytes[2 + 2 * i]) << 8) |
                                   static_cast<unsigned char>(bytes[3 + 2 * i]));
    };
    for (std::size_t i = 0; i < units; ++i) {
      const char16_t u = unit(i);
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        text::append_utf8(out, 0xFFFD);
      } else {
        text::append_utf8(out, u);
      }
    }
    return out;
  }
  // Valid UTF-8 as it stands.
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  // One character per byte.
  for (const char b : bytes) text::append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

}  // namespace vl::core::pdf
