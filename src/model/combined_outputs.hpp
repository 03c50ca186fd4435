// The combined Markdown files of a pack, per category, as the project record carries them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

// One combined file inside the pack's `combined` folder.
struct OutputFileInfo {
  std::string filename;               // bare file name, e.g. "files.md" or "emails_part2.md"
  std::uint64_t character_count = 0;  // length of the written text in UTF-8 bytes, not characters
  std::optional<std::uint64_t> part_number;  // set only for the parts of a split category, from 1
  std::optional<std::uint64_t> total_parts;  // the same K in every part of one category
  friend bool operator==(const OutputFileInfo&, const OutputFileInfo&) = default;
};

struct CombinedOutputsInfo {
  std::vector<OutputFileInfo> files;
  std::vector<OutputFileInfo> email;
  std::vector<OutputFileInfo> cloud;  // the pack build writes no cloud category; kept for stored records
  std::vector<OutputFileInfo> knowledge;
  friend bool operator==(const CombinedOutputsInfo&, const CombinedOutputsInfo&) = default;
};

// Category keys in the order the lists are declared and stored.
inline constexpr std::array<std::string_view, 4> output_categories = {"files", "email", "cloud", "knowledge"};

// Stems of the combined file names; the e-mail list is keyed `email` but its files begin "emails".
inline constexpr std::string_view files_stem = "files";
inline constexpr std::string_view emails_stem = "emails";
inline constexpr std::string_view knowledge_stem = "knowledge";

// The length that `character_count` records: bytes of the UTF-8 text.
constexpr std::uint64_t character_count(std::string_view text) { return text.size(); }

// "files.md" for a category written as one file, "files_part3.md" for its third part.
std::string combined_file_name(std::string_view stem, std::optional<std::uint64_t> part_number);

// The entries for one category written as the given texts: one text gives one file without part
// numbers, K >= 2 texts give K numbered parts, none gives no entry.
std::vector<OutputFileInfo> output_file_infos(std::string_view stem, const std::vector<std::string>& texts);

// The list stored under a category key, or null for a key that is none of the four.
std::vector<OutputFileInfo>* outputs_for_category(CombinedOutputsInfo& info, std::string_view category);

// True when all four lists are empty: such a record is stored as no record at all.
bool has_no_outputs(const CombinedOutputsInfo& info);

}  // namespace vl::model

VL_RECORD(vl::model::OutputFileInfo,
          vl::json::field("filename", &vl::model::OutputFileInfo::filename, vl::json::Presence::required),
          vl::json::field("character_count", &vl::model::OutputFileInfo::character_count,
                          vl::json::Presence::required),
          vl::json::field("part_number", &vl::model::OutputFileInfo::part_number, vl::json::Presence::optional),
          vl::json::field("total_parts", &vl::model::OutputFileInfo::total_parts, vl::json::Presence::optional))

VL_RECORD(vl::model::CombinedOutputsInfo,
          vl::json::field("files", &vl::model::CombinedOutputsInfo::files, vl::json::Presence::required),
          vl::json::field("email", &vl::model::CombinedOutputsInfo::email, vl::json::Presence::required),
          vl::json::field("cloud", &vl::model::CombinedOutputsInfo::cloud, vl::json::Presence::required),
          vl::json::field("knowledge", &vl::model::CombinedOutputsInfo::knowledge, vl::json::Presence::required))
