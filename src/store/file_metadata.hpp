// The pack build's per-item state in file_metadata, and the project's default author row.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "utils/database.hpp"

namespace vl::store {

// The stored state of one source item. An absent field is stored as NULL (not as the column's
// default) and a NULL column reads back as absent.
struct FileMetadataRow {
  std::optional<std::string> checksum;            // content checksum as the build computed it
  std::optional<std::uint64_t> file_size;         // bytes
  std::optional<std::string> modified_timestamp;  // modification time as the build recorded it
  std::optional<bool> text_extractable;           // stored as 1 or 0
  std::optional<std::string> output_filename;     // file name of the item's individual document
  std::optional<std::string> file_id;             // file_id_for_path of the item
  std::optional<std::string> author_id;           // an author_id of the authors table
  std::optional<std::int32_t> version_number;
  std::optional<std::string> previous_checksum;   // checksum of the previous version
  std::optional<std::string> version_timestamp;   // when the current version was recorded
  std::optional<std::string> source_uri;          // a local path or a source URI
  friend bool operator==(const FileMetadataRow&, const FileMetadataRow&) = default;
};

struct FileMetadataUpsert {
  std::string file_path;  // the item as the selection names it; with the project id the row's key
  FileMetadataRow row;
};

// One transaction for the whole list: all rows are written or none. An existing row takes every
// value of its entry, absent ones as NULL, except an absent source_uri, which keeps the stored one.
// An empty list neither opens nor creates the database.
Result<void> upsert_file_metadata_batch(std::string_view project_id, const std::vector<FileMetadataUpsert>& entries);
Result<void> upsert_file_metadata_batch(db::Connection& c, std::string_view project_id,
    const std::vector<FileMetadataUpsert>& entries);
// The same batch, its rows written at once and committed only when `commit_now` (asked once,
// after the last row, and free to wait) answers true; otherwise rolled back, leaving nothing.
// A caller can so have the rows ready while it decides whether they may be kept.
Result<void> upsert_file_metadata_batch_when(db::Connection& c, std::string_view project_id,
                                             const std::vector<FileMetadataUpsert>& entries,
                                             const std::function<bool()>& commit_now);
// The stored row of one item (exact path match); nothing without a row or without a database.
Result<std::optional<FileMetadataRow>> load_file_metadata_entry(std::string_view project_id,
                                                                std::string_view file_path);
// The same queries on a connection the caller keeps open (the pack build uses one for the whole run).
Result<std::optional<FileMetadataRow>> load_file_metadata_entry(db::Connection& c, std::string_view project_id,
                                                                std::string_view file_path);
// Every stored row of the project by item, in one query: a build reads them all at its start.
Result<std::map<std::string, FileMetadataRow>> load_file_metadata_rows(db::Connection& c, std::string_view project_id);
// The SHA-256 text of every stored row of the project, every column with its type, in key order:
// equal digests mean rows no write has changed since, whatever wrote them.
Result<std::string> file_rows_digest(db::Connection& c, std::string_view project_id);
// The columns of a FileMetadataRow in the order decode_file_metadata_row reads them from `first` on.
inline constexpr std::string_view file_metadata_row_columns =
    "checksum, file_size, modified_timestamp, text_extractable, output_filename, file_id, "
    "author_id, version_number, previous_checksum, version_timestamp, source_uri";
Result<FileMetadataRow> decode_file_metadata_row(const db::Statement& statement, int first);
// Inserts the default author "Unknown" once and gives its id.
Result<std::string> ensure_default_author(std::string_view project_id);
Result<std::string> ensure_default_author(db::Connection& c, std::string_view project_id);

}  // namespace vl::store
