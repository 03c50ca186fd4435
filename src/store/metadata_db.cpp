// Opening a project database: pragmas, fresh schema, upgrades.
#include "store/metadata_db.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <cstdint>
#include <thread>
#include <system_error>

#include "store/metadata_schema.hpp"
#include "store/migration.hpp"
#include "store/project_folders.hpp"
#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"

#include <fmt/format.h>

namespace vl::store {

namespace fs = std::filesystem;

namespace {

// Switching a file to WAL needs it to itself, and SQLite answers "database is locked" at once,
// without its busy handler, while another connection switches the same new file: such a
// switch is tried again within the busy timeout.
Result<std::string> switch_to_wal(db::Connection& c) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(metadata_db_busy_timeout_ms);
  for (;;) {
    auto mode = db::query_single_row(c, "PRAGMA journal_mode=WAL", {},
                                     [](const db::Statement& row) { return row.text(0); });
    if (mode.ok() || !c.last_error_is_busy() || clock::now() >= deadline) return mode;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Result<bool> schema_table_exists(db::Connection& c) {
  auto count = db::query_single_row(
      c, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='schema_version'", {},
      [](const db::Statement& row) { return row.int64(0); });
  if (!count.ok()) return fail("Failed to read schema version: {}", count.error().text);
  return count.value() > 0;
}

Result<std::int64_t> read_schema_version(db::Connection& c) {
  auto version = db::query_single_row(c, "SELECT version FROM schema_version", {},
                                      [](const db::Statement& row) { return row.int64(0); });
  if (!version.ok()) return fail("Failed to read schema version: {}", version.error().text);
  return version.value();
}

Result<void> check_supported(std::int64_t version) {
  if (version <= 0) return fail_text("Database schema version is too old and needs migration");
  if (version > current_schema_version) {
    return fail("Database schema version {} is newer than supported {}", version, current_schema_version);
  }
  return {};
}

// A fresh file gets the whole schema in one transaction; another connection that created it in
// the meantime is seen inside the transaction and nothing is created twice.
Result<void> create_fresh_schema(db::Connection& c) {
  auto tx = db::Transaction::begin(c, db::Transaction::Kind::immediate);
  if (!tx.ok()) return fail("Failed to start schema creation: {}", tx.error().text);
  VL_TRY(bool exists, schema_table_exists(c));
  if (exists) return {};  // rolled back: nothing was written
  VL_TRY_VOID(create_schema(c));
  if (auto committed = tx->commit(); !committed.ok()) {
    return fail("Failed to commit schema creation: {}", committed.error().text);
  }
  return {};
}

// Each step and its version update are one transaction, and the version is read again inside
// it: a step that fails leaves nothing behind, and two connections never run the same step.
Result<void> upgrade_schema(db::Connection& c) {
  for (;;) {
    auto tx = db::Transaction::begin(c, db::Transaction::Kind::immediate);
    if (!tx.ok()) return fail("Failed to start schema upgrade: {}", tx.error().text);
    VL_TRY(std::int64_t version, read_schema_version(c));
    VL_TRY_VOID(check_supported(version));
    if (version == current_schema_version) return {};
    const std::int64_t next = version + 1;
    VL_TRY_VOID(run_upgrade_step(c, version));
    // The version is written into the statement text: a fixed text per target version.
    auto bumped = c.execute("UPDATE schema_version SET version = " + std::to_string(next));
    if (!bumped.ok()) return fail("Failed to bump schema version to {}: {}", next, bumped.error().text);
    if (auto committed = tx->commit(); !committed.ok()) {
      return fail("Failed to bump schema version to {}: {}", next, committed.error().text);
    }
  }
}

// What is wrong with an existing database file, from what the file system tells of it. The file
// is never opened here: closing a descriptor of a file that this process's SQLite connections
// hold would drop their locks (SQLite's "How To Corrupt", section 2.2).
std::optional<std::string> file_damage(const fs::path& file, bool empty_is_damage) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (ec) return fmt::format("metadata.db cannot be read: {}", ec.message());
  if (fs::is_directory(status)) return std::string("metadata.db is a folder, not a file");
  if (!fs::is_regular_file(status)) return std::string("metadata.db is not a regular file");
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return fmt::format("metadata.db cannot be read: {}", ec.message());
  // SQLite takes an empty file as a new database, and one being created is empty for a moment.
  if (size == 0 && empty_is_damage) return std::string("metadata.db is empty");
  return std::nullopt;
}

Result<std::int64_t> pragma_number(db::Connection& c, std::string_view sql) {
  return db::query_single_row(c, sql, {}, [](const db::Statement& row) { return row.int64(0); });
}

// Before anything is written into an existing file (WAL, a schema), its contents are read: one
// that is not SQLite, is shorter than its header says, or holds another program's tables is
// damaged. Only reads: a damaged file stays as it was.
Result<void> check_contents(db::Connection& c, const fs::path& file) {
  auto page_size = pragma_number(c, "PRAGMA page_size");
  auto pages = page_size.ok() ? pragma_number(c, "PRAGMA page_count") : Result<std::int64_t>(page_size.error());
  if (!pages.ok()) {
    if (pages.error().text == "file is not a database") {
      return fail("{}metadata.db is not an SQLite database", damaged_database_prefix);
    }
    return fail("{}metadata.db cannot be read: {}", damaged_database_prefix, pages.error().text);
  }
  // A write-ahead log beside it may hold pages the file does not have yet.
  std::error_code ec;
  const fs::path wal = fs::path(file).concat("-wal");
  const bool log_pending = fs::exists(wal, ec) && fs::file_size(wal, ec) > 0 && !ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  const auto expected = static_cast<std::uint64_t>(*pages) * static_cast<std::uint64_t>(*page_size);
  if (!ec && !log_pending && size < expected) {
    return fail("{}metadata.db is cut short: {} of its {} bytes", damaged_database_prefix, size, expected);
  }
  // Tables but neither schema_version nor projects: another program's. (Tables without
  // schema_version but with projects are an early file of ours.)
  auto others = db::query_single_row(
      c, "SELECT COUNT(*) = (SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT IN "
         "('schema_version', 'projects')) AND COUNT(*) > 0 FROM sqlite_master WHERE type='table'",
      {}, [](const db::Statement& row) { return row.int64(0); });
  if (!others.ok()) return fail("{}metadata.db cannot be read: {}", damaged_database_prefix, others.error().text);
  if (*others != 0) {
    return fail("{}metadata.db is not a Varnelith project database (it has tables of another program)",
                damaged_database_prefix);
  }
  return {};
}

}  // namespace

std::optional<std::string> damaged_database_reason(const fs::path& file) {
  if (!utils::name_is_taken(file)) return std::nullopt;
  return file_damage(file, true);
}

Result<db::Connection> open_metadata_db_file(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("Failed to create project directory: {}", ec.message());
  const bool existed = utils::name_is_taken(file);
  if (existed) {
    if (auto damage = file_damage(file, false)) return fail("{}{}", damaged_database_prefix, *damage);
  }

  auto opened = db::Connection::open(file, db::OpenMode::read_write_create);
  if (!opened.ok()) return fail("Failed to open database: {}", opened.error().text);
  db::Connection c = std::move(opened).value();
  if (auto timeout = c.set_busy_timeout(metadata_db_busy_timeout_ms); !timeout.ok()) {
    return fail("Failed to open database: {}", timeout.error().text);
  }
  if (existed) VL_TRY_VOID(check_contents(c, file));

  // The mode that comes back is not checked: a file that cannot switch to WAL still opens.
  auto mode = switch_to_wal(c);
  if (!mode.ok()) return fail("Failed to enable WAL mode: {}", mode.error().text);
  if (auto sync = c.execute("PRAGMA synchronous=NORMAL"); !sync.ok()) {
    return fail("Failed to set synchronous mode: {}", sync.error().text);
  }

  // The common case, a current file, costs two reads and no write lock.
  VL_TRY(bool has_version_table, schema_table_exists(c));
  if (!has_version_table) VL_TRY_VOID(create_fresh_schema(c));
  VL_TRY(std::int64_t version, read_schema_version(c));
  VL_TRY_VOID(check_supported(version));
  if (version != current_schema_version) VL_TRY_VOID(upgrade_schema(c));
  return c;
}

Result<db::Connection> open_metadata_db(std::string_view project_id) {
  VL_TRY(fs::path dir, utils::project_data_dir(project_id));
  const fs::path file = dir / utils::metadata_db_file_name;
  // A project that so far lives in .varnelith.json moves into its database first: a fresh empty
  // database would hide it, and a save would drop its file rows and shortcuts. A failed
  // migration leaves no database, and the project stays readable from its JSON file.
  if (!utils::path_exists(file) && utils::path_exists(dir / utils::legacy_json_file_name)) {
    VL_TRY_VOID(migrate_project_json_to_sqlite(project_id));
  }
  return open_metadata_db_file(file);
}

Result<db::Connection> open_stored_metadata_db(std::string_view project_id) {
  VL_TRY(fs::path dir, utils::project_data_dir(project_id));
  if (auto damage = damaged_database_reason(dir / utils::metadata_db_file_name)) {
    return fail("{}{}", damaged_database_prefix, *damage);
  }
  return open_metadata_db(project_id);
}

Result<db::Connection> open_existing_metadata_db(std::string_view project_id) {
  VL_TRY(fs::path dir, utils::project_data_dir(project_id));
  if (!utils::holds_project_files(dir)) return fail("Project metadata not found: {}", project_id);
  return open_metadata_db(project_id);
}

Result<void> checkpoint_metadata_db(std::string_view project_id) {
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return c.execute("PRAGMA wal_checkpoint(PASSIVE)");
}

bool metadata_db_exists(std::string_view project_id) {
  auto dir = utils::project_data_dir(project_id);
  if (!dir.ok()) return false;
  return utils::path_exists(dir.value() / utils::metadata_db_file_name);
}

}  // namespace vl::store
