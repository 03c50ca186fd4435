// The project record in its database: save and load, the column rules, the legacy JSON fallback.
#include "store/metadata.hpp"

#include <gtest/gtest.h>

#include "store/metadata_db.hpp"
#include "store/project_samples.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

// Gives the tests two routes to the same database: the public save and load, and raw SQL. The SQL
// route plants values that a save would not write, such as blobs, NULLs or file rows, and looks at
// columns as they are stored.
class ProjectStore : public test::AppDataTest {
 protected:
  // Stores under the record's own id. A failed ASSERT leaves only this helper, so the calling test
  // carries on and its later checks may fail as well.
  void save(const model::ProjectMetadata& p) {
    auto saved = save_project_metadata(p.project_id, p);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
  }
  // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. On
  // failure the caller gets a default record after the error has been reported.
  model::ProjectMetadata load(const std::string& id) {
    auto loaded = load_project_metadata(id);
    EXPECT_TRUE(loaded.ok()) << loaded.error().text;
    return loaded.ok() ? std::move(loaded).value() : model::ProjectMetadata{};
  }
  // Opens its own connection for each call, so a test may hold another connection open and still
  // change rows through here.
  void sql(const std::string& id, std::string_view statement, std::initializer_list<db::Param> params = {}) {
    auto c = open_metadata_db(id);
    ASSERT_TRUE(c.ok()) << c.error().text;
    auto done = c->execute(statement, params);
    ASSERT_TRUE(done.ok()) << statement << ": " << done.error().text;
  }
  // Reads the first column of a query that yields one row. Both a NULL column and a failed query
  // come back as nullopt, but the failed query is also reported by the EXPECT.
  std::optional<std::string> text_column(const std::string& id, std::string_view query) {
    auto c = open_metadata_db(id);
    auto r = db::query_single_row(*c, query, {}, [](const db::Statement& s) { return s.optional_text(0); });
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? *r : std::nullopt;
  }
};

TEST_F(ProjectStore, SavedRecordLoadsEqual) {
  const auto p = test::sample_project("p1");
  save(p);
  EXPECT_EQ(load("p1"), p);
  // Pins the stored text itself, not just the round trip: compact JSON without spaces, where each
  // backslash of the Windows path is escaped as two.
  EXPECT_EQ(text_column("p1", "SELECT selected_paths_json FROM projects"),
            R"(["C:\\Users\\ann\\Docs","cloud://google/acc/f1","email-thread://google/acc/t1"])");

  auto summary = load_project_record("p1");
  ASSERT_TRUE(summary.ok()) << summary.error().text;
  EXPECT_EQ(*summary, model::summarize_project(p));
}

TEST_F(ProjectStore, MinimalRecordLoadsEqualWithAbsentOptionals) {
  model::ProjectMetadata p;
  p.project_id = "p1";
  p.project_name = "n";
  p.internal_folder_name = "f";
  p.created_at = "c";
  p.updated_at = "u";
  save(p);
  const auto loaded = load("p1");
  EXPECT_EQ(loaded, p);
  EXPECT_FALSE(loaded.combined_outputs_info.has_value());
  // An empty list is written as an empty JSON array, not as NULL, although loading accepts both as
  // empty.
  EXPECT_EQ(text_column("p1", "SELECT excluded_paths_json FROM projects"), "[]");
}

TEST_F(ProjectStore, DuplicateOutputNameFailsTheSaveAndKeepsTheStoredRecord) {
  const auto before = test::sample_project("p1");
  save(before);
  auto changed = before;
  changed.project_name = "Renamed";
  changed.custom_labels = {{"x", "y"}};
  // Same category and same file name; the differing counts 1 and 2 do not make the rows distinct,
  // so the second insert breaks the unique constraint.
  changed.combined_outputs_info->email = {{"emails.md", 1, std::nullopt, std::nullopt},
                                          {"emails.md", 2, std::nullopt, std::nullopt}};
  auto saved = save_project_metadata("p1", changed);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text,
            "Failed to insert combined_output: UNIQUE constraint failed: combined_outputs.project_id, "
            "combined_outputs.category, combined_outputs.filename");
  // The changed name and labels must not survive either: a save takes effect as a whole or not at
  // all.
  EXPECT_EQ(load("p1"), before);
}

