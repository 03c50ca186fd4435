// File rows and the default author.
#include "store/file_metadata.hpp"

#include <fmt/format.h>

#include "store/file_ids.hpp"
#include "store/metadata_db.hpp"
#include "utils/database.hpp"
#include "utils/hash.hpp"
#include "utils/time.hpp"

namespace vl::store {

namespace {

// Writes, reads and digests a project's file rows in its metadata database, and makes sure its
// default author exists. Batches go through write_batch, which upserts by project and path inside
// one transaction, so either the whole batch is stored or none of it. The readers select
// file_metadata_row_columns and decode by position, so that list and decode_file_metadata_row must
// keep the same order. Overloads without a connection open the database themselves and then call
// the one that takes it.
constexpr std::string_view upsert_file_row =
    "INSERT INTO file_metadata (project_id, file_path, checksum, file_size, modified_timestamp, text_extractable, "
    "output_filename, file_id, author_id, version_number, previous_checksum, version_timestamp, source_uri) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
    "ON CONFLICT(project_id, file_path) DO UPDATE SET checksum = ?3, file_size = ?4, modified_timestamp = ?5, "
    "text_extractable = ?6, output_filename = ?7, file_id = ?8, author_id = ?9, version_number = ?10, "
    "previous_checksum = ?11, version_timestamp = ?12, source_uri = COALESCE(?13, source_uri)";

// Keeps three states apart: an unset flag is stored as NULL, not as false.
std::optional<std::int64_t> flag_or_null(const std::optional<bool>& flag) {
  if (!flag) return std::nullopt;
  return db::flag_value(*flag);
}

// A null commit_now means commit unconditionally. Each early return leaves the transaction
// uncommitted, so rows already written in this batch are undone.
Result<void> write_batch(db::Connection& c, std::string_view project_id,
                         const std::vector<FileMetadataUpsert>& entries,
                         const std::function<bool()>* commit_now = nullptr) {
  // Deferred: the write lock is taken at the first insert, not here, so a busy database can also
  // show up as an execute error.
  auto tx = db::Transaction::begin(c, db::Transaction::Kind::deferred);
  if (!tx.ok()) return fail("Failed to start transaction: {}", tx.error().text);
  auto prepared = c.prepare(upsert_file_row);
  if (!prepared.ok()) return fail("Failed to prepare batch update statement: {}", prepared.error().text);
  db::Statement& statement = prepared.value();
  for (const FileMetadataUpsert& entry : entries) {
    const FileMetadataRow& r = entry.row;
    // The order must match ?1 to ?13 in the statement. On an existing row a null source_uri keeps
    // the stored one, while a null in the other updated columns overwrites the old value.
    auto done = statement.bind({project_id, entry.file_path, r.checksum, r.file_size, r.modified_timestamp,
                                flag_or_null(r.text_extractable), r.output_filename, r.file_id, r.author_id,
                                r.version_number, r.previous_checksum, r.version_timestamp, r.source_uri});
    if (done.ok()) done = statement.run();
    // The one prepared statement serves every entry and must be reset before it can be bound
    // again; the result is already held in done.
    statement.reset();
    if (!done.ok()) return fail("Failed to execute batch update: {}", done.error().text);
  }
  // Asked after the last row is written and right before the commit, so the decision is as late as
  // possible. A refusal returns success as well, so the caller must remember its own answer if it
  // needs to know whether the rows were stored.
  if (commit_now && !(*commit_now)()) return {};  // rolled back as the transaction goes
  if (auto committed = tx->commit(); !committed.ok()) {
    return fail("Failed to commit batch update transaction: {}", committed.error().text);
  }
  return {};
}

}  // namespace

// The parameter first is the column where checksum stands: 0 when only the row columns are
// selected, 1 when file_path comes before them, which puts source_uri at column 11.
Result<FileMetadataRow> decode_file_metadata_row(const db::Statement& statement, int first) {
  FileMetadataRow r;
  VL_TRY(r.checksum, statement.optional_text(first + 0));
  VL_TRY(r.file_size, statement.optional_uint64(first + 1));
  VL_TRY(r.modified_timestamp, statement.optional_text(first + 2));
  VL_TRY(auto extractable, statement.optional_int64(first + 3));
  // NULL leaves the flag unset; any number except 0 is true.
  if (extractable) r.text_extractable = *extractable != 0;
  VL_TRY(r.output_filename, statement.optional_text(first + 4));
  VL_TRY(r.file_id, statement.optional_text(first + 5));
  VL_TRY(r.author_id, statement.optional_text(first + 6));
  VL_TRY(r.version_number, statement.optional_int32(first + 7));
  VL_TRY(r.previous_checksum, statement.optional_text(first + 8));
  VL_TRY(r.version_timestamp, statement.optional_text(first + 9));
  VL_TRY(r.source_uri, statement.optional_text(first + 10));
  return r;
}

namespace {

Result<std::optional<FileMetadataRow>> read_file_row(db::Connection& c, std::string_view project_id,
                                                     std::string_view file_path) {
  VL_TRY(db::Statement statement,
         c.prepare(fmt::format("SELECT {} FROM file_metadata WHERE project_id = ? AND file_path = ?",
                               file_metadata_row_columns)));
  VL_TRY_VOID(statement.bind({project_id, file_path}));
  VL_TRY(bool has_row, statement.step());
  // No row is a normal, empty result, not an error. One step is enough, because the upsert's
  // conflict target requires project and path to be unique together.
  if (!has_row) return std::optional<FileMetadataRow>();
  VL_TRY(FileMetadataRow r, decode_file_metadata_row(statement, 0));
  return std::optional<FileMetadataRow>(std::move(r));
}

}  // namespace

Result<void> upsert_file_metadata_batch(db::Connection& c, std::string_view project_id,
    const std::vector<FileMetadataUpsert>& entries) {
  if (entries.empty()) return {};
  return write_batch(c, project_id, entries);
}

Result<void> upsert_file_metadata_batch_when(db::Connection& c, std::string_view project_id,
                                             const std::vector<FileMetadataUpsert>& entries,
                                             const std::function<bool()>& commit_now) {
  // With no entries there is no transaction, and commit_now is not called.
  if (entries.empty()) return {};
  return write_batch(c, project_id, entries, &commit_now);
}

Result<void> upsert_file_metadata_batch(std::string_view project_id, const std::vector<FileMetadataUpsert>& entries) {
  // Checked before opening, so an empty batch does not touch the database.
  if (entries.empty()) return {};
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return upsert_file_metadata_batch(c, project_id, entries);
}

Result<std::optional<FileMetadataRow>> load_file_metadata_entry(db::Connection& c, std::string_view project_id,
                                                                std::string_view file_path) {
  auto row = read_file_row(c, project_id, file_path);
  if (!row.ok()) return fail("Failed to query file_metadata: {}", row.error().text);
  return row;
}

Result<std::optional<FileMetadataRow>> load_file_metadata_entry(std::string_view project_id,
                                                                std::string_view file_path) {
  // A project without a database has no rows, so the answer is empty and nothing is opened.
  if (!metadata_db_exists(project_id)) return std::optional<FileMetadataRow>();
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return load_file_metadata_entry(c, project_id, file_path);
}

// The query has no order of its own; the map sorts by path. Paths are unique within a project, so
// emplace drops nothing. One row that cannot be decoded fails the whole load.
Result<std::map<std::string, FileMetadataRow>> load_file_metadata_rows(db::Connection& c, std::string_view project_id) {
  std::map<std::string, FileMetadataRow> rows;
  VL_TRY(db::Statement statement,
         c.prepare(fmt::format("SELECT file_path, {} FROM file_metadata WHERE project_id = ?", file_metadata_row_columns)));
  VL_TRY_VOID(statement.bind({project_id}));
  for (;;) {
    VL_TRY(bool has_row, statement.step());
    if (!has_row) break;
    VL_TRY(std::string path, statement.text(0));
    VL_TRY(FileMetadataRow row, decode_file_metadata_row(statement, 1));
    rows.emplace(std::move(path), std::move(row));
  }
  return rows;
}

// Gives equal text for equal rows, so two states can be compared without keeping the rows. The
// path and all the row columns count, and a change to the column list changes the digest too.
Result<std::string> file_rows_digest(db::Connection& c, std::string_view project_id) {
  // The order is part of the result: without ORDER BY the same rows could arrive in another
  // sequence and give another digest.
  VL_TRY(db::Statement statement,
         c.prepare(fmt::format("SELECT file_path, {} FROM file_metadata WHERE project_id = ? ORDER BY file_path",
                               file_metadata_row_columns)));
  VL_TRY_VOID(statement.bind({project_id}));
  utils::FieldDigest digest;
  if (!digest.ok()) return fail("SHA-256 is not available");
  for (;;) {
    VL_TRY(bool has_row, statement.step());
    if (!has_row) break;
    for (int i = 0, columns = statement.column_count(); i < columns; ++i) {
      // Each value after its type, so that a NULL, a number and a text never give the same bytes.
      const auto [type, bytes] = statement.raw_value(i);
      digest.add(std::string_view(&type, 1));
      digest.add_field(bytes);
    }
  }
  return digest.hex();
}

// Can be called repeatedly: the id is computed, not read back, and an insert that meets an
// existing row is ignored, so the first created_at and a name changed since then stay.
Result<std::string> ensure_default_author(db::Connection& c, std::string_view project_id) {
  std::string author_id = default_author_id(project_id);
  auto inserted = c.execute(
      "INSERT OR IGNORE INTO authors (project_id, author_id, name, email, organization, created_at) "
      "VALUES (?1, ?2, 'Unknown', NULL, NULL, ?3)",
      {project_id, author_id, utils::rfc3339_utc_now()});
  if (!inserted.ok()) return fail("Failed to ensure default author: {}", inserted.error().text);
  return author_id;
}

Result<std::string> ensure_default_author(std::string_view project_id) {
  // Opens the database without first checking that it exists, unlike the single-row load.
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return ensure_default_author(c, project_id);
}

}  // namespace vl::store
