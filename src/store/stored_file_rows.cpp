/*
 * Packs the texts of file rows into large character blocks and keeps one fixed-size entry per row
 * that points into them. Rows come in through either form of add, from a database statement or
 * from a whole row; both copy the texts with keep and append the entry with push, which notes
 * whether the keys are still ascending. After the last add, finish sorts and drops duplicate keys
 * where needed, and find depends on that order for its binary search. Readers get Row views that
 * borrow from this object, and a full FileMetadataRow with strings of its own is built only on
 * request.
 */
#include "store/stored_file_rows.hpp"

#include <algorithm>

namespace vl::store {

std::optional<std::string_view> StoredFileRows::Row::checksum() const {
  return rows_->optional_text_of(entry_->texts[checksum_text]);
}

std::optional<std::string_view> StoredFileRows::Row::modified_timestamp() const {
  return rows_->optional_text_of(entry_->texts[modified_text]);
}

std::optional<std::uint64_t> StoredFileRows::Row::file_size() const { return entry_->file_size; }

std::optional<bool> StoredFileRows::Row::text_extractable() const { return entry_->text_extractable; }

std::optional<std::int32_t> StoredFileRows::Row::version_number() const { return entry_->version_number; }

// Each text of a row: where it is held, its member of the whole row, and its column after the
// first in the order of file_metadata_row_columns.
struct StoredFileRows::TextField {
  Text text;
  std::optional<std::string> FileMetadataRow::*member;
  int column;
};

// Columns 1, 3 and 7 are absent because they are not texts: the statement form of add reads them
// itself as file size, extractable flag and version number. A change of the column order has to be
// made in both places.
const std::array<StoredFileRows::TextField, StoredFileRows::text_count> StoredFileRows::text_fields{{
    {checksum_text, &FileMetadataRow::checksum, 0},
    {modified_text, &FileMetadataRow::modified_timestamp, 2},
    {output_text, &FileMetadataRow::output_filename, 4},
    {file_id_text, &FileMetadataRow::file_id, 5},
    {author_text, &FileMetadataRow::author_id, 6},
    {previous_checksum_text, &FileMetadataRow::previous_checksum, 8},
    {version_time_text, &FileMetadataRow::version_timestamp, 9},
    {source_text, &FileMetadataRow::source_uri, 10},
}};

FileMetadataRow StoredFileRows::Row::whole() const {
  FileMetadataRow r;
  for (const TextField& field : text_fields) r.*field.member = optional_string_of(entry_->texts[field.text]);
  r.file_size = entry_->file_size;
  r.text_extractable = entry_->text_extractable;
  r.version_number = entry_->version_number;
  return r;
}

StoredFileRows StoredFileRows::from(const std::map<std::string, FileMetadataRow>& rows) {
  StoredFileRows out;
  for (const auto& [key, row] : rows) out.add(key, row);
  out.finish();
  return out;
}

// Copies the text to the free end of the newest block. Growing blocks_ moves only the pointers to
// the blocks, not their characters, so spans handed out earlier stay valid.
StoredFileRows::Span StoredFileRows::keep(std::optional<std::string_view> text) {
  static constexpr std::size_t block_bytes = 256 * 1024;
  if (!text) return Span{};
  // Not null even when empty: an empty text is not a NULL column.
  if (text->empty()) return Span{"", 0};
  if (text->size() > block_left_) {
    // A text longer than a block has one of its own.
    const std::size_t bytes = std::max(block_bytes, text->size());
    // What was left of the previous block is given up: with 100 bytes free, a text of 300 opens a
    // new block of 262,144 bytes and the 100 stay unused.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    block_end_ = blocks_.back().get();
    block_left_ = bytes;
  }
  char* at = block_end_;
  text->copy(at, text->size());
  block_end_ += text->size();
  block_left_ -= text->size();
  return Span{at, text->size()};
}

std::optional<std::string_view> StoredFileRows::optional_text_of(Span span) {
  // The pointer, not the size, tells NULL from empty: an empty text has size 0 but a non-null
  // pointer.
  if (!span.data) return std::nullopt;
  return text_of(span);
}

std::optional<std::string> StoredFileRows::optional_string_of(Span span) {
  if (!span.data) return std::nullopt;
  return std::string(text_of(span));
}

StoredFileRows::Entry& StoredFileRows::push(std::string_view key) {
  // An equal key clears the flag too, not just a smaller one, so that finish also runs its removal
  // of duplicates. The keys a, b, b are therefore treated as unordered.
  if (!entries_.empty() && !(text_of(entries_.back().key) < key)) ordered_ = false;
  return entries_.emplace_back();
}

Result<void> StoredFileRows::add(std::string_view key, const db::Statement& statement, int first) {
  // The texts the statement gives are views valid until its next step: each is kept at once.
  Entry entry;
  entry.key = keep(key);
  for (const TextField& field : text_fields) {
    VL_TRY(auto text, statement.optional_text_view(first + field.column));
    entry.texts[field.text] = keep(text);
  }
  VL_TRY(entry.file_size, statement.optional_uint64(first + 1));
  VL_TRY(auto extractable, statement.optional_int64(first + 3));
  if (extractable) entry.text_extractable = *extractable != 0;
  VL_TRY(entry.version_number, statement.optional_int32(first + 7));
  // The entry joins the index only after every column was read, so a column that fails leaves no
  // half-filled row behind.
  push(key) = entry;
  return {};
}

void StoredFileRows::add(std::string_view key, const FileMetadataRow& row) {
  Entry entry;
  entry.key = keep(key);
  for (const TextField& field : text_fields) {
    const std::optional<std::string>& text = row.*field.member;
    entry.texts[field.text] = keep(text ? std::optional<std::string_view>(*text) : std::nullopt);
  }
  entry.file_size = row.file_size;
  entry.version_number = row.version_number;
  entry.text_extractable = row.text_extractable;
  push(key) = entry;
}

void StoredFileRows::finish() {
  // The flag still being set means strictly ascending keys, so there is neither anything to sort
  // nor a duplicate to drop.
  if (ordered_) return;
  const auto key_less = [&](const Entry& a, const Entry& b) { return text_of(a.key) < text_of(b.key); };
  // The sort must be stable: equal keys then keep the order in which they were added, and the last
  // of each run is the newest.
  std::stable_sort(entries_.begin(), entries_.end(), key_less);
  // Of equal keys the last added is the one kept.
  std::vector<Entry> kept;
  kept.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && text_of(entries_[i].key) == text_of(entries_[i + 1].key)) continue;
    kept.push_back(entries_[i]);
  }
  entries_ = std::move(kept);
  ordered_ = true;
}

std::optional<StoredFileRows::Row> StoredFileRows::find(std::string_view key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [&](const Entry& e, std::string_view k) { return text_of(e.key) < k; });
  // lower_bound gives the first key not less than the one sought, which may be a greater one,
  // hence the comparison.
  if (it == entries_.end() || text_of(it->key) != key) return std::nullopt;
  return Row(*this, *it);
}

std::map<std::string, FileMetadataRow> StoredFileRows::whole() const {
  std::map<std::string, FileMetadataRow> out;
  // The rows come in key order, so the end is the right hint and each insertion avoids a search of
  // the map.
  for_each([&](std::string_view key, const Row& row) { out.emplace_hint(out.end(), key, row.whole()); });
  return out;
}

}  // namespace vl::store
