// Sections, redaction map, anonymization rules, file versions and the section search.
#include "store/provenance.hpp"

#include <gtest/gtest.h>

#include "store/file_metadata.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/project_samples.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

// Tests the provenance store against real project databases: rows go in through the store's insert
// functions and come back through its list, export and search functions or through plain SQL.
// section() derives the hash and character range from its arguments, so index 2 covers 20 to 30.
// The fixture first saves projects p1 and p2, each with its own database. Its sql() helper plants
// values of the wrong type or size, and texts() reads a single value back. The section search
// looks through the project folders, so its tests also arrange folders and files.
SectionRecord section(const std::string& id, const std::string& file_id, std::int32_t index) {
  return {id, file_id, "author", "hash-" + id, index, index * 10, index * 10 + 10, 3, 1};
}

class Provenance : public test::AppDataTest {
 protected:
  void SetUp() override {
    test::AppDataTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a half-made
    // pair of projects.
    for (const char* id : {"p1", "p2"}) ASSERT_TRUE(save_project_metadata(id, test::sample_project(id)).ok());
  }
  void sql(const std::string& id, std::string_view statement) {
    auto c = open_metadata_db(id);
    ASSERT_TRUE(c->execute(statement).ok()) << statement << ": " << c->last_error();
  }
  // Gives the first column of the row as text, with <null> for SQL NULL. A failed query fails the
  // test and yields <error> instead of ending it. Counts are cast to TEXT in the queries because
  // the value is read with optional_text.
  std::string texts(const std::string& id, std::string_view query) {
    auto c = open_metadata_db(id);
    auto r = db::query_single_row(*c, query, {}, [](const db::Statement& s) { return s.optional_text(0); });
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? r->value_or("<null>") : "<error>";
  }
};

TEST_F(Provenance, SectionsAreListedByFileThenIndex) {
  // Stored in the reverse of the expected order, so a listing in insertion order would fail.
  ASSERT_TRUE(insert_sections("p1", {section("ctx_003", "f2", 0), section("ctx_002", "f1", 1),
                                      section("ctx_001", "f1", 0)}).ok());
  auto listed = list_sections("p1");
  ASSERT_TRUE(listed.ok()) << listed.error().text;
  std::vector<std::string> ids;
  for (const auto& s : *listed) ids.push_back(s.section_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ctx_001", "ctx_002", "ctx_003"}));
  EXPECT_EQ((*listed)[1], (SectionListEntry{"ctx_002", "f1", "author", 1, "hash-ctx_002", 3}));
  EXPECT_EQ(texts("p1", "SELECT CAST(COUNT(DISTINCT created_at) AS TEXT) FROM sections"), "1");  // one time per call

  // ctx_001 is already taken by file f1, and an id may occur only once in the database, whatever
  // its file. The list is not undone as a whole: three rows plus ctx_004 make four, so repeating
  // the same call would then collide on ctx_004.
  auto again = insert_sections("p1", {section("ctx_004", "f3", 0), section("ctx_001", "f3", 1)});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "Failed to insert section: UNIQUE constraint failed: sections.section_id");
  EXPECT_EQ(texts("p1", "SELECT CAST(COUNT(*) AS TEXT) FROM sections"), "4");  // the row before the failure stays

  // SQLite integers hold 64 bits, but the field is read as 32 bits with a maximum of 2147483647.
  // The listing reports the value instead of cutting it down; index 5 counts the selected columns
  // from zero.
  sql("p1", "UPDATE sections SET token_estimate = 3000000000 WHERE section_id = 'ctx_004'");
  EXPECT_EQ(list_sections("p1").error().text, "Failed to read section row: Integer 3000000000 out of range at index 5");
}