TEST_F(ProjectStore, SaveKeepsCreationTimeAndStoredShortcutsAndUsesTheGivenId) {
  auto p = test::sample_project("p1");
  save(p);
  // A first save starts the shortcuts column as an empty array, so the value planted next can only
  // have survived if the second save leaves the column alone.
  EXPECT_EQ(text_column("p1", "SELECT shortcuts_json FROM projects"), "[]");
  sql("p1", R"(UPDATE projects SET shortcuts_json = '[{"id":"s","path":"C:/x","type":"local"}]')");

  p.created_at = "2099-01-01T00:00:00+00:00";
  p.project_id = "someone-else";  // the argument names the project, not the record
  ASSERT_TRUE(save_project_metadata("p1", p).ok());
  const auto loaded = load("p1");
  // The creation time of the first save wins over the 2099 value passed in the second.
  EXPECT_EQ(loaded.created_at, "2024-05-06T07:08:09.120+00:00");
  EXPECT_EQ(loaded.project_id, "p1");
  EXPECT_EQ(text_column("p1", "SELECT shortcuts_json FROM projects"), R"([{"id":"s","path":"C:/x","type":"local"}])");
  // Label rows must carry the argument's id too. DISTINCT folds equal ids into one, so a single
  // row under the record's id would show up as a second name in the list.
  EXPECT_EQ(text_column("p1", "SELECT group_concat(DISTINCT project_id) FROM custom_labels"), "p1");
}

TEST_F(ProjectStore, SaveReplacesLabelsAndOutputsAndNeverWritesFileRows) {
  auto p = test::sample_project("p1");
  save(p);
  // The file row has to come from SQL, since a save does not write such rows.
  sql("p1", "INSERT INTO file_metadata (project_id, file_path, checksum) VALUES ('p1', 'a.txt', 'stored')");
  p.custom_labels = {{"only", "one"}};
  p.combined_outputs_info = model::CombinedOutputsInfo{};  // four empty lists: no rows at all
  p.checksums = {{"a.txt", "changed"}, {"b.txt", "new"}};
  save(p);
  const auto loaded = load("p1");
  EXPECT_EQ(loaded.custom_labels, p.custom_labels);
  // A present value with four empty lists does not round-trip: with no rows to read, the load
  // returns an absent one.
  EXPECT_FALSE(loaded.combined_outputs_info.has_value());
  // The stored checksum is neither overwritten for a.txt nor joined by b.txt, so the record's
  // checksums have no effect on an existing database.
  EXPECT_EQ(loaded.checksums, (std::map<std::string, std::string>{{"a.txt", "stored"}}));
}

// One case of the table below: a change to the stored row and the condition the loaded record must
// then meet.
struct ColumnRule {
  std::string_view assignment;  // SET clause on the projects row
  std::function<bool(const model::ProjectMetadata&)> holds;
  std::string_view what;
};

TEST_F(ProjectStore, LoadDecodesColumnsByTheirRules) {
  using P = model::ProjectMetadata;
  using V = std::vector<std::string>;
  // A list column that is not wholly a JSON array of strings loads as empty instead of failing the
  // load; only whitespace may follow the array, here line feed, tab, carriage return and space.
  // For flags any nonzero number is true, while NULL falls back to a default per column: true for
  // convert_markdown_sources, false for anonymization_enabled.
  const ColumnRule rules[] = {
      {"selected_paths_json = NULL", [](const P& p) { return p.selected_paths.empty(); }, "NULL list"},
      {"selected_paths_json = 'not json'", [](const P& p) { return p.selected_paths.empty(); }, "not JSON"},
      {"selected_paths_json = '[1, 2]'", [](const P& p) { return p.selected_paths.empty(); }, "numbers"},
      {"selected_paths_json = '[\"a\"] x'", [](const P& p) { return p.selected_paths.empty(); }, "trailing text"},
      {"selected_paths_json = '[\"a\"]' || char(10, 9, 13, 32)", [](const P& p) { return p.selected_paths == V{"a"}; },
       "trailing blanks"},
      {"excluded_paths_json = '{}'", [](const P& p) { return p.excluded_paths.empty(); }, "object"},
      {"last_synced_paths_json = '[\"s\"]'", [](const P& p) { return p.last_synced_paths == V{"s"}; }, "synced"},
      {"convert_markdown_sources = NULL", [](const P& p) { return p.convert_markdown_sources; }, "markdown NULL"},
      {"convert_markdown_sources = 0", [](const P& p) { return !p.convert_markdown_sources; }, "markdown 0"},
      {"convert_markdown_sources = 2", [](const P& p) { return p.convert_markdown_sources; }, "markdown 2"},
      {"anonymization_enabled = NULL", [](const P& p) { return !p.anonymization_enabled; }, "anonymization NULL"},
      {"anonymization_enabled = 5", [](const P& p) { return p.anonymization_enabled; }, "anonymization 5"},
      {"export_with_provenance = 0", [](const P& p) { return !p.export_with_provenance; }, "provenance 0"},
      {"custom_instructions = NULL", [](const P& p) { return p.custom_instructions.empty(); }, "instructions NULL"},
      {"project_root_path = NULL, last_output_path = NULL, last_export_at = NULL",
       [](const P& p) { return !p.project_root_path && !p.last_output_path && !p.last_export_at; }, "absent texts"},
  };
  save(test::sample_project("p1"));
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.what);
    sql("p1", "UPDATE projects SET " + std::string(rule.assignment));
    EXPECT_TRUE(rule.holds(load("p1")));
    // Puts the sample values back, so that one rule's change does not leak into the next.
    save(test::sample_project("p1"));
  }
}

