// The encoding of a text file from its first bytes: a byte-order mark, or for XML the UTF-16
// form of its declaration. Every reader of local text files goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

namespace vl::text {

enum class TextEncodingKind : std::uint8_t { utf8, utf16_le, utf16_be };

// What the first bytes announce. The reader skips `mark_bytes` (the byte-order mark; zero when
// there is none) and reads the rest in `encoding`.
struct SniffedEncoding {
  TextEncodingKind encoding = TextEncodingKind::utf8;
  std::size_t mark_bytes = 0;
};

enum class EncodingSniffKind : std::uint8_t {
  byte_order_mark,  // EF BB BF, FF FE or FE FF; anything else is UTF-8
  // Also XML 1.0 appendix F: without a mark, "<?" as 3C 00 3F 00 or 00 3C 00 3F is a declaration
  // in UTF-16 LE or BE.
  byte_order_mark_or_xml_declaration,
};

SniffedEncoding sniff_text_encoding(std::string_view bytes,
                                    EncodingSniffKind kind = EncodingSniffKind::byte_order_mark);

// UTF-16 code units to UTF-8. A surrogate without its partner and a final odd byte each become
// U+FFFD (Unicode §3.9), so the result is always valid UTF-8.
std::string decode_utf16_lossy(std::string_view bytes, bool big_endian);

// The text as valid UTF-8: after a UTF-8 mark, or without a mark, invalid sequences become U+FFFD;
// UTF-16 behind its mark is decoded. The mark itself is never part of the text.
std::string decode_text_lossy(std::string_view bytes);

// The same sniffing, but UTF-8 bytes are handed back unchecked (mark dropped), for readers that
// judge invalid sequences piece by piece. UTF-16 is decoded as above.
std::string decode_marked_text(std::string_view bytes, EncodingSniffKind kind);

// `bytes` read in the named character set (an iconv name or alias, such as "iso-2022-jp" or
// "windows-1252"; Latin-1 and ASCII labels read as windows-1252) as UTF-8; each byte that does not
// decode becomes U+FFFD. None when the name is not known or the text is beyond 2 GiB.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset);

// The value of the parameter `wanted` (lower case) of a header value such as a content type
// (`text/html; charset="utf-8"` gives utf-8 for "charset"): names compared without regard to
// ASCII case, the value trimmed and unquoted; "" when absent.
std::string header_parameter(std::string_view value, std::string_view wanted);

}  // namespace vl::text
