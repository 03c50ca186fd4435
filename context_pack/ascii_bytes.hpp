// Eight bytes of text tested at a time: the counts of characters, lines and words run over
// mostly ASCII text, where one test of a word replaces eight of a byte.
#pragma once

#include <cstdint>

namespace vl::context_pack::ascii_bytes {

// Each byte's high bit set where the byte is as asked.
constexpr std::uint64_t each_byte = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

constexpr std::uint64_t zero_bytes(std::uint64_t w) { return ~(((w & ~high_bits) + (~high_bits)) | w) & high_bits; }

// For ASCII bytes only: tab, line feed, vertical tab, form feed, carriage return and space.
constexpr std::uint64_t white_bytes(std::uint64_t w) {
  const std::uint64_t from_tab = (w + 0x77 * each_byte) & high_bits;  // 0x09 and above
  const std::uint64_t past_cr = (w + 0x72 * each_byte) & high_bits;   // 0x0E and above
  return (from_tab & ~past_cr) | zero_bytes(w ^ (0x20 * each_byte));
}

// How many bytes have their high bit set, for a word with no other bit set: a multiply, where
// std::popcount without the processor's own instruction (not in the baseline the program is built
// for) is a call into the compiler's library for every eight bytes.
constexpr int high_bit_count(std::uint64_t high_bits_only) {
  return static_cast<int>(((high_bits_only >> 7) * each_byte) >> 56);
}

}  // namespace vl::context_pack::ascii_bytes
