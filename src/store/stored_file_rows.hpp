// The file rows of a project as a build holds them while it runs: every row's texts in one buffer
// and a key-ordered index into it. As a map of whole rows, 5,000 rows took some ten thousand
// small pieces of memory, and touching that memory for the first time cost most of a rebuild's
// reading of them; a row is made whole only for a file that is converted again.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "store/file_metadata.hpp"
#include "utils/database.hpp"

namespace vl::store {

class StoredFileRows {
  struct Entry;

 public:
  // One row; its texts are views into the rows' buffer, valid while the rows are not changed.
  class Row {
   public:
    std::optional<std::string_view> checksum() const;
    std::optional<std::string_view> modified_timestamp() const;
    std::optional<std::uint64_t> file_size() const;
    std::optional<bool> text_extractable() const;
    std::optional<std::int32_t> version_number() const;
    FileMetadataRow whole() const;

   private:
    friend class StoredFileRows;
    Row(const StoredFileRows& rows, const Entry& entry) : rows_(&rows), entry_(&entry) {}
    const StoredFileRows* rows_;
    const Entry* entry_;
  };

  static StoredFileRows from(const std::map<std::string, FileMetadataRow>& rows);

  // The row of `key` from the statement's columns `first` onward, in the order of
  // file_metadata_row_columns. Keys may come in any order until `finish`.
  Result<void> add(std::string_view key, const db::Statement& statement, int first);
  void add(std::string_view key, const FileMetadataRow& row);
  // Room for this many rows: the index then never moves into fresh memory as it grows.
  void reserve(std::size_t rows) { entries_.reserve(rows); }
  // After the last add: ordered by key; of two rows with one key, the later stays.
  void finish();

  std::optional<Row> find(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // f(key, row) for every row, in key order.
  template <class F>
  void for_each(F&& f) const {
    for (const Entry& entry : entries_) f(text_of(entry.key), Row(*this, entry));
  }
  // Every row made whole, by key.
  std::map<std::string, FileMetadataRow> whole() const;

 private:
  // A text kept in one of the blocks; no data for a NULL column.
  struct Span {
    const char* data = nullptr;
    std::size_t size = 0;
  };
  enum Text : std::uint8_t {
    checksum_text,
    modified_text,
    output_text,
    file_id_text,
    author_text,
    previous_checksum_text,
    version_time_text,
    source_text,
    text_count
  };
  struct Entry {
    Span key;
    std::array<Span, text_count> texts;
    std::optional<std::uint64_t> file_size;
    std::optional<std::int32_t> version_number;
    std::optional<bool> text_extractable;
  };

  struct TextField;
  static const std::array<TextField, text_count> text_fields;

  Span keep(std::optional<std::string_view> text);
  static std::string_view text_of(Span span) { return std::string_view(span.data, span.size); }
  static std::optional<std::string_view> optional_text_of(Span span);
  static std::optional<std::string> optional_string_of(Span span);
  Entry& push(std::string_view key);

  // The texts go into blocks that never move once made: a growing buffer would copy what it
  // holds into fresh memory at every doubling.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_left_ = 0;
  char* block_end_ = nullptr;
  std::vector<Entry> entries_;
  bool ordered_ = true;
};

}  // namespace vl::store
