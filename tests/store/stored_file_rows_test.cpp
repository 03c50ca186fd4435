// The file rows as a build holds them give back every row as it was added, found by its key.
#include "store/stored_file_rows.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vl::store {
namespace {

// The tag goes into the checksum, output name, file id, previous checksum and source URI, so "a"
// gives "sum-a" and "doc-a". Rows with different tags differ there and agree in the other columns.
FileMetadataRow full_row(const std::string& tag) {
  FileMetadataRow r;
  r.checksum = "sum-" + tag;
  r.file_size = 42;
  r.modified_timestamp = "2026-12-16T10:00:00Z";
  r.text_extractable = true;
  r.output_filename = "doc-" + tag;
  r.file_id = "id-" + tag;
  r.author_id = "author";
  r.version_number = 3;
  r.previous_checksum = "old-" + tag;
  r.version_timestamp = "2026-12-15T09:00:00Z";
  r.source_uri = "/home/me/" + tag;
  return r;
}

TEST(StoredFileRows, GivesBackEveryRowWholeInKeyOrder) {
  FileMetadataRow empty_texts;  // empty texts are not NULL columns
  empty_texts.checksum = "";
  empty_texts.output_filename = "";
  const FileMetadataRow nulls;  // every column NULL
  // A text longer than one block of the rows' buffer.
  FileMetadataRow long_uri = full_row("b");
  // 300 * 1024 is 307,200 characters, and the rows added after it must still come back intact.
  long_uri.source_uri = std::string(300 * 1024, 'u');

  StoredFileRows rows;
  // The keys are added out of order on purpose, and finish() follows the last add, before the
  // lookups.
  rows.add("/m/beta.txt", long_uri);
  rows.add("/m/alpha.txt", full_row("a"));
  rows.add("/m/gamma.txt", nulls);
  rows.add("/m/delta.txt", empty_texts);
  rows.finish();

  const std::map<std::string, FileMetadataRow> expected{{"/m/alpha.txt", full_row("a")},
                                                        {"/m/beta.txt", long_uri},
                                                        {"/m/delta.txt", empty_texts},
                                                        {"/m/gamma.txt", nulls}};
  EXPECT_EQ(rows.whole(), expected);
  EXPECT_EQ(rows.size(), 4u);
  for (const auto& [key, row] : expected) {
    const auto found = rows.find(key);
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(found->whole(), row) << key;
    // The row holds optional strings while the accessor gives optional views, so the expected
    // value is converted by hand, keeping a NULL column as nullopt.
    EXPECT_EQ(found->checksum(), row.checksum ? std::optional<std::string_view>(*row.checksum) : std::nullopt);
    EXPECT_EQ(found->modified_timestamp(),
              row.modified_timestamp ? std::optional<std::string_view>(*row.modified_timestamp) : std::nullopt);
  }
  // An empty text and a NULL column must stay distinct: the first gives a view of length zero, the
  // second no value.
  EXPECT_EQ(rows.find("/m/delta.txt")->checksum(), std::optional<std::string_view>(""));
  EXPECT_FALSE(rows.find("/m/gamma.txt")->checksum());
}

TEST(StoredFileRows, FindsNoRowForAnUnknownKeyAndKeepsTheLaterOfTwo) {
  StoredFileRows rows;
  // A lookup must also work before any row is added and before finish().
  EXPECT_FALSE(rows.find("/m/a.txt"));
  rows.add("/m/b.txt", full_row("first"));
  rows.add("/m/a.txt", full_row("a"));
  // The repeated key is separated from its first use by another row, so duplicates are not
  // neighbours in the order of adding. Three adds leave two rows.
  rows.add("/m/b.txt", full_row("second"));
  rows.finish();
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.find("/m/b.txt")->whole(), full_row("second"));
  // These are near misses around the stored keys: empty, a shared prefix, one character short, one
  // too many, past the last key and before the first.
  for (const char* missing : {"", "/m/", "/m/a.tx", "/m/a.txt2", "/m/c.txt", "/a"}) {
    EXPECT_FALSE(rows.find(missing)) << missing;
  }
}

}  // namespace
}  // namespace vl::store
