// The result of moving one project from its older JSON file into its database. The reply of
// `migrate_json_to_sqlite` is always an array of these, compact, with `error` null on success.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

struct MigrationResult {
  std::string project_id;
  bool success = false;
  std::uint64_t files_migrated = 0;
  std::uint64_t labels_migrated = 0;
  std::uint64_t outputs_migrated = 0;
  std::optional<std::string> error;  // why the project was not moved
  std::uint64_t duration_ms = 0;     // whole milliseconds, rounded down
  friend bool operator==(const MigrationResult&, const MigrationResult&) = default;
};

// Whole milliseconds of an elapsed time, rounded down; a negative time counts 0.
std::uint64_t migration_duration_ms(std::chrono::nanoseconds elapsed);

// The reply: a JSON array even for one result.
std::string migration_results_to_json(const std::vector<MigrationResult>& results);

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
