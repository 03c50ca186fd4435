// File rows of the pack build and the default author.
#include "store/file_metadata.hpp"

#include <gtest/gtest.h>

#include <set>

#include "store/file_ids.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/project_samples.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

// Builds a row whose texts and ids follow from tag, so rows of different tags can be told apart;
// the timestamps, size and version are the same for all. The ids are computed for project p1 and
// the bare tag, even where a test stores the row under another path such as /a.txt or in another
// project. The tests compare what was stored, so the ids need not match the path.
FileMetadataRow full_row(const std::string& tag) {
  FileMetadataRow r;
  r.checksum = "sum-" + tag;
  // 2^40 is 1099511627776, too big for 32 bits, so a size narrowed on the way to the column or
  // back would fail the round trip.
  r.file_size = std::uint64_t{1} << 40;
  r.modified_timestamp = "2024-01-01T00:00:00+00:00";
  r.text_extractable = true;
  r.output_filename = tag + ".md";
  r.file_id = file_id_for_path("p1", tag);
  r.author_id = default_author_id("p1");
  r.version_number = 2;
  r.previous_checksum = "old-" + tag;
  r.version_timestamp = "2024-01-02T00:00:00+00:00";
  r.source_uri = "cloud://google/acc/" + tag;
  return r;
}

class FileRows : public test::AppDataTest {
 protected:
  void SetUp() override {
    test::AppDataTest::SetUp();
    // File rows refer to a projects row by foreign key, so the project has to be saved before a
    // test can store one. A failed ASSERT here makes GoogleTest skip the test body.
    ASSERT_TRUE(save_project_metadata("p1", test::sample_project("p1")).ok());
  }
  // A failed load and a missing row both come back as nullopt, but the failed load also records a
  // test failure. In a test that passes, nullopt therefore means that there is no such row.
  std::optional<FileMetadataRow> row(const std::string& path) {
    auto r = load_file_metadata_entry("p1", path);
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? *r : std::nullopt;
  }
  // ASSERT_TRUE leaves this helper and not the test that called it, so after a failed upsert the
  // test still runs on to its own checks.
  void upsert(const std::vector<FileMetadataUpsert>& entries) {
    auto done = upsert_file_metadata_batch("p1", entries);
    ASSERT_TRUE(done.ok()) << done.error().text;
  }
  std::int64_t count(std::string_view sql) {
    auto c = open_metadata_db("p1");
    return db::query_single_row(*c, sql, {}, [](const db::Statement& s) { return s.int64(0); }).value();
  }
};

// A batch written ahead is kept only when its caller says so at the end; until then another
// connection sees none of it.
TEST_F(FileRows, ABatchWrittenAheadIsKeptOnlyWhenItsCallerSaysSo) {
  // The two passes use different paths, so the kept pass cannot be confused by anything the
  // dropped pass left behind.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    auto c = open_metadata_db("p1");
    ASSERT_TRUE(c.ok()) << c.error().text;
    const std::string path = keep ? "kept" : "dropped";
    std::optional<FileMetadataRow> seen_before;
    // The callback runs once the rows are written but before they are committed. Its return value
    // decides: true keeps the batch, false undoes it.
    auto done = upsert_file_metadata_batch_when(*c, "p1", {{path, full_row(path)}}, [&] {
      // row() loads by project id and is not handed the writing connection, so it reads what an
      // outside reader would see.
      seen_before = row(path);
      return keep;
    });
    // A batch dropped by its caller still counts as a success. The presence of the row is what
    // tells the two outcomes apart.
    ASSERT_TRUE(done.ok()) << done.error().text;
    EXPECT_EQ(seen_before, std::nullopt);
    EXPECT_EQ(row(path).has_value(), keep);
  }
}

TEST_F(FileRows, EntriesRoundTripAndAbsentFieldsStayNull) {
  upsert({{"a", full_row("a")}, {"b", FileMetadataRow{}}});
  EXPECT_EQ(row("a"), full_row("a"));
  EXPECT_EQ(row("b"), FileMetadataRow{});
  // Absent text_extractable and version_number are NULL, not the column defaults 0 and 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_metadata WHERE file_path = 'b' AND text_extractable IS NULL "
                  "AND version_number IS NULL"), 1);
  const auto project = load_project_metadata("p1").value();
  // Row b holds NULL in these columns, so it is left out of the maps instead of appearing as false
  // or 0.
  EXPECT_EQ(project.text_extractable, (std::map<std::string, bool>{{"a", true}}));
  EXPECT_EQ(project.file_sizes, (std::map<std::string, std::uint64_t>{{"a", std::uint64_t{1} << 40}}));
}

