// The section breakdown by file.
#include "context_pack/section_breakdown.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "context_pack/bundle_layout.hpp"
#include "context_pack/ctx_patterns.hpp"
#include "context_pack/pack_navigation.hpp"
#include "context_pack/text.hpp"

namespace vl::context_pack {

namespace {

// Cuts the body of a pack text into one row per ctx declaration and groups rows into per-file
// totals with ranges of section numbers. parse_content_sections finds the body through
// content_body, maps ctx ids to file ids with the navigation and sizes each section with
// token_estimate. group_sections_by_file ranks the files, sorts the rows by that rank and numbers
// them from 1 in the sorted order.
constexpr std::int32_t max_i32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t min_i32 = std::numeric_limits<std::int32_t>::min();

// A file's token sum stays in 32 bits without wrapping into a negative count.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, min_i32, max_i32));
}

// The longer marker is tried first, so a content_heading that occurs earlier in the text does not
// win over it; a text with neither is taken whole.
std::string_view content_body(std::string_view text) {
  constexpr std::string_view after_front_matter = "\n---\n\n## Content\n\n";
  if (const std::size_t at = text.find(after_front_matter); at != std::string_view::npos) {
    return text.substr(at + after_front_matter.size());
  }
  if (const std::size_t at = text.find(content_heading); at != std::string_view::npos) {
    return text.substr(at + content_heading.size());
  }
  return text;
}

}  // namespace

std::int32_t token_estimate(std::string_view section_text) {
  if (section_text.empty()) return 1;
  const std::uint64_t n = content_counts(section_text).chars;
  // Adding 3 before dividing rounds up: 5 characters give 8 / 4 = 2. The clamp lifts a count of 0
  // to 1.
  const std::uint64_t estimate = (n + 3) / 4;
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(estimate, 1, max_i32));
}

std::vector<SectionRow> parse_content_sections(std::string_view text,
                                               const std::optional<ContextPackNavigationV1>& navigation) {
  const std::string_view body = content_body(text);
  std::unordered_map<std::string_view, std::string_view> file_of;  // first entry of each ctx id wins
  if (navigation) {
    for (const ContextPackNavEntryV1& e : navigation->entries) file_of.emplace(e.ctx_id, e.file_id);
  }
  std::vector<SectionRow> rows;
  for_each_ctx_declaration(body, CtxLineStart::text_only, [&](std::string_view whole, std::string_view id) {
    // The subtraction needs whole to be a view into body. The section runs from there to the blank
    // line before the next declaration, or to the end of the body.
    const std::size_t begin = static_cast<std::size_t>(whole.data() - body.data()) + whole.size();
    const std::size_t end = body.find("\n\n[id: ctx_", begin);
    const std::string_view section = body.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (trim_start(section).starts_with("# Conversion Failed")) return;
    const auto it = file_of.find(id);
    rows.push_back({std::string(it != file_of.end() ? it->second : id), 1, token_estimate(section)});
  });
  return rows;
}

SectionBreakdown group_sections_by_file(const std::vector<SectionRow>& rows,
                                        const std::optional<std::vector<std::string>>& preferred_order) {
  SectionBreakdown out;
  if (rows.empty()) return out;
  std::unordered_map<std::string_view, std::size_t> rank;
  std::unordered_set<std::string_view> present;
  for (const SectionRow& r : rows) {
    // Summed in 64 bits, so the total can exceed the sum of the per-file estimates once one of
    // those has saturated.
    out.total_tokens += r.token_estimate;
    present.insert(r.file_id);
  }
  out.total_sections = static_cast<std::int32_t>(std::min<std::size_t>(rows.size(), max_i32));

  std::vector<std::string_view> order;
  if (preferred_order) {
    for (const std::string& id : *preferred_order) {
      // Ids without rows and repeats are dropped, so a rank is the id's index in order. With rows
      // of a, b and c, a preference of b, x, b, a gives b, a, and then c from the rest.
      if (present.contains(id) && rank.emplace(id, order.size()).second) order.push_back(id);
    }
  }
  std::vector<std::string_view> rest;
  for (std::string_view id : present) {
    if (!rank.contains(id)) rest.push_back(id);
  }
  std::sort(rest.begin(), rest.end());  // byte order; ids are distinct, so stability does not matter
  for (std::string_view id : rest) {
    rank.emplace(id, order.size());
    order.push_back(id);
  }

  std::vector<const SectionRow*> sorted;
  sorted.reserve(rows.size());
  for (const SectionRow& r : rows) sorted.push_back(&r);
  // Rows of one file with equal section_index keep their input order; rows read from text all have
  // index 1 and rely on this.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const SectionRow* a, const SectionRow* b) {
    const std::size_t ra = rank.at(a->file_id);
    const std::size_t rb = rank.at(b->file_id);
    if (ra != rb) return ra < rb;
    if (a->file_id != b->file_id) return a->file_id < b->file_id;
    return a->section_index < b->section_index;
  });

  out.files.resize(order.size());
  std::vector<std::size_t> first(order.size(), 0), last(order.size(), 0);
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const std::size_t f = rank.at(sorted[k]->file_id);
    FileBreakdown& file = out.files[f];
    // Sorting has made each file's rows adjacent, so two rows of b followed by three of a give the
    // ranges 1–2 and 3–5.
    if (file.sections == 0) first[f] = k + 1;
    last[f] = k + 1;
    ++file.sections;
    file.token_estimate = saturating_add(file.token_estimate, sorted[k]->token_estimate);
  }
  for (std::size_t f = 0; f < order.size(); ++f) {
    out.files[f].file_id = std::string(order[f]);
    out.files[f].pack_sections = fmt::format("{}\xE2\x80\x93{}", first[f], last[f]);
  }
  return out;
}

}  // namespace vl::context_pack
