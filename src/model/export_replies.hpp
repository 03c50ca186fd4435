// Replies of the export commands: the shape an export would have, and where it went. Written
// only, compact; neither record has an optional value.
#pragma once

#include <cstdint>
#include <string>

#include "json/record.hpp"

namespace vl::model {

struct LlmContextShape {
  std::uint64_t part_count = 0;  // bundle files the export would write
  // The combined text holds section ids and the pack's navigation file could be read.
  bool uses_nav_layout = false;
  // The folder the export creates in the chosen one, as it will be written.
  std::string folder_name;
  friend bool operator==(const LlmContextShape&, const LlmContextShape&) = default;
};

struct LlmContextExportResult {
  std::string export_dir;
  std::string primary_output_path;  // passed back as `primaryOutputPath`
  friend bool operator==(const LlmContextExportResult&, const LlmContextExportResult&) = default;
};

}  // namespace vl::model

VL_RECORD(vl::model::LlmContextShape,
          vl::json::field("part_count", &vl::model::LlmContextShape::part_count, vl::json::Presence::required),
          vl::json::field("uses_nav_layout", &vl::model::LlmContextShape::uses_nav_layout,
                          vl::json::Presence::required),
          vl::json::field("folder_name", &vl::model::LlmContextShape::folder_name, vl::json::Presence::required))

VL_RECORD(vl::model::LlmContextExportResult,
          vl::json::field("export_dir", &vl::model::LlmContextExportResult::export_dir, vl::json::Presence::required),
          vl::json::field("primary_output_path", &vl::model::LlmContextExportResult::primary_output_path,
                          vl::json::Presence::required))