TEST_F(ProjectStore, LoadFailsOnAMissingRowOrAValueOfTheWrongType) {
  save(test::sample_project("p1"));
  // Removes the row but keeps the database, so the error is about a missing row and not about an
  // unknown project.
  sql("p1", "DELETE FROM projects");
  EXPECT_EQ(load_project_metadata("p1").error().text, "Failed to read project from database: Query returned no rows");
  EXPECT_EQ(load_project_record("p1").error().text, "Failed to read project from database: Query returned no rows");

  save(test::sample_project("p1"));
  // A TEXT column turns numbers into text on writing; a blob stays what it is.
  sql("p1", "UPDATE projects SET project_name = x'4e'");
  EXPECT_EQ(load_project_metadata("p1").error().text,
            "Failed to read project from database: Invalid column type Blob at index: 1, name: project_name");
  // The name is repaired in the same statement; otherwise the load would stop at index 1 again and
  // not reach the later column.
  sql("p1", "UPDATE projects SET project_name = 'n', last_export_at = x'37'");
  EXPECT_EQ(load_project_metadata("p1").error().text,
            "Failed to read project from database: Invalid column type Blob at index: 19, name: last_export_at");
  EXPECT_TRUE(load_project_record("p1").ok());  // the summary does not read that column
}

TEST_F(ProjectStore, FileRowsBecomeThePerFileMaps) {
  save(test::sample_project("p1"));
  // Three degrees of completeness: 'a' has every value, 'b' some, 'c' none. A NULL leaves the path
  // out of that one map, so 'c' appears nowhere, while the stored 0 of 'b' is a real false entry.
  sql("p1",
      "INSERT INTO file_metadata (project_id, file_path, checksum, file_size, modified_timestamp, text_extractable, "
      "output_filename) VALUES ('p1', 'a', 'h', 10, 't', 1, 'a.md'), ('p1', 'b', NULL, 20, NULL, 0, NULL), "
      "('p1', 'c', NULL, NULL, NULL, NULL, NULL)");
  const auto p = load("p1");
  EXPECT_EQ(p.checksums, (std::map<std::string, std::string>{{"a", "h"}}));
  EXPECT_EQ(p.file_sizes, (std::map<std::string, std::uint64_t>{{"a", 10}, {"b", 20}}));
  EXPECT_EQ(p.file_modified_timestamps, (std::map<std::string, std::string>{{"a", "t"}}));
  EXPECT_EQ(p.text_extractable, (std::map<std::string, bool>{{"a", true}, {"b", false}}));
  EXPECT_EQ(p.output_filenames, (std::map<std::string, std::string>{{"a", "a.md"}}));

  // Sizes are unsigned in the record, so a negative one must be refused and not wrapped to a huge
  // number.
  sql("p1", "UPDATE file_metadata SET file_size = -1 WHERE file_path = 'b'");
  EXPECT_EQ(load_project_metadata("p1").error().text, "Failed to read file_metadata row: Integer -1 out of range at index 2");
  // Text that does not look like a number stays text in the column, which gives a type error
  // instead of the range error above.
  sql("p1", "UPDATE file_metadata SET file_size = 'twenty' WHERE file_path = 'b'");
  EXPECT_EQ(load_project_metadata("p1").error().text,
            "Failed to read file_metadata row: Invalid column type Text at index: 2, name: file_size");
  EXPECT_TRUE(load_project_record("p1").ok());  // the summary reads no file rows
}

