// Strict base64 in both RFC 4648 alphabets, and the lenient reading of mail transfer encodings.
#include "utils/base64.hpp"

#include <array>
#include <cstdint>

namespace vl::utils {
namespace {

constexpr std::string_view standard_symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe_symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t not_a_symbol = 0xFF;

// Inverts an alphabet: the index is a character's byte and the value its place from 0 to 63. The
// marker 0xFF lies outside that range, so it cannot be mistaken for a value.
constexpr std::array<std::uint8_t, 256> decode_table(std::string_view symbols) {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = not_a_symbol;
  for (std::size_t i = 0; i < symbols.size(); ++i) table[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto standard_table = decode_table(standard_symbols);
constexpr auto url_safe_table = decode_table(url_safe_symbols);

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view symbols = alphabet == Base64Alphabet::standard ? standard_symbols : url_safe_symbols;
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; bytes.size() - i >= 3; i += 3) {
    // The casts through unsigned char matter: a negative char would be sign-extended and push the
    // first index past 63. "Man" gives 0x4D616E, the indexes 19, 22, 5 and 46, and the text
    // "TWFu".
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += symbols[n >> 18];
    out += symbols[(n >> 12) & 63];
    out += symbols[(n >> 6) & 63];
    out += symbols[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "M" gives the indexes 19 and 16, so "TQ==", and "Ma"
    // gives 19, 22 and 4, so "TWE=".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += symbols[n >> 18];
    out += symbols[(n >> 12) & 63];
    out += rest == 2 ? symbols[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  const auto& table = alphabet == Base64Alphabet::standard ? standard_table : url_safe_table;
  // Padding: at most two "=" and only at the very end of a text whose length is a multiple of 4.
  std::size_t data_len = text.size();
  while (data_len > 0 && text.size() - data_len < 2 && text[data_len - 1] == '=') --data_len;
  // Symbols are checked before the length, which decides the fault that is named: "ab$" fails for
  // the symbol at offset 2, not for its length of 3.
  for (std::size_t i = 0; i < data_len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // At most two signs were taken off the end, so one found here is either a third or stands
    // inside the data, as in "A===".
    if (c == '=') return fail("invalid padding");
    if (table[c] == not_a_symbol) return fail("invalid symbol {} at offset {}", static_cast<unsigned>(c), i);
  }
  if (text.size() % 4 != 0) {
    // "QQ=" is reported as bad padding, "QQ" as a bad length.
    if (data_len < text.size()) return fail("invalid padding");
    return fail("invalid length {}", text.size());
  }
  // With the length a multiple of 4, the padding must be exactly what the last group lacks.
  const std::size_t padding = text.size() - data_len;
  // Three data symbols need one sign and two need two. A single one would need three, which cannot
  // match the two at most taken off, so it is refused.
  if ((4 - data_len % 4) % 4 != padding) return fail("invalid padding");

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    // Fewer than 8 bits are pending before each step, so at most 13 matter after it; whatever is
    // shifted out at the top was written already.
    acc = (acc << 6) | table[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover low bits of the last symbol must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail("invalid last symbol {} at offset {}", static_cast<unsigned>(static_cast<unsigned char>(text[data_len - 1])),
                data_len - 1);
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text, Base64Alphabet alphabet) {
  auto bytes = base64_decode(text, alphabet);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<std::string> decode_base64_padding_optional(std::string_view text, Base64Alphabet alphabet) {
  if (text.size() % 4 == 0 || text.find('=') != std::string_view::npos) return decode_base64(text, alphabet);
  std::string padded(text);
  // "QQ" becomes "QQ==". A length one above a multiple of 4 gets three signs, which the strict
  // decoding refuses.
  padded.append(4 - text.size() % 4, '=');
  return decode_base64(padded, alphabet);
}

std::string decode_base64_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int count = 0;
  // Expects the sextets at the top of 24 bits, which is why a short last group is shifted up
  // first: "QQ" is 0x410, shifted by 12 it is 0x410000, and the one byte written is 0x41. A single
  // leftover sextet holds no whole byte and is dropped.
  auto append_group = [&out](std::uint32_t bits, int sextets) {
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (sextets > 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (sextets > 3) out += static_cast<char>(bits & 0xFF);
  };
  for (const char c : text) {
    // The first "=" ends the reading, and whatever follows it is ignored.
    if (c == '=') break;
    const std::uint8_t v = standard_table[static_cast<unsigned char>(c)];
    if (v == not_a_symbol) continue;
    group = (group << 6) | v;
    if (++count == 4) {
      append_group(group, 4);
      group = 0;
      count = 0;
    }
  }
  // A last group of two or three sextets still holds one or two whole bytes.
  if (count >= 2) append_group(group << (6 * (4 - count)), count);
  return out;
}

}  // namespace vl::utils
