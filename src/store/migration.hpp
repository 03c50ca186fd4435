// Moving a project of the older format (.varnelith.json, no database) into its metadata.db.
// All or nothing: the database is built under a temporary name, its row counts are checked
// before the commit, and only a complete database takes the name metadata.db, so a failed run
// leaves the project exactly as it was, readable from its JSON file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "model/migration_result.hpp"

namespace vl::store {

inline constexpr std::string_view json_not_found_text = "JSON metadata file not found";
inline constexpr std::string_view already_migrated_text = "Database already exists (already migrated)";
inline constexpr std::string_view legacy_json_backup_name = ".varnelith.json.backup";

// A run that ends without a failure text: migrated, or one of the two cases that leave the
// project alone (no JSON file: not a success; a database already there: a success).
struct MigrationOutcome {
  bool success = false;
  std::uint64_t files_migrated = 0;
  std::uint64_t labels_migrated = 0;
  std::uint64_t outputs_migrated = 0;
  std::optional<std::string> error;
};

Result<MigrationOutcome> migrate_project_json_to_sqlite(std::string_view project_id);

// `migrate_json_to_sqlite`: the one project, or every project folder in listing order (a
// failing project then becomes a result with its error text), each with its duration.
Result<std::vector<model::MigrationResult>> migrate_json_projects(const std::optional<std::string>& project_id);

}  // namespace vl::store
