// The single way into a project's database, metadata.db in the project's folder: creates the
// folder and file when missing, sets the connection up (busy timeout, WAL, synchronous NORMAL,
// foreign keys), creates schema 17 or upgrades an older file step by step, and hands the open
// connection to the caller, who closes it when the operation ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "utils/database.hpp"

namespace vl::store {

inline constexpr int metadata_db_busy_timeout_ms = 5000;
// The start of every error about a database file that cannot be a project's (empty, cut short,
// not SQLite, a folder, another program's): such a file is never opened for writing.
inline constexpr std::string_view damaged_database_prefix = "Project database is damaged: ";

// What the file system tells is wrong with an existing database file (a folder, not a regular
// file, empty), none otherwise or when it does not exist. Never opens the file.
std::optional<std::string> damaged_database_reason(const std::filesystem::path& file);

// A project that so far has only .varnelith.json is migrated into its database first; the
// migration's error is the open's error.
Result<db::Connection> open_metadata_db(std::string_view project_id);
// The same for reading a stored project: a file that cannot be one (also an empty one, which
// would otherwise be taken as new) is refused with damaged_database_prefix before it is opened.
Result<db::Connection> open_stored_metadata_db(std::string_view project_id);
// The same for a project that exists (its folder holds metadata.db or .varnelith.json): for an id
// of no project it answers "Project metadata not found: {id}" and creates nothing, so that a
// command given an unknown id leaves no folder behind for every later listing to warn about.
Result<db::Connection> open_existing_metadata_db(std::string_view project_id);
// Copies what the write-ahead log holds into the database file, as far as no reader or writer
// of another connection is in the way, and flushes both (SQLite's passive checkpoint). The last
// connection's close does the same with what is left: one made ahead leaves it little to do.
Result<void> checkpoint_metadata_db(std::string_view project_id);
// True when the project's folder holds metadata.db; never creates the folder or the file.
bool metadata_db_exists(std::string_view project_id);

// The same set-up, schema creation and upgrades on a database file at a given path.
Result<db::Connection> open_metadata_db_file(const std::filesystem::path& file);

}  // namespace vl::store
