// Text of the string operands of content streams.
#include "varnelith_core/pdf/pdf_internal.hpp"

#include "utils/text_encoding.hpp"
#include "varnelith_core/pdf/text_units.hpp"

namespace vl::core::pdf {

std::string decode_pdf_string(std::string_view bytes) {
  // UTF-16BE behind its byte-order mark; a final odd byte is dropped.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    const std::size_t units = (bytes.size() - 2) / 2;
    return text::decode_utf16_lossy(bytes.substr(2, 2 * units), true);
  }
  // Valid UTF-8 as it stands.
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  // One character per byte.
  std::string out;
  for (const char b : bytes) text::append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

}  // namespace vl::core::pdf
