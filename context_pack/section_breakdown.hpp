// The structural breakdown of a pack for the Machine-Oriented Appendix: sections and token
// estimates per source file, and the range of pack section numbers each file occupies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_pack/pack_navigation_records.hpp"

namespace vl::context_pack {

struct SectionRow {
  std::string file_id;  // for rows read from text: the navigation entry's file id, else the ctx id
  std::int32_t section_index = 0;  // position within its file; 1 for rows read from text
  std::int32_t token_estimate = 0;
  bool operator==(const SectionRow&) const = default;
};

struct FileBreakdown {
  std::string file_id;
  std::int32_t sections = 0;
  std::int32_t token_estimate = 0;  // saturates at the largest 32-bit value
  std::string pack_sections;  // "{first}–{last}" (U+2013)
  bool operator==(const FileBreakdown&) const = default;
};

struct SectionBreakdown {
  std::int64_t total_tokens = 0;
  std::int32_t total_sections = 0;
  std::vector<FileBreakdown> files;
  bool operator==(const SectionBreakdown&) const = default;
};

// Files of the preferred order first (those that have rows), then the rest in byte order.
SectionBreakdown group_sections_by_file(const std::vector<SectionRow>& rows,
                                        const std::optional<std::vector<std::string>>& preferred_order);
// Rows from a bundle or combined text; "# Conversion Failed" placeholders are skipped.
std::vector<SectionRow> parse_content_sections(std::string_view text,
                                               const std::optional<ContextPackNavigationV1>& navigation);
// Non-white-space characters / 4, rounded up, at least 1.
std::int32_t token_estimate(std::string_view section_text);

}  // namespace vl::context_pack
