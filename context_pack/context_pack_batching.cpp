// Splitting combined text into parts.
//
// One split: the parts are views of the text. Every unit and piece is a run of the text, except
// where a CRLF line end is in it; that run alone is copied with its lines joined by line feeds
// (the one carriage return before each line feed dropped), and cut from the copy.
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

constexpr std::string_view part_separator = "\n\n";

// Where to cut when no line feed serves: the largest character start at or below `limit`, but
// at least one whole character, so every cut makes progress.
std::size_t cut_at_character(std::string_view text, std::size_t limit) {
  const std::size_t cut = floor_char_boundary(text, limit);
  return cut > 0 ? cut : decode_at(text, 0).length;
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

std::size_t offset_in(std::string_view text, std::string_view run) {
  return static_cast<std::size_t>(run.data() - text.data());
}

// The lines of text[begin, end) joined by line feeds: the run itself unless a CRLF line end is in
// it, else a copy without the carriage returns of those line ends.
std::string_view lines_joined(std::string_view text, std::size_t begin, std::size_t end,
                              std::deque<std::string>& storage) {
  const std::string_view run = text.substr(begin, end - begin);
  std::size_t at = run.find("\r\n");
  if (at == std::string_view::npos) return run;
  std::string joined;
  joined.reserve(run.size());
  std::size_t from = 0;
  for (; at != std::string_view::npos; at = run.find("\r\n", from)) {
    joined.append(run.substr(from, at - from));
    joined.push_back('\n');
    from = at + 2;
  }
  joined.append(run.substr(from));
  return storage.emplace_back(std::move(joined));
}

// Units run from one section start (a '#' line first or after a blank line, or an id line with
// the lines it holds) to the next, without empty lines before them or after their last line.
// `unit_at` gets the offset of each unit's first line in the text.
void unit_views(std::string_view text, std::vector<std::string_view>& units, std::vector<std::size_t>& unit_at,
                std::deque<std::string>& storage) {
  const std::size_t before = units.size();
  bool open = false;  // a unit has its first non-empty line
  std::size_t begin = 0;
  std::size_t end = 0;  // the end of the unit's last non-empty line: trailing empty lines are dropped
  bool previous_blank = true;  // the first line may start a section
  // A section's id line opens its unit, and the heading and first line after it stay there, so
  // no cut parts an id from the text it names.
  std::size_t held_lines = 0;
  auto close = [&] {
    units.push_back(lines_joined(text, begin, end, storage));
    unit_at.push_back(begin);
  };
  for_each_line(text, [&](std::string_view line) {
    const bool blank = line_is_blank(line);
    const bool id_line = previous_blank && is_ctx_id_line(line);
    const bool starts = id_line || (previous_blank && held_lines == 0 && starts_with_hash(line));
    if (starts && open) {
      close();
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
  if (open) close();
  if (units.size() == before) {
    units.push_back(text);
    unit_at.push_back(0);
  }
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

bool is_line_end_at(std::string_view text, std::size_t i) {
  return text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
}

// Cuts a piece of more than `limit` bytes. Its lines, from the first non-empty one on, are joined
// by line feeds, and walking them, the text gathered since the last cut is cut once whenever it
// passes the limit, so a piece may still pass it after the walk. A text of empty lines only has
// nowhere to cut: it goes in chunks of whole characters.
void cut_piece(std::string_view text, std::size_t limit, std::vector<std::string_view>& pieces,
               std::deque<std::string>& storage) {
  const std::size_t before = pieces.size();
  std::size_t begin = 0;  // the first non-empty line: past the empty lines, bare or with CRLF
  while (begin < text.size() && is_line_end_at(text, begin)) begin += text[begin] == '\n' ? 1 : 2;
  if (begin < text.size()) {
    // The end of the last line: a final line feed opens no line, and takes its carriage return.
    std::size_t end = text.size();
    if (text.back() == '\n') {
      --end;
      if (end > begin && text[end - 1] == '\r') --end;
    }
    const std::string_view joined = lines_joined(text, begin, end, storage);
    std::size_t head = 0;  // what is not cut yet is joined[head, line end)
    for (std::size_t nl = joined.find('\n');; nl = joined.find('\n', nl + 1)) {
      const std::size_t line_end = nl == std::string_view::npos ? joined.size() : nl;
      const std::string_view b = joined.substr(head, line_end - head);
      if (b.size() > limit) {
        const std::size_t cut = oversized_cut(b, limit);
        pieces.push_back(b.substr(0, cut));
        head += cut;
      }
      if (nl == std::string_view::npos) break;
    }
    if (joined.size() > head) pieces.push_back(joined.substr(head));
    return;
  }
  while (text.size() > limit) {
    const std::size_t cut = cut_at_character(text, limit);
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  if (!text.empty() || pieces.size() == before) pieces.push_back(text);
}

std::vector<std::string> copies_of(const std::vector<std::string_view>& views) {
  return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace

std::size_t part_size(const std::vector<std::string_view>& pieces) {
  std::size_t n = pieces.empty() ? 0 : part_separator.size() * (pieces.size() - 1);
  for (const std::string_view piece : pieces) n += piece.size();
  return n;
}

void add_part_pieces(const std::vector<std::string_view>& pieces, std::vector<std::string_view>& out) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back(part_separator);
    out.push_back(pieces[i]);
  }
}

std::string part_text(const std::vector<std::string_view>& pieces) {
  std::string out;
  out.reserve(part_size(pieces));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += part_separator;
    out += pieces[i];
  }
  return out;
}

std::vector<Piece> split_into_pieces(std::string_view text, std::size_t target, std::size_t hard,
                                     std::deque<std::string>& storage) {
  assert(target >= 4 && hard >= 4 && "part limits must hold one character");
  std::vector<std::string_view> units;
  std::vector<std::size_t> unit_at;
  unit_views(text, units, unit_at, storage);
  std::vector<Piece> first_pass;
  first_pass.reserve(units.size());
  std::vector<std::string_view> cut;
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (units[u].size() <= target) {
      first_pass.push_back({units[u], unit_at[u]});
      continue;
    }
    cut.clear();
    cut_piece(units[u], target, cut, storage);
    for (const std::string_view piece : cut) first_pass.push_back({piece, unit_at[u]});
  }
  // Second pass: a piece above the hard limit is cut again, and its first new piece looked at
  // again. Every cut yields pieces shorter than what was cut, so the walk ends.
  std::vector<Piece> pieces;
  pieces.reserve(first_pass.size());
  std::vector<std::string_view> pending;  // the walk's next pieces, last one first
  for (const Piece& piece : first_pass) {
    pending.push_back(piece.text);
    while (!pending.empty()) {
      const std::string_view p = pending.back();
      pending.pop_back();
      if (p.size() <= hard) {
        pieces.push_back({p, piece.unit_at});
        continue;
      }
      cut.clear();
      cut_piece(p, hard, cut, storage);
      assert((cut.size() > 1 || cut.front().size() < p.size()) && "a piece above the limit always shrinks");
      pending.insert(pending.end(), cut.rbegin(), cut.rend());
    }
  }
  return pieces;
}

std::vector<std::size_t> pack_piece_sizes(std::span<const std::size_t> sizes, std::size_t target, std::size_t hard) {
  // A part passes `target` only by its last piece, never `hard`.
  std::vector<std::size_t> counts;
  std::size_t current = 0;  // pieces in the current part
  std::size_t current_size = 0;
  for (const std::size_t size : sizes) {
    assert(size > 0 && "empty pieces are left out before packing");
    if (current == 0) {
      current = 1;
      current_size = size;
      continue;
    }
    const std::size_t n = current_size + part_separator.size() + size;
    if (n > hard || (n > target && current_size >= target)) {
      counts.push_back(current);
      current = 1;
      current_size = size;
    } else {
      ++current;
      current_size = n;
    }
  }
  if (current > 0) counts.push_back(current);
  return counts;
}

PartViews split_into_part_views(std::string_view text, std::size_t target, std::size_t hard,
                                std::vector<std::size_t>* piece_units) {
  assert(target >= 4 && hard >= 4 && "part limits must hold one character");
  PartViews out;
  if (text.empty()) {
    out.parts.emplace_back();
    return out;
  }
  std::vector<Piece> pieces = split_into_pieces(text, target, hard, out.storage);
  std::erase_if(pieces, [](const Piece& piece) { return piece.text.empty(); });
  std::vector<std::size_t> sizes;
  sizes.reserve(pieces.size());
  for (const Piece& piece : pieces) sizes.push_back(piece.text.size());
  std::size_t next = 0;
  for (const std::size_t count : pack_piece_sizes(sizes, target, hard)) {
    std::vector<std::string_view>& part = out.parts.emplace_back();
    part.reserve(count);
    for (std::size_t i = 0; i < count; ++i) part.push_back(pieces[next + i].text);
    next += count;
  }
  if (out.parts.empty()) out.parts.emplace_back();
  if (piece_units) {
    piece_units->clear();
    piece_units->reserve(pieces.size());
    for (const Piece& piece : pieces) piece_units->push_back(piece.unit_at);
  }
  return out;
}

std::vector<std::string> split_into_parts(std::string_view text, std::size_t target, std::size_t hard) {
  const PartViews views = split_into_part_views(text, target, hard);
  std::vector<std::string> parts;
  parts.reserve(views.parts.size());
  for (const std::vector<std::string_view>& pieces : views.parts) parts.push_back(part_text(pieces));
  return parts;
}

std::vector<std::string> split_into_units(std::string_view text) {
  std::vector<std::string_view> units;
  std::vector<std::size_t> unit_at;
  std::deque<std::string> storage;
  unit_views(text, units, unit_at, storage);
  return copies_of(units);
}

std::vector<std::string> cut_oversized_unit(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> pieces;
  std::deque<std::string> storage;
  cut_piece(text, limit, pieces, storage);
  return copies_of(pieces);
}

}  // namespace vl::context_pack
