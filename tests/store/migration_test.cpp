// Moving .varnelith.json projects into their databases: what is copied, the outcomes that leave a
// project alone, all-or-nothing failures, and both modes of the command.
#include "store/migration.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/project_samples.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

// Runs the move of a project's JSON file into its database and judges it from outside, by the
// returned outcome, the names left in the project folder and the rows read back. The fixture's
// helpers write the JSON, start the move and query the database, so a test mostly sets up a folder
// and compares. Outcomes that leave a project alone come back as a successful call carrying an
// error text, while a failed move fails the call. The later tests start four moves at once and run
// the command over a whole projects folder and over one id.
class Migration : public test::AppDataTest {
 protected:
  // The record as the project's .varnelith.json, with extra top-level keys.
  void write_legacy(const model::ProjectMetadata& p, std::initializer_list<std::pair<std::string_view, json::Value>> extra = {}) {
    // The record is serialised first and the extra keys go after it, so a test can add a top-level
    // key such as shortcuts without the record type having to carry it.
    json::Value v = json::to_value(p);
    for (const auto& [key, value] : extra) v.as_object().append(std::string(key), value);
    test::write_file(project_dir(p.project_id) / ".varnelith.json", json::write_indented(v));
  }
  MigrationOutcome migrate(const std::string& id) {
    // A failed call is noted as a test failure and answered with a default outcome, so the
    // caller's checks go on without reading a missing value. Tests that expect the call to fail
    // use migrate_project_json_to_sqlite directly.
    auto r = migrate_project_json_to_sqlite(id);
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? *r : MigrationOutcome{};
  }
  // Takes the first column of each row, in the order the query gives. An SQL NULL becomes the text
  // <null>, so it can't pass for an empty string.
  std::vector<std::string> column(const std::string& id, std::string_view sql) {
    auto c = open_metadata_db(id);
    EXPECT_TRUE(c.ok()) << c.error().text;
    auto statement = c->prepare(sql);
    EXPECT_TRUE(statement.ok()) << statement.error().text;
    std::vector<std::string> out;
    while (statement->step().value()) out.push_back(statement->optional_text(0).value().value_or("<null>"));
    return out;
  }
  // Every name in the project folder, to see that a failed run leaves nothing behind.
  std::set<std::string> files_of(const std::string& id) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(project_dir(id))) names.insert(e.path().filename().string());
    return names;
  }
  // The maps overlap only in part on purpose: b.txt has a checksum but no size, and the cloud file
  // has neither size nor time, so rows with absent values are covered too.
  static model::ProjectMetadata full_record(const std::string& id) {
    auto p = test::sample_project(id);
    p.checksums = {{"/d/a.txt", "ha"}, {"/d/b.txt", "hb"}, {"cloud://google/acc/f1", "hc"}};
    p.file_sizes = {{"/d/a.txt", 10}, {"/d/only-size.txt", 5}};
    p.file_modified_timestamps = {{"/d/b.txt", "2024-01-01T00:00:00+00:00"}};
    p.text_extractable = {{"/d/a.txt", true}, {"/d/b.txt", false}};
    p.output_filenames = {{"cloud://google/acc/f1", "f1.md"}};
    model::CombinedOutputsInfo outputs;
    outputs.files = {{"files.md", 100, std::nullopt, std::nullopt}};
    outputs.knowledge = {{"knowledge_part1.md", 7, 1, 2}, {"knowledge_part2.md", 8, 2, 2}};
    p.combined_outputs_info = outputs;
    return p;
  }
};

TEST_F(Migration, CopiesEveryFieldAndMovesTheJsonAside) {
  const auto p = full_record("p1");
  write_legacy(p);
  // Read before the run because the run moves this file away. Comparing the text with the backup
  // later shows that the content was kept as it was.
  const std::string json_before = test::read_file(project_dir("p1") / ".varnelith.json");
  const auto outcome = migrate("p1");
  EXPECT_TRUE(outcome.success);
  // Three checksum entries make three file rows, and one files output plus two knowledge outputs
  // make three outputs. The two labels come from the sample project.
  EXPECT_EQ(outcome.files_migrated, 3u);
  EXPECT_EQ(outcome.labels_migrated, 2u);
  EXPECT_EQ(outcome.outputs_migrated, 3u);
  EXPECT_FALSE(outcome.error.has_value());
  // Comparing the whole set also rules out leftovers such as a temporary database or SQLite's side
  // files.
  EXPECT_EQ(files_of("p1"), (std::set<std::string>{"metadata.db", ".varnelith.json.backup"}));
  EXPECT_EQ(test::read_file(project_dir("p1") / ".varnelith.json.backup"), json_before);

  // Exclusions, root, types, status, the Markdown flag and the export baseline all survive; a
  // file known only to another map than the checksums is not a file row.
  auto expected = p;
  expected.file_sizes.erase("/d/only-size.txt");
  EXPECT_EQ(load_project_metadata("p1").value(), expected);
  // Ordering by rowid shows the order of insertion, files before knowledge.
  EXPECT_EQ(column("p1", "SELECT category FROM combined_outputs ORDER BY rowid"),
            (std::vector<std::string>{"files", "knowledge", "knowledge"}));
  EXPECT_EQ(column("p1", "SELECT shortcuts_json FROM projects"), std::vector<std::string>{"[]"});
}

