// The single way into a project's database, metadata.db in the project's folder: creates the
// folder and file when missing, sets the connection up (busy timeout, WAL, synchronous NORMAL,
// foreign keys), creates schema 17 or upgrades an older file step by step, and hands the open
// connection to the caller, who closes it when the operation ends.
#pragma once

#include <filesystem>
#include <string_view>

#include "json/result.hpp"
#include "utils/database.hpp"

namespace vl::utils {

inline constexpr int metadata_db_busy_timeout_ms = 5000;

Result<db::Connection> open_metadata_db(std::string_view project_id);
// True when the project's folder holds metadata.db; never creates the folder or the file.
bool metadata_db_exists(std::string_view project_id);

// For the migration of a project that so far lives in .varnelith.json: opens (and creates) its
// database although the JSON file is there. Every other caller goes through open_metadata_db,
// which refuses such a project so that an empty database never hides it.
Result<db::Connection> open_metadata_db_for_migration(std::string_view project_id);

// The same set-up, schema creation and upgrades on a database file at a given path.
Result<db::Connection> open_metadata_db_file(const std::filesystem::path& file);

}  // namespace vl::utils
