// Splitting combined text into parts.
#include "context_pack/context_pack_batching.hpp"

#include <algorithm>
#include <cassert>

#include "context_pack/ctx_patterns.hpp"
#include "context_pack/text.hpp"

namespace vl::context_pack {

namespace {

// Non-blank lines after an id line that never start a unit of their own: the heading and the
// section's first line.
constexpr std::size_t lines_held_after_id = 2;

// Where to cut when no line feed serves: the largest character start at or below `limit`, but
// at least one whole character, so every cut makes progress.
std::size_t cut_at_character(std::string_view text, std::size_t limit) {
  const std::size_t cut = floor_char_boundary(text, limit);
  return cut > 0 ? cut : decode_at(text, 0).length;
}

// A text without any line to cut at (only line feeds), in chunks of at most `limit` bytes.
std::vector<std::string> cut_into_chunks(std::string_view text, std::size_t limit) {
  std::vector<std::string> chunks;
  while (text.size() > limit) {
    const std::size_t cut = cut_at_character(text, limit);
    chunks.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  if (!text.empty()) chunks.emplace_back(text);
  return chunks;
}

bool starts_with_hash(std::string_view line) {
  if (line.empty()) return false;
  const auto c = static_cast<unsigned char>(line[0]);
  if (c == '#') return true;
  if (c < 0x80 && c != ' ' && (c < 0x09 || c > 0x0D)) return false;  // the common case, without decoding
  return trim_start(line).starts_with('#');
}

bool line_is_blank(std::string_view line) {
  if (line.empty()) return true;
  const auto c = static_cast<unsigned char>(line[0]);
  if (c < 0x80 && c != ' ' && (c < 0x09 || c > 0x0D)) return false;
  return is_blank(line);
}

void close_unit(std::string& buffer, std::vector<std::string>& units) {
  const std::size_t end = buffer.find_last_not_of('\n');
  buffer.resize(end == std::string::npos ? 0 : end + 1);
  units.push_back(std::move(buffer));
  buffer.clear();
}

}  // namespace

std::vector<std::string> split_into_units(std::string_view text) {
  std::vector<std::string> units;
  std::string buffer;
  bool previous_blank = true;  // the first line may start a section
  // A section's id line opens its unit, and the heading and first line after it stay there, so
  // no cut parts an id from the text it names.
  std::size_t held_lines = 0;
  for_each_line(text, [&](std::string_view line) {
    const bool blank = line_is_blank(line);
    const bool id_line = previous_blank && is_ctx_id_line(line);
    const bool starts = id_line || (previous_blank && held_lines == 0 && starts_with_hash(line));
    if (starts && !buffer.empty()) close_unit(buffer, units);
    if (id_line) {
      held_lines = lines_held_after_id;
    } else if (!blank && held_lines > 0) {
      --held_lines;
    }
    previous_blank = blank;
    if (buffer.empty()) {
      buffer.append(line);
    } else {
      buffer.push_back('\n');
      buffer.append(line);
    }
  });
  if (!buffer.empty()) close_unit(buffer, units);
  if (units.empty()) units.emplace_back(text);
  return units;
}

std::vector<std::string> cut_oversized_unit(std::string_view text, std::size_t limit) {
  const std::size_t half = limit / 2;
  const std::size_t nine_tenths = 9 * limit / 10;
  std::vector<std::string> pieces;
  // The buffer is buf[head..]: cutting moves head instead of shifting megabytes each time.
  std::string buf;
  std::size_t head = 0;
  for_each_line(text, [&](std::string_view line) {
    if (buf.size() == head) {
      buf.assign(line);
      head = 0;
    } else {
      buf.push_back('\n');
      buf.append(line);
    }
    const std::string_view b(buf.data() + head, buf.size() - head);
    if (b.size() <= limit) return;
    const std::size_t search = floor_char_boundary(b, b.size() > half ? b.size() - half : 0);
    const std::size_t from = std::max(search, nine_tenths + 1);
    std::size_t cut = std::string_view::npos;
    if (from < b.size()) {
      const std::size_t p = b.find('\n', from);
      if (p != std::string_view::npos) cut = p + 1 < b.size() && b[p + 1] == '\n' ? p + 2 : p + 1;
    }
    if (cut == std::string_view::npos || cut >= b.size()) cut = cut_at_character(b, limit);
    pieces.emplace_back(b.substr(0, cut));
    head += cut;
    if (head > buf.size() / 2) {
      buf.erase(0, head);
      head = 0;
    }
  });
  if (buf.size() > head) pieces.emplace_back(buf.substr(head));
  if (pieces.empty()) {
    // Only empty lines: nothing to cut at, so chunks, never one piece above the limit.
    if (text.size() > limit) return cut_into_chunks(text, limit);
    pieces.emplace_back(text);
  }
  return pieces;
}

std::vector<std::string> pack_parts(std::vector<std::string> pieces, std::size_t target, std::size_t hard) {
  std::vector<std::string> parts;
  std::string current;
  for (std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (current.empty()) {
      current = std::move(piece);
      continue;
    }
    const std::size_t n = current.size() + 2 + piece.size();
    if (n > hard || (n > target && current.size() >= target)) {
      parts.push_back(std::move(current));
      current = std::move(piece);
    } else {
      current += "\n\n";
      current += piece;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  if (parts.empty()) parts.emplace_back();
  return parts;
}

std::vector<std::string> split_into_parts(std::string_view text, std::size_t target, std::size_t hard) {
  assert(target >= 4 && hard >= 4 && "part limits must hold one character");
  if (text.empty()) return {std::string()};
  std::vector<std::string> first_pass;
  for (std::string& unit : split_into_units(text)) {
    if (unit.size() > target) {
      for (std::string& piece : cut_oversized_unit(unit, target)) first_pass.push_back(std::move(piece));
    } else {
      first_pass.push_back(std::move(unit));
    }
  }
  // Second pass: a piece above the hard limit is cut again, and its first new piece looked at
  // again. Every cut yields pieces shorter than what was cut, so the walk ends.
  std::vector<std::string> pieces;
  pieces.reserve(first_pass.size());
  std::vector<std::string> pending;  // the walk's next pieces, last one first
  for (std::string& piece : first_pass) {
    pending.push_back(std::move(piece));
    while (!pending.empty()) {
      std::string p = std::move(pending.back());
      pending.pop_back();
      if (p.size() <= hard) {
        pieces.push_back(std::move(p));
        continue;
      }
      std::vector<std::string> cut = cut_oversized_unit(p, hard);
      assert((cut.size() > 1 || cut.front().size() < p.size()) && "a piece above the limit always shrinks");
      for (auto it = cut.rbegin(); it != cut.rend(); ++it) pending.push_back(std::move(*it));
    }
  }
  return pack_parts(std::move(pieces), target, hard);
}

}  // namespace vl::context_pack
