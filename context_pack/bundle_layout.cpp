// The body layout of a bundle file and its fixed texts.
#include "context_pack/bundle_layout.hpp"

#include "context_pack/text.hpp"

namespace vl::context_pack {

namespace {

// Stored with a final line feed; overview_text() trims it.
constexpr std::string_view overview_constant =
    "# Context File Overview\n"
    "\n"
    "This file contains structured context prepared for use with AI systems.\n"
    "\n"
    "It is organized into indexed sections that represent the full scope of the project\xE2\x80\x99s knowledge. "
    "Each section can be referenced independently or as part of the whole.\n"
    "\n"
    "Use this file by:\n"
    "\xE2\x80\xA2 Providing it directly to an AI model as context\n"
    "\xE2\x80\xA2 Referencing specific sections when asking questions\n"
    "\xE2\x80\xA2 Combining it with additional prompts for more targeted outputs\n"
    "\n"
    "The structure is optimized for clarity, navigation, and reliable interpretation by language models.\n";

// Covers the three headings (64 bytes) and the final line feed, so a bundle of several megabytes
// is built in one allocation.
constexpr std::size_t layout_reserve = 96;

}  // namespace

// Wraps the one text as a span of length one. The span points at the parameter itself, which stays
// alive until the nested call has returned.
std::string assemble_bundle_body(std::string_view front_block, std::string_view content, std::string_view appendix,
                                 std::string_view human_readers) {
  return assemble_bundle_body(front_block, std::span<const std::string_view>(&content, 1), appendix, human_readers);
}

std::string assemble_bundle_body(std::string_view front_block, std::span<const std::string_view> content,
                                 std::string_view appendix, std::string_view human_readers) {
  std::string out;
  assemble_bundle_body_into(out, front_block, content, appendix, human_readers);
  return out;
}

// The views must not point into `out`: its old text is cleared and written over while they are
// still being read.
void assemble_bundle_body_into(std::string& out, std::string_view front_block, std::span<const std::string_view> content,
                               std::string_view appendix, std::string_view human_readers) {
  std::size_t content_size = 0;
  for (const std::string_view piece : content) content_size += piece.size();
  // Clearing keeps the capacity, so a reused string allocates again only when a later bundle needs
  // more than it already holds.
  out.clear();
  out.reserve(front_block.size() + content_size + appendix.size() + human_readers.size() + layout_reserve);
  // Nothing is put between a text and the heading after it, so each text must bring its own line
  // ends. Content "abc" without a line feed would give "abc## Machine-Oriented Appendix", which no
  // longer starts a line.
  out += front_block;
  out += content_heading;
  for (const std::string_view piece : content) out += piece;
  out += appendix_heading;
  out += appendix;
  out += human_readers_heading;
  out += human_readers;
  // back() is valid even when all the texts are empty, because the headings are already in. With
  // empty `human_readers` the last heading's own line feed ends the file and none is added.
  if (out.back() != '\n') out.push_back('\n');
}

std::vector<std::string> default_traversal() {
  return {
      "Start at varnelith_index to shortlist documents.",
      "Open the Content section only for chosen ctx_NNN ids; do not linear-scan.",
      "Index entries are navigational metadata; body text under ctx_NNN is authoritative.",
      "Prefer targeted retrieval: one document at a time.",
  };
}

std::string overview_text() { return std::string(trim(overview_constant)); }

// Searches from the end, so a marker quoted earlier in the document does not count. The marker
// includes the blank line after its title: a section that stops right at "**AI Summary**" does not
// match and gives none.
std::optional<std::string> extract_ai_summary(std::string_view section) {
  const std::size_t at = section.rfind(ai_summary_marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view summary = trim(section.substr(at + ai_summary_marker.size()));
  if (summary.empty()) return std::nullopt;
  return std::string(summary);
}

}  // namespace vl::context_pack