TEST_F(Migration, ShortcutsValueIsCopiedAsItStands) {
  struct Case {
    const char* id;
    // An empty optional means the key is not written at all, which differs from a JSON null
    // written under the key.
    std::optional<json::Value> shortcuts;
    const char* stored;
  };
  // A missing key is stored as an empty list and an explicit null as null. The odd case holds an
  // object where a list is usual and is stored too, so the value's shape does not decide whether
  // it is copied.
  const Case cases[] = {
      {"none", std::nullopt, "[]"},
      {"null", json::Value(), "null"},
      {"list", json::Value::array({json::Value::object({{"id", "s"}, {"path", "C:\\x\\"}, {"type", "local"}})}),
       R"([{"id":"s","path":"C:\\x\\","type":"local"}])"},
      {"odd", json::Value::object({{"a", 1}}), R"({"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto p = test::sample_project(c.id);
    if (c.shortcuts) write_legacy(p, {{"shortcuts", *c.shortcuts}});
    else write_legacy(p);
    EXPECT_TRUE(migrate(c.id).success);
    EXPECT_EQ(column(c.id, "SELECT shortcuts_json FROM projects"), std::vector<std::string>{c.stored});
  }
}

TEST_F(Migration, ProjectsThatNeedNoMigrationAreLeftAlone) {
  const auto none = migrate("nobody");
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.error, "JSON metadata file not found");
  // Asking about an unknown project must not create its folder as a side effect.
  EXPECT_FALSE(fs::exists(project_dir("nobody")));

  ASSERT_TRUE(save_project_metadata("both", test::sample_project("both")).ok());
  // The text is broken on purpose: if the run parsed the JSON before noticing the database, it
  // would fail here instead of answering that the project is already migrated.
  test::write_file(project_dir("both") / ".varnelith.json", "{not even read");
  const auto both = migrate("both");
  // Success and an error text are set together here, so the text alone does not mean failure.
  EXPECT_TRUE(both.success);
  EXPECT_EQ(both.error, "Database already exists (already migrated)");
  EXPECT_EQ(both.files_migrated + both.labels_migrated + both.outputs_migrated, 0u);
  EXPECT_EQ(test::read_file(project_dir("both") / ".varnelith.json"), "{not even read");

  write_legacy(test::sample_project("done"));
  EXPECT_TRUE(migrate("done").success);
  // Now the database exists and the JSON is gone, so both reasons to stop apply. The answer shows
  // that the missing JSON is reported first.
  EXPECT_EQ(migrate("done").error, "JSON metadata file not found");  // the JSON is now the backup
}