// The sections come in SQLite's own order for "ORDER BY file_id, section_index" whatever order
// they were stored in: file ids byte by byte, negative indexes, another project's sections between
// them, and sections equal in file and index (many, so that a sort would not keep their order).
TEST_F(Provenance, SectionsComeInTheOrderSQLiteGivesThem) {
  struct Case {
    const char* name;
    std::vector<SectionRecord> stored;
  };
  // The t ids count down while they are stored, so id order and storage order disagree. All t rows
  // have index 0, and some u rows join them: i = 1 stores both t96 and u1 in f1 at index 0.
  std::vector<SectionRecord> ties;
  for (int i = 0; i < 40; ++i) {
    ties.push_back(section("t" + std::to_string(97 - i), i % 2 ? "f1" : "f0", 0));
    ties.push_back(section("u" + std::to_string(i), "f" + std::to_string(i % 7), i % 3 - 1));
  }
  // In the second case the byte order is Z, f, f0, z and then the two-byte UTF-8 letter. Within z
  // the indexes run -1, 1, 2, so the ids come out as d, e, f, c, g, a, b.
  const Case cases[] = {
      {"in order", {section("a", "f1", 0), section("b", "f1", 1), section("c", "f2", 0)}},
      {"out of order",
       {section("a", "z", 2), section("b", "\xc3\xa9", 0), section("c", "z", -1), section("d", "Z", 0),
        section("e", "f", 0), section("f", "f0", 0), section("g", "z", 1)}},
      {"equal in file and index", ties},
  };
  for (const Case& c : cases) {
    // The cases reuse ids such as a and b, which would break the unique key if the earlier rows
    // stayed.
    sql("p1", "DELETE FROM sections");
    // The deletion above touches only p1's database, so the case name keeps these p2 ids distinct
    // from one case to the next.
    ASSERT_TRUE(insert_sections("p2", {section("other-" + std::string(c.name), "f1", 0)}).ok());
    for (const SectionRecord& r : c.stored) ASSERT_TRUE(insert_sections("p1", {r}).ok()) << c.name;
    auto listed = list_sections("p1");
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    std::string ids;
    for (const auto& s : *listed) ids += (ids.empty() ? "" : ",") + s.section_id;
    // The expected order is asked of SQLite itself. SQL leaves the order of equal keys open, so a
    // list written out by hand could not state it for the ties.
    EXPECT_EQ(ids, texts("p1", "SELECT group_concat(section_id, ',') FROM (SELECT section_id FROM sections "
                               "WHERE project_id = 'p1' ORDER BY file_id, section_index)"))
        << c.name;
  }

  // Of two bad rows of a file, the one SQLite orders first says why the listing fails, not the one
  // first in the table or in either index.
  sql("p1", "DELETE FROM sections");
  ASSERT_TRUE(insert_sections("p1", {section("a-stored-first", "f", 1), section("b-stored-next", "f", 0)}).ok());
  sql("p1", "UPDATE sections SET token_estimate = 3000000000 WHERE section_id = 'a-stored-first'");
  // A blob stays a blob even in a TEXT column, so reading it as text fails. Index 0 puts this row
  // ahead of the other bad one, whose error is therefore not the one reported.
  sql("p1", "UPDATE sections SET section_hash = x'07' WHERE section_id = 'b-stored-next'");
  EXPECT_EQ(list_sections("p1").error().text,
            "Failed to read section row: Invalid column type Blob at index: 4, name: section_hash");
}

TEST_F(Provenance, DeletesRemoveOneFileOnly) {
  ASSERT_TRUE(insert_sections("p1", {section("a", "f1", 0), section("b", "f2", 0)}).ok());
  ASSERT_TRUE(insert_redaction_map_rows("p1", "f1", {}, {{"Ann", "[NAME]", "r1", 5}}).ok());
  ASSERT_TRUE(insert_redaction_map_rows("p1", "f2", {}, {{"Bob", "[NAME]", "r1", 5}}).ok());
  ASSERT_TRUE(delete_redaction_map_for_file("p1", "f1").ok());
  ASSERT_TRUE(delete_sections_for_file("p1", "f1").ok());
  // Deleting for a file that has no sections counts as success, so callers need not look first.
  ASSERT_TRUE(delete_sections_for_file("p1", "nothing-here").ok());
  // group_concat joins whatever rows are left, so a bare b proves that one row remains and which
  // one it is.
  EXPECT_EQ(texts("p1", "SELECT group_concat(section_id) FROM sections"), "b");
  EXPECT_EQ(texts("p1", "SELECT group_concat(original_value) FROM redaction_map"), "Bob");
}

TEST_F(Provenance, RedactionGoesToTheFirstSpanHoldingItsOffset) {
  // A span includes its start and excludes its end. Offset 9 lies in s1 and s3 and goes to s1,
  // which is listed first; 10 is past s1 and goes to s2; 25 falls in a gap, and 40 is the excluded
  // end of s4.
  const std::vector<SectionSpan> spans = {{"s1", 0, 10}, {"s2", 10, 20}, {"s3", 5, 15}, {"s4", 30, 40}};
  ASSERT_TRUE(insert_redaction_map_rows("p1", "f1", spans,
                                        {{"a", "A", "r", 9}, {"b", "B", "r", 10}, {"c", "C", "r", 25},
                                         {"d", "D", "r", 40}, {"e", "E", "r", 6}}).ok());
  // Without IFNULL the joined text would be NULL for an unplaced row, and group_concat would
  // silently leave that row out.
  EXPECT_EQ(texts("p1", "SELECT group_concat(original_value || '=' || IFNULL(section_id, 'none'), ',') FROM "
                        "(SELECT * FROM redaction_map ORDER BY original_value)"),
            "a=s1,b=s2,c=none,d=none,e=s1");
  // With no spans at all the redaction is still recorded, only without a section.
  ASSERT_TRUE(insert_redaction_map_rows("p1", "f2", {}, {{"z", "Z", "r", 0}}).ok());
  EXPECT_EQ(texts("p1", "SELECT IFNULL(section_id, 'none') FROM redaction_map WHERE file_id = 'f2'"), "none");
}