TEST_F(FileRows, UpdateTakesEveryValueButKeepsAStoredSourceUri) {
  upsert({{"a", full_row("a")}});
  FileMetadataRow update;
  update.checksum = "new";
  upsert({{"a", update}});
  FileMetadataRow expected = update;
  expected.source_uri = full_row("a").source_uri;
  EXPECT_EQ(row("a"), expected);

  // A source URI that is present does replace the stored one, so the row now equals the update in
  // full.
  update.source_uri = "email-thread://google/acc/t9";
  upsert({{"a", update}});
  EXPECT_EQ(row("a"), update);
}

TEST_F(FileRows, LaterEntryForTheSamePathWins) {
  FileMetadataRow second;
  second.checksum = "second";
  // The entries are applied in order: the first inserts the row and the second updates it. That is
  // why the first entry's source URI survives within a single call.
  upsert({{"a", full_row("a")}, {"a", second}});
  FileMetadataRow expected = second;
  expected.source_uri = full_row("a").source_uri;
  EXPECT_EQ(row("a"), expected);
}

TEST_F(FileRows, FailingEntryLeavesNoRowOfItsBatch) {
  FileMetadataRow too_big;
  // SQLite integers are signed and end at 9223372036854775807, so 2^64 - 1 cannot be bound and the
  // entry fails before its row is written.
  too_big.file_size = std::numeric_limits<std::uint64_t>::max();
  // The failing entry stands third, with valid ones on both sides. The count of 0 below shows that
  // rows 1 and 2 were undone as well.
  const std::vector<FileMetadataUpsert> entries = {
      {"1", full_row("1")}, {"2", full_row("2")}, {"3", too_big}, {"4", full_row("4")}, {"5", full_row("5")}};
  auto done = upsert_file_metadata_batch("p1", entries);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text, "Failed to execute batch update: Integer 18446744073709551615 out of range for parameter 4");
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_metadata"), 0);
}

TEST_F(FileRows, RowsNeedTheirProjectRow) {
  // Opening creates the database of p2 with its tables but without a projects row, so the errors
  // below come from the missing parent row and not from a missing table.
  ASSERT_TRUE(open_metadata_db("p2").ok());
  auto done = upsert_file_metadata_batch("p2", {{"a", full_row("a")}});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text, "Failed to execute batch update: FOREIGN KEY constraint failed");
  auto author = ensure_default_author("p2");
  ASSERT_FALSE(author.ok());
  EXPECT_EQ(author.error().text, "Failed to ensure default author: FOREIGN KEY constraint failed");
}

TEST_F(FileRows, EmptyBatchAndMissingRowsTouchNothing) {
  // p3 has no database yet. Neither an empty batch nor a read may create one, and a read without a
  // database is a success that finds no row.
  EXPECT_TRUE(upsert_file_metadata_batch("p3", {}).ok());
  EXPECT_FALSE(metadata_db_exists("p3"));
  auto none = load_file_metadata_entry("p3", "a");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(metadata_db_exists("p3"));

  upsert({{"C:\\Docs\\A.txt", full_row("a")}});
  // Paths are matched letter for letter: a.txt does not find the row stored as A.txt.
  EXPECT_FALSE(row("C:\\Docs\\a.txt").has_value());
  EXPECT_TRUE(row("C:\\Docs\\A.txt").has_value());
}

TEST_F(FileRows, StoredValuesOutsideTheirTypeFailTheRead) {
  upsert({{"a", full_row("a")}});
  {
    auto c = open_metadata_db("p1");
    // 3000000000 fits an SQLite integer but is above 2147483647, the largest signed 32-bit value.
    // The read has to report it rather than wrap it to -1294967296.
    ASSERT_TRUE(c->execute("UPDATE file_metadata SET version_number = 3000000000").ok());
  }
  EXPECT_EQ(load_file_metadata_entry("p1", "a").error().text,
            "Failed to query file_metadata: Integer 3000000000 out of range at index 7");
}

