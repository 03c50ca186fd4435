// The outcome of moving one project from its older JSON file into its database, as the
// `migrate_json_to_sqlite` command answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

struct MigrationResult {
  std::string project_id;  // the project folder's name
  bool success = false;
  std::uint64_t files_migrated = 0;    // rows inserted into file_metadata
  std::uint64_t labels_migrated = 0;   // rows inserted into custom_labels
  std::uint64_t outputs_migrated = 0;  // rows inserted into combined_outputs
  std::optional<std::string> error;    // why nothing was migrated; written as null when absent
  std::uint64_t duration_ms = 0;       // whole milliseconds of the attempt
  friend bool operator==(const MigrationResult&, const MigrationResult&) = default;
};

// The compact array of the command's answer; "[]" when empty.
std::string migration_result_to_json(const std::vector<MigrationResult>& results);

}  // namespace vl::model

#define VL_MR_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::MigrationResult::key, vl::json::Presence::presence)
VL_RECORD(vl::model::MigrationResult,
          VL_MR_FIELD(project_id, required),
          VL_MR_FIELD(success, required),
          VL_MR_FIELD(files_migrated, required),
          VL_MR_FIELD(labels_migrated, required),
          VL_MR_FIELD(outputs_migrated, required),
          VL_MR_FIELD(error, optional),
          VL_MR_FIELD(duration_ms, required))
#undef VL_MR_FIELD
