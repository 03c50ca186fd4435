// Word and character counts, replacing and joining.
#include "utils/text.hpp"

#include <fmt/format.h>

#include <cassert>
#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "context_pack/ascii_bytes.hpp"

namespace vl::text {

namespace {

using context_pack::ascii_bytes::high_bit_count;
using context_pack::ascii_bytes::high_bits;
using context_pack::ascii_bytes::white_bytes;

}  // namespace

std::size_t count_words(std::string_view s) {
  std::size_t words = 0;
  // Carries the state between the eight-byte path and the single-character path, so a word that
  // crosses from one to the other is counted once, at its first character.
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    // Most text: eight ASCII bytes, a word starting at each that follows white space.
    if (s.size() - pos >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, s.data() + pos, 8);
      if ((w & high_bits) == 0) {
        const std::uint64_t kept = ~white_bytes(w) & high_bits;
        // Moves each non-space flag to the byte after it, with `in_word` filling the first place.
        // A flag in `kept` but not here is a word start: "ab cd  e" has non-space bytes 0, 1, 3, 4
        // and 7, and starts at 0, 3 and 7, so it adds 3, or 2 when a word was already running.
        const std::uint64_t after_kept = (kept << 8) | (in_word ? 0x80u : 0u);
        words += static_cast<std::size_t>(high_bit_count(kept & ~after_kept));
        in_word = (kept >> 63) != 0;
        pos += 8;
        continue;
      }
    }
    // Reached for a block holding a non-ASCII byte and for the last few bytes. It takes one
    // character, then the loop tries eight bytes again.
    const auto [space, length] = white_space_at(s, pos);
    pos += length;
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_at(s, pos);
    // An invalid sequence is not white space, so it starts or continues a word.
    const bool space = d.valid && is_white_space(d.value);
    if (space && start != std::string_view::npos) {
      words.emplace_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += d.length;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) words.emplace_back(s.substr(start));
  return words;
}

std::size_t count_scalar_values(std::string_view s) {
  std::size_t count = 0;
  const std::size_t size = s.size();
  // Counts one per step, however many bytes the step covers: "aé" is three bytes and gives 2.
  for (std::size_t pos = 0; pos < size; ++count) {
    // An ASCII byte is one character alone.
    pos += static_cast<unsigned char>(s[pos]) < 0x80 ? 1 : decode_at(s, pos).length;
  }
  return count;
}

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string out;
  // The root locale keeps the result the same for every user; Turkish rules, for one, would turn
  // "I" into a dotless "ı".
  text.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string escape_html_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Going byte by byte can't split a character, since every byte of a multi-byte UTF-8 sequence is
  // 0x80 or above. Quotes stay as they are, so the result does not suit attribute values.
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match at `pos` without moving it, and the loop would never end.
  assert(!from.empty() && "replace_all needs a pattern");
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // Continues after the match in the source, so inserted text is not searched: "aaa" with "aa"
    // replaced by "a" gives "aa".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

void erase_all(std::string& s, std::string_view from) {
  assert(!from.empty() && "erase_all needs a pattern");
  const std::string_view text(s);
  std::size_t hit = text.find(from);
  if (hit == std::string_view::npos) return;
  // Each kept run moves down over what was erased before it; the search runs ahead of the writing,
  // on text not yet moved.
  std::size_t out = hit;
  for (std::size_t pos = hit + from.size();;) {
    hit = text.find(from, pos);
    const std::size_t end = hit == std::string_view::npos ? text.size() : hit;
    // memmove, because a run longer than the gap overlaps its new place. Erasing "X" from
    // "abXcdXe" moves "cd" to 2 and "e" to 4, leaving `out` at 5.
    std::memmove(s.data() + out, s.data() + pos, end - pos);
    out += end - pos;
    if (hit == std::string_view::npos) break;
    pos = hit + from.size();
  }
  // Shrinks only after the last search, because `text` views this same buffer with its old length.
  s.resize(out);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Empty parts keep their separators: "a", "" and "b" joined with "," give "a,,b".
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace vl::text

namespace vl::utils {

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Most text read back is ASCII: a byte below 0x80 is a whole character.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto d = text::decode_at(text, pos);
    // Stops at the first fault, with the offset in bytes rather than characters.
    if (!d.valid) return Utf8Fault{pos, fmt::format("invalid UTF-8 sequence at byte {}", pos)};
    pos += d.length;
  }
  return std::nullopt;
}


}  // namespace vl::utils