// The digest stands for the rows as stored: any write to any column shows, a NULL differs from an
// empty text and a number from its text, and another project's rows do not count.
TEST_F(FileRows, TheDigestChangesWithEveryStoredValueAndOnlyThoseOfItsProject) {
  ASSERT_TRUE(save_project_metadata("p2", test::sample_project("p2")).ok());
  upsert({{"/a.txt", full_row("a")}, {"/b.txt", full_row("b")}});
  auto c = open_metadata_db("p1");
  ASSERT_TRUE(c.ok()) << c.error().text;
  auto digest = [&] {
    auto d = file_rows_digest(*c, "p1");
    EXPECT_TRUE(d.ok()) << d.error().text;
    return d.ok() ? *d : std::string();
  };
  const std::string first = digest();
  EXPECT_EQ(first.size(), 64u);
  // Without a write in between the digest must repeat itself, or the differences checked further
  // down would prove nothing.
  EXPECT_EQ(digest(), first);
  ASSERT_TRUE(upsert_file_metadata_batch("p2", {{"/a.txt", full_row("a")}}).ok());
  EXPECT_EQ(digest(), first);

  // The changes pile up on the same rows and are not reset. insert() reports false for a digest
  // seen before, so each state must differ from all earlier ones, not just from the one before it.
  std::set<std::string> seen{first};
  for (const char* change : {"UPDATE file_metadata SET checksum = 'other' WHERE file_path = '/b.txt'",
                             "UPDATE file_metadata SET modified_timestamp = NULL WHERE file_path = '/b.txt'",
                             "UPDATE file_metadata SET modified_timestamp = '' WHERE file_path = '/b.txt'",
                             "UPDATE file_metadata SET output_filename = 'c.md' WHERE file_path = '/a.txt'",
                             "UPDATE file_metadata SET file_size = 7 WHERE file_path = '/a.txt'",
                             "UPDATE file_metadata SET file_size = 'seven' WHERE file_path = '/a.txt'",
                             "DELETE FROM file_metadata WHERE file_path = '/a.txt' AND project_id = 'p1'"}) {
    SCOPED_TRACE(change);
    ASSERT_TRUE(c->execute(change).ok());
    EXPECT_TRUE(seen.insert(digest()).second);
  }
}

// The load without the per-file maps gives the same record as the full load, but for those maps.
TEST_F(FileRows, TheRecordWithoutItsFileMapsIsTheFullRecordButForThem) {
  upsert({{"/docs/a.txt", full_row("a")}, {"cloud://google/acc/b", full_row("b")}});
  auto full = load_project_metadata("p1");
  auto light = load_project_metadata_without_file_maps("p1");
  ASSERT_TRUE(full.ok() && light.ok());
  // This makes sure that the full record does carry file maps; otherwise the comparison with the
  // cleared copy would show nothing.
  EXPECT_EQ(full->checksums.size(), 2u);
  EXPECT_TRUE(light->checksums.empty() && light->file_sizes.empty() && light->file_modified_timestamps.empty() &&
              light->text_extractable.empty() && light->output_filenames.empty());
  model::ProjectMetadata without_maps = *full;
  without_maps.checksums.clear();
  without_maps.file_sizes.clear();
  without_maps.file_modified_timestamps.clear();
  without_maps.text_extractable.clear();
  without_maps.output_filenames.clear();
  EXPECT_EQ(json::to_value(*light), json::to_value(without_maps));
  EXPECT_FALSE(load_project_metadata_without_file_maps("missing").ok());
}

TEST_F(FileRows, DefaultAuthorIsInsertedOnce) {
  auto first = ensure_default_author("p1");
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_EQ(*first, default_author_id("p1"));
  auto c = open_metadata_db("p1");
  const auto created = db::query_single_row(*c, "SELECT created_at FROM authors", {},
                                            [](const db::Statement& s) { return s.text(0); }).value();
  EXPECT_TRUE(created.ends_with("+00:00")) << created;
  // The marker shows whether the second call rewrites the row. The result "1 first Unknown" reads
  // as one author, the marker still in place, and the default name.
  ASSERT_TRUE(c->execute("UPDATE authors SET created_at = 'first'").ok());
  EXPECT_EQ(ensure_default_author("p1").value(), *first);
  EXPECT_EQ(db::query_single_row(*c, "SELECT COUNT(*) || ' ' || MAX(created_at) || ' ' || MAX(name) FROM authors", {},
                                 [](const db::Statement& s) { return s.text(0); }).value(),
            "1 first Unknown");
}

}  // namespace
}  // namespace vl::store