TEST_F(Migration, AnyFailureLeavesNoDatabaseAndTheJsonReadable) {
  struct Case {
    const char* id;
    model::ProjectMetadata record;
    const char* prefix;
  };
  auto duplicate = test::sample_project("dup");
  // Two outputs share the name k.md, which the insert refuses. The optional is dereferenced
  // unchecked, so this relies on the sample project having outputs.
  duplicate.combined_outputs_info->knowledge = {{"k.md", 1, 1, 2}, {"k.md", 2, 2, 2}};
  auto huge = test::sample_project("huge");
  huge.checksums = {{"/big", "h"}};
  // 2^63 is 9223372036854775808, one more than the largest integer SQLite can store, so the size
  // cannot be written to a row.
  huge.file_sizes = {{"/big", std::uint64_t{1} << 63}};
  const Case cases[] = {
      {"dup", duplicate, "Failed to insert combined_output: "},
      {"huge", huge, "Failed to insert file_metadata for /big: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    write_legacy(c.record);
    const std::string json_before = test::read_file(project_dir(c.id) / ".varnelith.json");
    auto r = migrate_project_json_to_sqlite(c.id);
    ASSERT_FALSE(r.ok());
    // Finding the prefix at position 0 means the text starts with it. The remainder is left open
    // and printed on failure.
    EXPECT_EQ(r.error().text.rfind(c.prefix, 0), 0u) << r.error().text;
    EXPECT_EQ(files_of(c.id), std::set<std::string>{".varnelith.json"});
    EXPECT_EQ(test::read_file(project_dir(c.id) / ".varnelith.json"), json_before);
    // With no database in the folder, the load falls back to the JSON, so the project stays usable
    // after the failed move.
    EXPECT_EQ(load_project_metadata(c.id).value(), c.record);
  }
}

TEST_F(Migration, UnreadableJsonFailsTheRunWithTheReadersText) {
  test::write_file(project_dir("p1") / ".varnelith.json", R"({"project_id":"p1"})");
  auto r = migrate_project_json_to_sqlite("p1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("Failed to parse metadata JSON: missing field `project_name`", 0), 0u)
      << r.error().text;
  EXPECT_EQ(files_of("p1"), std::set<std::string>{".varnelith.json"});
}

TEST_F(Migration, ConcurrentRunsMigrateOnce) {
  write_legacy(full_record("p1"));
  constexpr int runs = 4;
  // Each slot starts as a failure, so a thread that stored nothing would be caught below. The
  // vector has its full size before the threads start, so they write to separate elements without
  // a lock.
  std::vector<Result<MigrationOutcome>> outcomes(runs, fail_text("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < runs; ++i) {
    // The index is captured by value because the loop changes it while threads are running.
    threads.emplace_back([&, i] { outcomes[i] = migrate_project_json_to_sqlite("p1"); });
  }
  for (auto& t : threads) t.join();
  // The others find the database there already, or the JSON file already moved aside.
  int migrated = 0;
  for (const auto& o : outcomes) {
    ASSERT_TRUE(o.ok()) << o.error().text;
    // An outcome without an error text is the run that did the work, and exactly one of the four
    // may be that.
    if (!o->error) ++migrated;
    else EXPECT_TRUE(*o->error == already_migrated_text || *o->error == json_not_found_text) << *o->error;
  }
  EXPECT_EQ(migrated, 1);
  EXPECT_EQ(column("p1", "SELECT project_id FROM projects"), std::vector<std::string>{"p1"});
  EXPECT_EQ(column("p1", "SELECT file_path FROM file_metadata ORDER BY file_path").size(), 3u);
  EXPECT_EQ(files_of("p1"), (std::set<std::string>{"metadata.db", ".varnelith.json.backup"}));
}

TEST_F(Migration, AllProjectsModeAnswersOneResultPerProjectFolder) {
  auto results = migrate_json_projects(std::nullopt);
  ASSERT_TRUE(results.ok());
  EXPECT_TRUE(results->empty());

  write_legacy(test::sample_project("legacy"));
  ASSERT_TRUE(save_project_metadata("db", test::sample_project("db")).ok());
  fs::create_directories(project_dir("empty"));
  auto duplicate = test::sample_project("dup");
  duplicate.combined_outputs_info->files = {{"f.md", 1, 1, 2}, {"f.md", 2, 2, 2}};
  write_legacy(duplicate);
  test::write_file(app_dir() / "projects" / "stray.txt", "x");
  // The byte 0xFF cannot occur in valid UTF-8. This folder gets no result, nor does the stray
  // file, which leaves legacy, db, empty and dup as the four.
  fs::create_directories(app_dir() / "projects" / "bad\xff");

  results = migrate_json_projects(std::nullopt);
  ASSERT_TRUE(results.ok()) << results.error().text;
  std::map<std::string, model::MigrationResult> by_id;
  for (const auto& r : *results) by_id[r.project_id] = r;
  EXPECT_EQ(results->size(), 4u);
  // As many distinct ids as results means no project was answered twice. This is checked before
  // the lookups below, which would add an entry for an absent id.
  EXPECT_EQ(by_id.size(), 4u);
  EXPECT_TRUE(by_id["legacy"].success);
  EXPECT_EQ(by_id["legacy"].labels_migrated, 2u);
  EXPECT_FALSE(by_id["db"].success);  // its JSON file, if it ever had one, was moved aside
  EXPECT_EQ(by_id["db"].error, "JSON metadata file not found");
  EXPECT_FALSE(by_id["empty"].success);
  EXPECT_EQ(by_id["empty"].error, "JSON metadata file not found");
  // In this mode a failed project becomes an entry in the list and the call itself still succeeds.
  EXPECT_FALSE(by_id["dup"].success);
  EXPECT_EQ(by_id["dup"].error->rfind("Failed to insert combined_output: ", 0), 0u);
  EXPECT_EQ(by_id["dup"].files_migrated, 0u);

  // One project by id: its failure fails the call.
  auto single = migrate_json_projects("dup");
  ASSERT_FALSE(single.ok());
  // The first failure left the project as it was, so a second attempt meets the same duplicate and
  // gives the same text.
  EXPECT_EQ(single.error().text, *by_id["dup"].error);
  EXPECT_EQ(migrate_json_projects("../x").error().text, "Invalid project id: ../x");
}

}  // namespace
}  // namespace vl::store