// The build reads the project and its whole file rows in one pass: the record is the full load's,
// the rows those of the rows' own query, and a row whose other columns do not read leaves the rows
// out but not the project.
TEST_F(ProjectStore, TheProjectWithItsFileRowsIsReadInOnePass) {
  save(test::sample_project("p1"));
  // Inserted out of path order and with one row that is NULL throughout, so the comparison below
  // also covers row order and empty values.
  sql("p1",
      "INSERT INTO file_metadata (project_id, file_path, checksum, file_size, modified_timestamp, output_filename, "
      "file_id, version_number, source_uri) VALUES ('p1', 'z', 'hz', 3, 'tz', 'z', 'fz', 2, 'file://z'), "
      "('p1', 'a', 'ha', 1, 'ta', 'a', 'fa', 1, 'file://a'), ('p1', 'm', NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  auto c = store::open_metadata_db("p1");
  ASSERT_TRUE(c.ok());
  auto both = load_project_with_file_rows(*c, "p1");
  ASSERT_TRUE(both.ok()) << both.error().text;
  EXPECT_EQ(both->project, load("p1"));
  auto rows = load_file_metadata_rows(*c, "p1");
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE(both->rows.has_value());
  EXPECT_EQ(both->rows->whole(), *rows);
  // The row without values still counts, although it adds nothing to the per-file maps.
  EXPECT_EQ(both->rows->size(), 3u);

  // 3000000000 lies above 2147483647, the largest signed 32-bit value. SQLite stores it, but the
  // row cannot be read back whole.
  sql("p1", "UPDATE file_metadata SET version_number = 3000000000 WHERE file_path = 'm'");
  both = load_project_with_file_rows(*c, "p1");
  ASSERT_TRUE(both.ok()) << both.error().text;
  EXPECT_FALSE(both->rows.has_value());
  EXPECT_EQ(both->project.checksums, (std::map<std::string, std::string>{{"a", "ha"}, {"z", "hz"}}));

  // Unlike version_number, file_size feeds the project record itself, so a bad value here fails
  // the whole read and not just the rows.
  sql("p1", "UPDATE file_metadata SET file_size = -1 WHERE file_path = 'a'");
  EXPECT_EQ(load_project_with_file_rows(*c, "p1").error().text,
            "Failed to read file_metadata row: Integer -1 out of range at index 2");
}

// Rows read with only the names' map filled leave the other maps to fill_file_maps, which makes
// them as the full read would; when a row cannot be held every map is filled at once, with the
// rows before it as well as after.
TEST_F(ProjectStore, FileMapsLeftToTheHeldRowsComeOutAsTheFullReadMakesThem) {
  save(test::sample_project("p1"));
  sql("p1",
      "INSERT INTO file_metadata (project_id, file_path, checksum, file_size, modified_timestamp, text_extractable, "
      "output_filename, version_number) VALUES ('p1', 'a', 'ha', 1, 'ta', 1, 'da', 1), "
      "('p1', 'm', 'hm', 2, 'tm', 0, 'dm', 1), ('p1', 'z', 'hz', 3, NULL, NULL, 'dz', 1)");
  auto c = store::open_metadata_db("p1");
  ASSERT_TRUE(c.ok());
  // Taken before any row is spoiled. The record holds no version_number, so the same expected
  // value serves both passes.
  const model::ProjectMetadata full = load("p1");
  // The order matters: the update of the second pass stays in the database. The bad row sits
  // between 'a' and 'z', so maps missing the rows on either side of it would be noticed.
  for (const bool bad_middle_row : {false, true}) {
    SCOPED_TRACE(bad_middle_row);
    if (bad_middle_row) sql("p1", "UPDATE file_metadata SET version_number = 3000000000 WHERE file_path = 'm'");
    auto project = load_project_without_file_rows(*c, "p1");
    ASSERT_TRUE(project.ok()) << project.error().text;
    auto rows = load_file_rows_into(*c, "p1", *project, FileMaps::names_only);
    ASSERT_TRUE(rows.ok()) << rows.error().text;
    EXPECT_EQ(project->output_filenames, full.output_filenames);
    // Two levels of result: the outer one reports a failed read, the inner optional is empty when
    // some row could not be held.
    ASSERT_EQ(rows->has_value(), !bad_middle_row);
    if (*rows) {
      // Shows that the work really was left over; without this check a read that filled every map
      // at once would pass too.
      EXPECT_TRUE(project->checksums.empty());
      fill_file_maps(*project, **rows);
    }
    EXPECT_EQ(*project, full);
  }
}

TEST_F(ProjectStore, CombinedOutputsComeInPartOrderAndUnknownCategoriesAreSkipped) {
  auto p = test::sample_project("p1");
  // Drops the sample's own outputs, so that only the rows inserted below are counted.
  p.combined_outputs_info.reset();
  save(p);
  sql("p1",
      "INSERT INTO combined_outputs (project_id, category, filename, character_count, part_number, total_parts) VALUES "
      "('p1', 'files', 'two.md', 2, 2, 3), ('p1', 'files', 'none.md', 0, NULL, NULL), ('p1', 'files', 'one.md', 1, 1, 3), "
      "('p1', 'images', 'x.md', 9, NULL, NULL), ('p1', 'cloud', 'c.md', 4, NULL, NULL)");
  const auto loaded = load("p1");
  ASSERT_TRUE(loaded.combined_outputs_info.has_value());
  const auto& info = *loaded.combined_outputs_info;
  ASSERT_EQ(info.files.size(), 3u);
  // Inserted as two, none, one, but loaded by part number, with the row that has no part number
  // first.
  EXPECT_EQ(info.files[0].filename, "none.md");
  EXPECT_EQ(info.files[1].filename, "one.md");
  EXPECT_EQ(info.files[2].filename, "two.md");
  EXPECT_EQ(info.files[2].total_parts, 3u);
  EXPECT_EQ(info.cloud.size(), 1u);
  EXPECT_TRUE(info.email.empty());
  EXPECT_TRUE(info.knowledge.empty());

  sql("p1", "DELETE FROM combined_outputs WHERE category != 'images'");
  // Rows of an unknown category alone do not make the value present.
  EXPECT_FALSE(load("p1").combined_outputs_info.has_value());
}

TEST_F(ProjectStore, ProjectWithoutDatabaseIsReadFromItsJsonFile) {
  auto p = test::sample_project("p1");
  test::write_file(project_dir("p1") / ".varnelith.json", json::to_indented(p));
  p.checksums = {{"a", "h"}};
  test::write_file(project_dir("p1") / ".varnelith.json", json::to_indented(p));
  EXPECT_EQ(load("p1"), p);
  EXPECT_EQ(load_project_record("p1").value(), model::summarize_project(p));
  // Reading through the fallback must not create a database; only a save migrates.
  EXPECT_FALSE(metadata_db_exists("p1"));

  // Saving it migrates it first, so the save's database holds the file rows of the JSON too.
  const std::string json_before = test::read_file(project_dir("p1") / ".varnelith.json");
  auto changed = p;
  changed.project_name = "renamed";
  // With the checksums emptied in the saved record, the entry expected below can only have come
  // from the JSON file.
  changed.checksums.clear();
  save(changed);
  EXPECT_TRUE(metadata_db_exists("p1"));
  auto expected = changed;
  expected.checksums = {{"a", "h"}};
  EXPECT_EQ(load("p1"), expected);
  // The migration moves the JSON aside, and the backup keeps its exact text.
  EXPECT_FALSE(fs::exists(project_dir("p1") / ".varnelith.json"));
  EXPECT_EQ(test::read_file(project_dir("p1") / ".varnelith.json.backup"), json_before);

  EXPECT_EQ(load_project_metadata("nobody").error().text, "Project metadata not found: nobody");
  EXPECT_EQ(load_project_record("nobody").error().text, "Project metadata not found: nobody");
}

TEST_F(ProjectStore, DatabaseWinsOverTheJsonFile) {
  const auto p = test::sample_project("p1");
  save(p);
  // Unparsable on purpose: if either load consulted this file, it could not return the stored
  // record.
  test::write_file(project_dir("p1") / ".varnelith.json", "not even JSON");
  EXPECT_EQ(load("p1"), p);
  EXPECT_TRUE(load_project_record("p1").ok());
}

TEST_F(ProjectStore, InvalidProjectIdIsRefused) {
  // The id becomes part of a directory path, so one with a separator or a parent step could lead
  // outside the project's folder.
  EXPECT_EQ(load_project_metadata("../x").error().text, "Invalid project id: ../x");
  EXPECT_EQ(save_project_metadata("a/b", test::sample_project("a/b")).error().text, "Invalid project id: a/b");
  // Refusal comes before any directory is made, for the save as well as the load.
  EXPECT_FALSE(fs::exists(app_dir()));
}

}  // namespace
}  // namespace vl::store
