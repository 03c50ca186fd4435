// Byte-order marks and UTF-16 decoding for local text files.
#include "utils/text_encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "utils/text.hpp"

namespace vl::text {

namespace {

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16_le_mark = "\xFF\xFE";
constexpr std::string_view utf16_be_mark = "\xFE\xFF";
constexpr std::string_view xml_declaration_le = std::string_view("<\0?\0", 4);
constexpr std::string_view xml_declaration_be = std::string_view("\0<\0?", 4);

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::string decode_sniffed(std::string_view bytes, SniffedEncoding sniffed, bool validate) {
  const std::string_view body = bytes.substr(sniffed.mark_bytes);
  switch (sniffed.encoding) {
    case TextEncodingKind::utf16_le: return decode_utf16_lossy(body, false);
    case TextEncodingKind::utf16_be: return decode_utf16_lossy(body, true);
    case TextEncodingKind::utf8: break;
  }
  if (!validate || is_valid_utf8(body)) return std::string(body);
  return decode_utf8_lossy(body);
}

}  // namespace

SniffedEncoding sniff_text_encoding(std::string_view bytes, EncodingSniffKind kind) {
  // Cases: 1. a UTF-8 mark, 2. a UTF-16 mark (FF FE also opens UTF-32 LE, which no text file of
  // ours uses; it reads as UTF-16 with a NUL after each character), 3. an XML declaration in
  // UTF-16 without a mark, 4. plain UTF-8.
  if (bytes.starts_with(utf8_mark)) return {TextEncodingKind::utf8, utf8_mark.size()};
  if (bytes.starts_with(utf16_le_mark)) return {TextEncodingKind::utf16_le, utf16_le_mark.size()};
  if (bytes.starts_with(utf16_be_mark)) return {TextEncodingKind::utf16_be, utf16_be_mark.size()};
  if (kind == EncodingSniffKind::byte_order_mark_or_xml_declaration) {
    if (bytes.starts_with(xml_declaration_le)) return {TextEncodingKind::utf16_le, 0};
    if (bytes.starts_with(xml_declaration_be)) return {TextEncodingKind::utf16_be, 0};
  }
  return {};
}

std::string decode_utf16_lossy(std::string_view bytes, bool big_endian) {
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return big_endian ? (char32_t{a} << 8) | b : (char32_t{b} << 8) | a;
  };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (is_high_surrogate(u) && i + 1 < units && is_low_surrogate(unit(i + 1))) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      append_utf8(out, replacement_character);
    } else {
      append_utf8(out, u);
    }
  }
  if (bytes.size() % 2 != 0) append_utf8(out, replacement_character);
  return out;
}

std::string decode_text_lossy(std::string_view bytes) {
  return decode_sniffed(bytes, sniff_text_encoding(bytes), true);
}

std::string decode_marked_text(std::string_view bytes, EncodingSniffKind kind) {
  return decode_sniffed(bytes, sniff_text_encoding(bytes, kind), false);
}

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_close(converter);
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), charset.c_str());
  if (text.isBogus()) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string header_parameter(std::string_view value, std::string_view wanted) {
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;
    std::size_t end = pos;
    bool quoted = false;
    while (end < value.size() && (quoted || value[end] != ';')) {
      if (value[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string_view item = value.substr(pos, end - pos);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(item.substr(0, eq))) == wanted) {
      std::string_view v = trim(item.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    pos = end;
  }
  return {};
}

}  // namespace vl::text
