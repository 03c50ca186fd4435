// Splitting combined text into parts.
#include "context_pack/context_pack_batching.hpp"

#include <algorithm>
#include <cassert>
#include <deque>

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

// The view forms below follow split_into_units, cut_oversized_unit and pack_parts step by step.
// On text without CRLF line ends every unit and piece those make is a run of the text: the lines
// for_each_line gives are then runs of it, and a run of lines joined by line feeds is the text
// between its first and last line. A unit with CRLF line ends is the one thing copied (its lines
// lose their carriage return), and a piece that still holds one is cut by the copying form, which
// strips again as the copying split does.

std::size_t offset_in(std::string_view text, std::string_view run) {
  return static_cast<std::size_t>(run.data() - text.data());
}

bool has_crlf(std::string_view text) { return text.find("\r\n") != std::string_view::npos; }

// The run [begin, end) of the text as its unit: its lines joined by line feeds.
std::string_view unit_of(std::string_view text, std::size_t begin, std::size_t end, std::deque<std::string>& storage) {
  const std::string_view run = text.substr(begin, end - begin);
  if (!has_crlf(run)) return run;
  std::string joined;
  joined.reserve(run.size());
  std::size_t from = 0;
  for (std::size_t at = run.find("\r\n"); at != std::string_view::npos; at = run.find("\r\n", from)) {
    joined.append(run.substr(from, at - from));
    joined.push_back('\n');
    from = at + 2;
  }
  joined.append(run.substr(from));
  return storage.emplace_back(std::move(joined));
}

void unit_views(std::string_view text, std::vector<std::string_view>& units, std::deque<std::string>& storage) {
  const std::size_t before = units.size();
  bool open = false;  // a unit has its first non-empty line
  std::size_t begin = 0;
  std::size_t end = 0;  // the end of the unit's last non-empty line: trailing empty lines are dropped
  bool previous_blank = true;
  std::size_t held_lines = 0;
  for_each_line(text, [&](std::string_view line) {
    const bool blank = line_is_blank(line);
    const bool id_line = previous_blank && is_ctx_id_line(line);
    const bool starts = id_line || (previous_blank && held_lines == 0 && starts_with_hash(line));
    if (starts && open) {
      units.push_back(unit_of(text, begin, end, storage));
      open = false;
    }
    if (id_line) {
      held_lines = lines_held_after_id;
    } else if (!blank && held_lines > 0) {
      --held_lines;
    }
    previous_blank = blank;
    if (line.empty()) return;  // leading empty lines are dropped, inner ones come with the next line
    if (!open) begin = offset_in(text, line);
    open = true;
    end = offset_in(text, line) + line.size();
  });
  if (open) units.push_back(unit_of(text, begin, end, storage));
  if (units.size() == before) units.push_back(text);
}

// Where an over-long piece `b` is cut: after the first line break in its last half that lies
// beyond nine tenths of the limit (a blank line taken with it), else at a character boundary
// within the limit.
std::size_t oversized_cut(std::string_view b, std::size_t limit) {
  const std::size_t half = limit / 2;
  const std::size_t nine_tenths = 9 * limit / 10;
  const std::size_t search = floor_char_boundary(b, b.size() > half ? b.size() - half : 0);
  const std::size_t from = std::max(search, nine_tenths + 1);
  std::size_t cut = std::string_view::npos;
  if (from < b.size()) {
    const std::size_t p = b.find('\n', from);
    if (p != std::string_view::npos) cut = p + 1 < b.size() && b[p + 1] == '\n' ? p + 2 : p + 1;
  }
  if (cut == std::string_view::npos || cut >= b.size()) cut = cut_at_character(b, limit);
  return cut;
}

void oversized_unit_views(std::string_view text, std::size_t limit, std::vector<std::string_view>& pieces) {
  const std::size_t before = pieces.size();
  bool open = false;
  std::size_t head = 0;  // what is not cut yet is text[head, end)
  std::size_t end = 0;
  for_each_line(text, [&](std::string_view line) {
    if (!open) {
      if (line.empty()) return;
      open = true;
      head = offset_in(text, line);
    }
    end = offset_in(text, line) + line.size();
    const std::string_view b = text.substr(head, end - head);
    if (b.size() <= limit) return;
    const std::size_t cut = oversized_cut(b, limit);
    pieces.push_back(b.substr(0, cut));
    head += cut;
  });
  if (open && end > head) pieces.push_back(text.substr(head, end - head));
  if (pieces.size() > before) return;
  while (text.size() > limit) {
    const std::size_t cut = cut_at_character(text, limit);
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  if (!text.empty() || pieces.size() == before) pieces.push_back(text);
}

void cut_piece(std::string_view text, std::size_t limit, std::vector<std::string_view>& pieces,
               std::deque<std::string>& storage) {
  if (!has_crlf(text)) return oversized_unit_views(text, limit, pieces);
  for (std::string& piece : cut_oversized_unit(text, limit)) pieces.push_back(storage.emplace_back(std::move(piece)));
}

}  // namespace

std::size_t part_size(const std::vector<std::string_view>& pieces) {
  std::size_t n = pieces.empty() ? 0 : 2 * (pieces.size() - 1);
  for (const std::string_view piece : pieces) n += piece.size();
  return n;
}

PartViews split_into_part_views(std::string_view text, std::size_t target, std::size_t hard) {
  assert(target >= 4 && hard >= 4 && "part limits must hold one character");
  PartViews out;
  if (text.empty()) {
    out.parts.emplace_back();
    return out;
  }
  std::vector<std::string_view> units;
  unit_views(text, units, out.storage);
  std::vector<std::string_view> first_pass;
  first_pass.reserve(units.size());
  for (const std::string_view unit : units) {
    if (unit.size() > target) {
      cut_piece(unit, target, first_pass, out.storage);
    } else {
      first_pass.push_back(unit);
    }
  }
  std::vector<std::string_view> pieces;
  pieces.reserve(first_pass.size());
  std::vector<std::string_view> pending;  // the walk's next pieces, last one first
  std::vector<std::string_view> cut;
  for (const std::string_view piece : first_pass) {
    pending.push_back(piece);
    while (!pending.empty()) {
      const std::string_view p = pending.back();
      pending.pop_back();
      if (p.size() <= hard) {
        pieces.push_back(p);
        continue;
      }
      cut.clear();
      cut_piece(p, hard, cut, out.storage);
      assert((cut.size() > 1 || cut.front().size() < p.size()) && "a piece above the limit always shrinks");
      pending.insert(pending.end(), cut.rbegin(), cut.rend());
    }
  }
  std::vector<std::string_view> current;
  std::size_t current_size = 0;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (current.empty()) {
      current.push_back(piece);
      current_size = piece.size();
      continue;
    }
    const std::size_t n = current_size + 2 + piece.size();
    if (n > hard || (n > target && current_size >= target)) {
      out.parts.push_back(std::move(current));
      current.assign(1, piece);
      current_size = piece.size();
    } else {
      current.push_back(piece);
      current_size = n;
    }
  }
  if (!current.empty()) out.parts.push_back(std::move(current));
  if (out.parts.empty()) out.parts.emplace_back();
  return out;
}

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
    const std::size_t cut = oversized_cut(b, limit);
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