TEST_F(Provenance, EmptyListsDoNotCreateADatabase) {
  EXPECT_TRUE(insert_sections("p9", {}).ok());
  // Spans without redactions leave nothing to write, so this too must succeed without opening a
  // database for p9, which was never saved.
  EXPECT_TRUE(insert_redaction_map_rows("p9", "f", {{"s", 0, 1}}, {}).ok());
  EXPECT_FALSE(metadata_db_exists("p9"));
}

TEST_F(Provenance, AnonymizationRulesAreReadInRuleOrder) {
  EXPECT_EQ(get_anonymization_rules("p1").value(), std::vector<model::AnonymizationRule>{});
  // r2 is stored ahead of r1 to show that the reader sorts. The flag is true for the 7 as well,
  // not just for 1.
  sql("p1", "INSERT INTO anonymization_rules VALUES ('p1', 'r2', 'Bob', '[B]', 0, 'c'), "
            "('p1', 'r1', 'Ann', '[A]', 7, 'c')");
  EXPECT_EQ(get_anonymization_rules("p1").value(),
            (std::vector<model::AnonymizationRule>{{"p1", "r1", "Ann", "[A]", true}, {"p1", "r2", "Bob", "[B]", false}}));
  // SQLite keeps text that is not a number as text even in an INTEGER column, so the bad value
  // reaches the reader, which rejects it instead of taking it for true or false.
  sql("p1", "UPDATE anonymization_rules SET reversible = 'yes' WHERE rule_id = 'r2'");
  EXPECT_EQ(get_anonymization_rules("p1").error().text,
            "Failed to read anonymization_rule row: Invalid column type Text at index: 4, name: reversible");
}

TEST_F(Provenance, RedactionMapExportsSortedMembersInFileAndOffsetOrder) {
  EXPECT_EQ(export_redaction_map("p1").value(), "[]");
  // Files and offsets both go in backwards: f2 before f1, and 50 before 7. Both offsets lie in s1,
  // which runs from 0 to 100, while the f1 row below gets a null section.
  ASSERT_TRUE(insert_redaction_map_rows("p1", "f2", {{"s1", 0, 100}}, {{"Ann", "[A]", "r1", 50}, {"Bob", "[B]", "r1", 7}}).ok());
  ASSERT_TRUE(insert_redaction_map_rows("p1", "f1", {}, {{"Cy", "[C]", "r2", 3}}).ok());
  // The insert sets the creation time itself, so it is overwritten with a fixed value before the
  // whole text is compared.
  sql("p1", "UPDATE redaction_map SET created_at = 't'");
  EXPECT_EQ(export_redaction_map("p1").value(),
            "[\n"
            "  {\n    \"created_at\": \"t\",\n    \"file_id\": \"f1\",\n    \"offset\": 3,\n"
            "    \"original_value\": \"Cy\",\n    \"replacement_value\": \"[C]\",\n    \"rule_id\": \"r2\",\n"
            "    \"section_id\": null\n  },\n"
            "  {\n    \"created_at\": \"t\",\n    \"file_id\": \"f2\",\n    \"offset\": 7,\n"
            "    \"original_value\": \"Bob\",\n    \"replacement_value\": \"[B]\",\n    \"rule_id\": \"r1\",\n"
            "    \"section_id\": \"s1\"\n  },\n"
            "  {\n    \"created_at\": \"t\",\n    \"file_id\": \"f2\",\n    \"offset\": 50,\n"
            "    \"original_value\": \"Ann\",\n    \"replacement_value\": \"[A]\",\n    \"rule_id\": \"r1\",\n"
            "    \"section_id\": \"s1\"\n  }\n"
            "]");
  // One offset beyond 32 bits fails the whole export, not just its own row.
  sql("p1", "UPDATE redaction_map SET offset = 5000000000 WHERE original_value = 'Cy'");
  EXPECT_EQ(export_redaction_map("p1").error().text, "Integer 5000000000 out of range at index 5");
}

