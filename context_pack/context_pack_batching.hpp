// Splitting combined text into parts of about a target size, never above a hard limit, cutting
// between sections first, then between paragraphs or lines, and only as a last resort in a line.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::context_pack {

// What every caller passes.
inline constexpr std::size_t part_target_bytes = 1'000'000;
inline constexpr std::size_t part_hard_limit_bytes = 1'200'000;

// A part as pieces joined by "\n\n". The pieces view the text they were cut from, or `storage`.
struct PartViews {
  std::vector<std::vector<std::string_view>> parts;  // never empty; a part may have no piece (empty text)
  std::deque<std::string> storage;                   // pieces that are no run of the text (CRLF lines)
};
// Never empty; no part is longer than `hard` (both limits must be at least 4 bytes, so that one
// character always fits). The text is scanned once and not copied: only sections with CRLF line
// ends are. `piece_units`, when given, gets for each piece of the parts in order the offset in the
// text of the unit it was cut from.
PartViews split_into_part_views(std::string_view text, std::size_t target, std::size_t hard,
                                std::vector<std::size_t>* piece_units = nullptr);

// A piece before packing, and the offset in the text of the unit it was cut from.
struct Piece {
  std::string_view text;
  std::size_t unit_at = 0;
};
// What a split packs into parts, in order: the units, those above `target` cut, the pieces still
// above `hard` cut again. They view the text or `storage`; a text of empty lines only is one piece
// (itself), the empty text none. A unit never reaches past the next id line, so the pieces of a
// text of whole sections are those of each section's text on its own.
std::vector<Piece> split_into_pieces(std::string_view text, std::size_t target, std::size_t hard,
                                     std::deque<std::string>& storage);
// How pieces of these sizes (none of them 0) go into parts: the number of pieces of each part in
// order, none for no piece.
std::vector<std::size_t> pack_piece_sizes(std::span<const std::size_t> sizes, std::size_t target, std::size_t hard);
// The bytes of a part: its pieces and the "\n\n" between them.
std::size_t part_size(const std::vector<std::string_view>& pieces);
// Appends a part's pieces and the "\n\n" between them to `out`, for writing it without a copy.
void add_part_pieces(const std::vector<std::string_view>& pieces, std::vector<std::string_view>& out);
// A part's text.
std::string part_text(const std::vector<std::string_view>& pieces);
// The parts as texts, for callers that keep them.
std::vector<std::string> split_into_parts(std::string_view text, std::size_t target, std::size_t hard);

// Runs of lines from one section start (a '#' line first in the text or after a blank line) to
// the next, lines joined by line feeds, without empty lines at the start or line feeds at the end.
// An id line ("[id: ctx_001]" first or after a blank line) starts a section too, and the heading
// and first line that follow it stay in its unit.
std::vector<std::string> split_into_units(std::string_view text);
// Pieces of at most about `limit` bytes, cut just after a line feed (or blank-line pair) beyond
// nine tenths of the limit where there is one, else at a character start.
std::vector<std::string> cut_oversized_unit(std::string_view text, std::size_t limit);

}  // namespace vl::context_pack
