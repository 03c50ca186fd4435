#include "utils/base64.hpp"

#include <array>
#include <cstdint>

namespace vl::utils {

namespace {

constexpr int invalid = -1;

constexpr std::array<int, 256> table_for(char c62, char c63) {
  std::array<int, 256> table{};
  for (int& v : table) v = invalid;
  for (int i = 0; i < 26; ++i) {
    table[static_cast<unsigned char>('A' + i)] = i;
    table[static_cast<unsigned char>('a' + i)] = 26 + i;
  }
  for (int i = 0; i < 10; ++i) table[static_cast<unsigned char>('0' + i)] = 52 + i;
  table[static_cast<unsigned char>(c62)] = 62;
  table[static_cast<unsigned char>(c63)] = 63;
  return table;
}

constexpr auto standard_table = table_for('+', '/');
constexpr auto url_safe_table = table_for('-', '_');

// Appends the bytes of `count` sextets (2 to 4) held in `group`.
void append_group(std::string& out, std::uint32_t group, int count) {
  out += static_cast<char>((group >> 16) & 0xFF);
  if (count > 2) out += static_cast<char>((group >> 8) & 0xFF);
  if (count > 3) out += static_cast<char>(group & 0xFF);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text, Base64Alphabet alphabet) {
  const auto& table = alphabet == Base64Alphabet::standard ? standard_table : url_safe_table;
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      if (k >= 4 - padding) {
        group <<= 6;
        continue;
      }
      const int v = table[static_cast<unsigned char>(text[i + k])];
      if (v == invalid) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Canonical: the bits that the padding cuts off are zero.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    append_group(out, group, 4 - padding);
  }
  return out;
}

std::string decode_base64_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const int v = standard_table[static_cast<unsigned char>(c)];
    if (v == invalid) continue;
    group = (group << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      append_group(out, group, 4);
      group = 0;
      count = 0;
    }
  }
  // A last group of two or three sextets still holds one or two whole bytes.
  if (count >= 2) append_group(out, group << (6 * (4 - count)), count);
  return out;
}

}  // namespace vl::utils