TEST_F(Provenance, VersionMetadataListsNullFileIdsFirst) {
  FileMetadataRow with_id;
  with_id.file_id = "f1";
  with_id.version_number = 4;
  with_id.checksum = "h";
  // An unset version is stored and exported as null, whereas the section search answers 1 for such
  // a row. SQLite sorts nulls first in ascending order, so b comes ahead of a.
  ASSERT_TRUE(upsert_file_metadata_batch("p1", {{"a", with_id}, {"b", FileMetadataRow{}}}).ok());
  EXPECT_EQ(export_version_metadata("p1").value(),
            "[\n"
            "  {\n    \"checksum\": null,\n    \"file_id\": null,\n    \"version_number\": null,\n"
            "    \"version_timestamp\": null\n  },\n"
            "  {\n    \"checksum\": \"h\",\n    \"file_id\": \"f1\",\n    \"version_number\": 4,\n"
            "    \"version_timestamp\": null\n  }\n"
            "]");
}

TEST_F(Provenance, SectionSearchAnswersFromTheFirstProjectThatHoldsIt) {
  EXPECT_EQ(query_section_provenance("ctx_001").error().text, "Section not found: ctx_001");
  // p2 gets the section first, yet p1 must answer, so the order of storing does not decide. The
  // same id can exist twice because it is unique only within one project's database.
  ASSERT_TRUE(insert_sections("p2", {section("ctx_001", "f2", 0)}).ok());
  ASSERT_TRUE(insert_sections("p1", {section("ctx_001", "f1", 0)}).ok());
  FileMetadataRow p1_file;
  p1_file.file_id = "f1";
  p1_file.checksum = "sum";
  p1_file.version_timestamp = "when";
  p1_file.version_number = 3;
  ASSERT_TRUE(upsert_file_metadata_batch("p1", {{"a", p1_file}}).ok());
  FileMetadataRow p2_file;
  p2_file.file_id = "f2";
  ASSERT_TRUE(upsert_file_metadata_batch("p2", {{"b", p2_file}}).ok());

  auto found = query_section_provenance("ctx_001");
  ASSERT_TRUE(found.ok()) << found.error().text;
  // The version, checksum and time come from the file row, hence 3; the author and the section
  // hash come from the section.
  EXPECT_EQ(*found, (model::FileVersionRecord{"p1", "f1", "author", 3, "sum", "hash-ctx_001", "when"}));

  // Only p2 holds this one; its file row has no version: 1, and no checksum or time.
  ASSERT_TRUE(insert_sections("p2", {section("ctx_009", "f2", 1)}).ok());
  EXPECT_EQ(query_section_provenance("ctx_009").value(),
            (model::FileVersionRecord{"p2", "f2", "author", 1, std::nullopt, "hash-ctx_009", std::nullopt}));
}

TEST_F(Provenance, SectionSearchSkipsFoldersWithoutDatabaseAndStopsOnAMissingFileRow) {
  test::write_file(project_dir("a-json-only") / ".varnelith.json", "{}");
  fs::create_directories(project_dir("an-empty-folder"));
  // The section exists but its file has no metadata row. That ends the search with an error,
  // unlike a row without a version, which still gives an answer.
  ASSERT_TRUE(insert_sections("p2", {section("ctx_005", "f-without-row", 0)}).ok());
  EXPECT_EQ(query_section_provenance("ctx_005").error().text,
            "Failed to query file_metadata for provenance: Query returned no rows");
  // Opening a missing SQLite database normally creates it, so a search that opened every folder
  // would leave new files behind.
  EXPECT_FALSE(fs::exists(project_dir("a-json-only") / "metadata.db"));
  EXPECT_FALSE(fs::exists(project_dir("an-empty-folder") / "metadata.db"));
}

TEST_F(Provenance, SectionSearchPassesOverDamagedDatabasesOddNamesAndPlainFiles) {
  ASSERT_TRUE(insert_sections("p2", {section("ctx_007", "f2", 0)}).ok());
  // Without this row the search would find the section and still fail, as the test above shows.
  FileMetadataRow file;
  file.file_id = "f2";
  ASSERT_TRUE(upsert_file_metadata_batch("p2", {{"b", file}}).ok());
  // All three sort before "p2".
  const std::string damaged(4096, 'x');
  test::write_file(project_dir("a-damaged") / "metadata.db", damaged);
  test::write_file(project_dir("a-plain-file"), "not a folder");
  // The byte FF never occurs in valid UTF-8, so this folder name has no proper text form. The
  // search has to pass over it and carry on to p2.
  const fs::path odd_name = project_dir("p1").parent_path() / "a-\xFF-name";
  fs::create_directories(odd_name);
  test::write_file(odd_name / "metadata.db", "junk");

  auto found = query_section_provenance("ctx_007");
  ASSERT_TRUE(found.ok()) << found.error().text;
  EXPECT_EQ(found->project_id, "p2");
  // The bytes must be unchanged: a search may skip a damaged database but not repair or replace
  // it.
  EXPECT_EQ(test::read_file(project_dir("a-damaged") / "metadata.db"), damaged);
}

}  // namespace
}  // namespace vl::store
