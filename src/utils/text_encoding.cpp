// Byte-order marks and UTF-16 decoding for local text files; named character sets through iconv.
#include "utils/text_encoding.hpp"

#include <iconv.h>

#include <cerrno>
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

// Owns one iconv conversion descriptor.
class IconvHandle {
 public:
  explicit IconvHandle(iconv_t handle) : handle_(handle) {}
  ~IconvHandle() {
    if (ok()) iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

// Texts beyond this are not converted: iconv itself has no bound, but a part this large is no mail
// body or page of ours.
constexpr std::size_t max_charset_text_bytes = std::size_t{1} << 31;

// The label as iconv knows it. Latin-1 and ASCII labels read as windows-1252, which agrees with them
// on every byte they define and gives the C1 range the characters that mislabelled mail means by
// it (the WHATWG Encoding Standard maps these labels the same way).
std::string legacy_charset_name(std::string_view label) {
  const std::string lower = ascii_lower(trim(label));
  static constexpr std::string_view windows_1252_labels[] = {
      "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii", "cp819", "ibm819", "x-cp1252"};
  for (const std::string_view alias : windows_1252_labels) {
    if (lower == alias) return "WINDOWS-1252";
  }
  for (const char c : lower) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
    // iconv reads "//" suffixes and other punctuation as options: such a label is no charset.
    if (!plain) return {};
  }
  return lower;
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
  if (bytes.size() > max_charset_text_bytes) return std::nullopt;
  const std::string name = legacy_charset_name(charset);
  // An empty name would ask iconv for the locale's own character set.
  if (name.empty()) return std::nullopt;
  const IconvHandle converter(iconv_open("UTF-8", name.c_str()));
  if (!converter.ok()) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  // Each pass either consumes input, writes output or skips one bad byte, so the loop ends.
  while (true) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = in_left == 0 ? iconv(converter.get(), nullptr, nullptr, &out_ptr, &out_left)
                                          : iconv(converter.get(), &in, &in_left, &out_ptr, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    if (done != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ (a byte the set does not define) or EINVAL (a sequence cut at the end): one U+FFFD
    // per bad byte, and the rest is read on.
    if (in_left == 0) break;
    append_utf8(out, replacement_character);
    ++in;
    --in_left;
  }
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
