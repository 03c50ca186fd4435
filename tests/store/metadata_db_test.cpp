// Opening a project database: a fresh file at schema 17, the upgrades of older files with their
// rows kept, the refusals, and the guards around the project folder.
#include "store/metadata_db.hpp"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "store/file_ids.hpp"
#include "store/metadata_schema.hpp"
#include "store/schema_fixtures.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

// Reads the first column of a query's single row. On failure it records the error along with the
// SQL and returns -1, so the calling test goes on and its comparison usually fails as well.
std::int64_t int_of(db::Connection& c, std::string_view sql, std::initializer_list<db::Param> params = {}) {
  auto r = db::query_single_row(c, sql, params, [](const db::Statement& s) { return s.int64(0); });
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error().text;
  return r.ok() ? *r : -1;
}

// SQL NULL comes back as nullopt, and so does a failed query, but the failure is also recorded as
// a test failure.
std::optional<std::string> text_of(db::Connection& c, std::string_view sql, std::initializer_list<db::Param> params = {}) {
  auto r = db::query_single_row(c, sql, params, [](const db::Statement& s) { return s.optional_text(0); });
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error().text;
  return r.ok() ? *r : std::nullopt;
}

// Collects the first column of all rows in the order of the query; step() yields false once the
// rows are used up.
std::vector<std::string> texts_of(db::Connection& c, std::string_view sql) {
  auto statement = c.prepare(sql);
  EXPECT_TRUE(statement.ok()) << statement.error().text;
  std::vector<std::string> out;
  while (statement->step().value()) out.push_back(statement->text(0).value());
  return out;
}

std::set<std::string> names_of(db::Connection& c, std::string_view type) {
  // Names starting with sqlite_ belong to SQLite itself, such as the automatic indexes behind
  // primary keys. They are left out so that the sets hold just what the schema creates by name.
  auto statement = c.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(statement->bind({type}).ok());
  std::set<std::string> out;
  while (statement->step().value()) out.insert(statement->text(0).value());
  return out;
}

std::vector<std::string> columns_of(db::Connection& c, const std::string& table) {
  // Sorting by cid gives the columns in table order, which the tests rely on for their checks by
  // position. The table name becomes part of the SQL text, so it has to be a plain name such as
  // the tests pass.
  return texts_of(c, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Compared as whole sets, so a table left over from an upgrade fails a test just as a missing one
// does. A change to the schema has to be repeated here and in the index list.
const std::set<std::string> tables_17 = {
    "projects", "file_metadata", "authors", "sections", "anonymization_rules", "redaction_map",
    "custom_labels", "combined_outputs", "schema_version", "online_sources", "calibre_library_state",
    "calibre_books", "epub_library_state", "epub_books", "epub_overrides"};
const std::set<std::string> indexes_17 = {
    "idx_sections_project_file", "idx_sections_project_section", "idx_redaction_map_project_file",
    "idx_redaction_map_project_section", "idx_file_metadata_project", "idx_file_metadata_path",
    "idx_file_metadata_project_file_id", "idx_online_sources_project", "idx_calibre_books_project",
    "idx_epub_books_project", "idx_epub_overrides_project"};

class MetadataDb : public test::AppDataTest {
 protected:
  fs::path db_file(const std::string& id) const { return project_dir(id) / "metadata.db"; }

  // A database written directly, without the store's open: fixtures of older versions.
  db::Connection raw(const std::string& id) {
    // SQLite creates a missing database file but not its folder. Tests also use this connection
    // after a refused open, to look at the file without starting another upgrade.
    fs::create_directories(project_dir(id));
    auto c = db::Connection::open(db_file(id), db::OpenMode::read_write_create);
    EXPECT_TRUE(c.ok()) << c.error().text;
    return std::move(c).value();
  }
  void run(db::Connection& c, const std::vector<std::string>& statements) {
    for (const auto& sql : statements) ASSERT_TRUE(c.execute(sql).ok()) << sql << ": " << c.last_error();
  }
  // The connection is local, so it is closed on return and the store later opens a file that
  // nobody else holds. The tables have to come first, as the rows are inserted into them.
  void make_fixture(const std::string& id, int version, const std::vector<std::string>& rows) {
    auto c = raw(id);
    run(c, test::schema_ddl(version));
    run(c, rows);
  }
  db::Connection open(const std::string& id) {
    auto c = open_metadata_db(id);
    EXPECT_TRUE(c.ok()) << c.error().text;
    return std::move(c).value();
  }
  // A successful open gives "<ok>", so a test that expects an error shows a clear mismatch instead
  // of reading an error that is not there.
  std::string open_error(const std::string& id) {
    auto c = open_metadata_db(id);
    return c.ok() ? "<ok>" : c.error().text;
  }
  std::string schema_sql(db::Connection& c) {
    std::string all;
    // Automatic indexes have NULL in the sql column, and joining NULL to a text gives NULL. IFNULL
    // keeps such entries in the dump.
    for (const auto& s : texts_of(c, "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name")) all += s + "\n";
    return all;
  }
};

TEST_F(MetadataDb, FreshDatabaseIsAtVersion17WithWalAndForeignKeys) {
  EXPECT_FALSE(metadata_db_exists("p1"));
  auto c = open("p1");
  EXPECT_TRUE(metadata_db_exists("p1"));
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
  // The version table must hold a single row, since the version is read as one value.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM schema_version"), 1);
  EXPECT_EQ(text_of(c, "PRAGMA journal_mode"), "wal");
  // SQLite keeps this setting per connection and not in the file, so the store has to switch it on
  // at each open. WAL mode, in contrast, is stored in the file.
  EXPECT_EQ(int_of(c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(int_of(c, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(names_of(c, "table"), tables_17);
  EXPECT_EQ(names_of(c, "index"), indexes_17);
  EXPECT_EQ(columns_of(c, "projects"),
            (std::vector<std::string>{"project_id", "project_name", "project_source_type", "project_root_path",
                                      "project_root_type", "project_status", "internal_folder_name", "created_at",
                                      "updated_at", "selected_paths_json", "custom_instructions", "engine_version",
                                      "last_processed_at", "varnelith_status", "last_output_path",
                                      "last_synced_paths_json", "anonymization_enabled", "export_with_provenance",
                                      "excluded_paths_json", "shortcuts_json", "last_export_at",
                                      "last_export_snapshot_json", "convert_markdown_sources"}));
  EXPECT_EQ(columns_of(c, "file_metadata"),
            (std::vector<std::string>{"project_id", "file_path", "file_id", "author_id", "checksum", "file_size",
                                      "modified_timestamp", "text_extractable", "output_filename", "version_number",
                                      "previous_checksum", "version_timestamp", "source_uri"}));
  // In a fresh table file_version is the tenth column, while in a file upgraded from version 1 it
  // is the last one. Column positions therefore depend on a file's history, and names do not.
  EXPECT_EQ(columns_of(c, "sections").at(9), "file_version");
  EXPECT_EQ(columns_of(c, "online_sources").at(7), "og_author");
}

TEST_F(MetadataDb, FreshTablesCarryTheirDefaults) {
  auto c = open("p1");
  // Five columns are given; the eight read below are left to their defaults.
  ASSERT_TRUE(c.execute("INSERT INTO projects (project_id, project_name, internal_folder_name, created_at, updated_at) "
                        "VALUES ('p1', 'n', 'f', 'c', 'u')").ok());
  auto row = db::query_single_row(
      c, "SELECT project_source_type, project_root_type, project_status, engine_version, varnelith_status, "
         "anonymization_enabled, export_with_provenance, convert_markdown_sources FROM projects",
      {}, [](const db::Statement& s) -> Result<std::string> {
        std::string out;
        // The first five columns are read as text and the other three as integers, so a default of
        // the wrong type shows too, for instance an engine_version of 1.0 stored as a number. A
        // space follows each value, which explains the one at the end of the expected text.
        for (int i = 0; i < 5; ++i) { VL_TRY(auto t, s.text(i)); out += t + " "; }
        for (int i = 5; i < 8; ++i) { VL_TRY(auto n, s.int64(i)); out += std::to_string(n) + " "; }
        return out;
      });
  EXPECT_EQ(row.value(), "local folder default 1.0 not_started 0 0 1 ");
}

TEST_F(MetadataDb, ForeignKeysCascadeFromTheProjectRow) {
  auto c = open("p1");
  // There is no projects row yet, so the label has no parent and is refused. Both this refusal and
  // the cascade below depend on foreign keys being switched on for the connection.
  auto orphan = c.execute("INSERT INTO custom_labels (project_id, label_key, label_value) VALUES ('p1', 'k', 'v')");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().text, "FOREIGN KEY constraint failed");
  ASSERT_TRUE(c.execute("INSERT INTO projects (project_id, project_name, internal_folder_name, created_at, updated_at) "
                        "VALUES ('p1', 'n', 'f', 'c', 'u')").ok());
  ASSERT_TRUE(c.execute("INSERT INTO custom_labels (project_id, label_key, label_value) VALUES ('p1', 'k', 'v')").ok());
  ASSERT_TRUE(c.execute("DELETE FROM projects").ok());
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM custom_labels"), 0);
}

TEST_F(MetadataDb, SecondOpenChangesNothing) {
  std::string before;
  {
    // The first connection is closed at the end of this block. SQLite moves the WAL into the main
    // file when the last connection closes, so the modification time has to be taken after that.
    auto c = open("p1");
    before = schema_sql(c);
  }
  const auto mtime = fs::last_write_time(db_file("p1"));
  auto c = open("p1");
  EXPECT_EQ(schema_sql(c), before);
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
  // An open that ran the schema statements or wrote the version again could still leave the same
  // schema; the unchanged time is a further sign that nothing was written to the main file.
  EXPECT_EQ(fs::last_write_time(db_file("p1")), mtime);
}

TEST_F(MetadataDb, NewerAndOlderVersionsAreRefusedAndLeftAlone) {
  struct Case { int version; std::string error; };
  // 18 is one above the supported version. 0 and -3 lie below 1, the oldest version that is
  // upgraded, so there is no step to start from.
  const Case cases[] = {
      {18, "Database schema version 18 is newer than supported 17"},
      {0, "Database schema version is too old and needs migration"},
      {-3, "Database schema version is too old and needs migration"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.version);
    { auto c = open("p1"); ASSERT_TRUE(c.execute("UPDATE schema_version SET version = ?1", {k.version}).ok()); }
    EXPECT_EQ(open_error("p1"), k.error);
    // The direct connection shows the file as the refused open left it, with the odd version still
    // stored and the tables untouched.
    auto c = raw("p1");
    EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), k.version);
    EXPECT_EQ(names_of(c, "table"), tables_17);
    // The version goes back to 17 because the next round begins with a normal open, which would
    // otherwise be refused.
    ASSERT_TRUE(c.execute("UPDATE schema_version SET version = 17").ok());
  }
}

TEST_F(MetadataDb, SchemaVersionTableWithoutRowFailsEveryOpen) {
  { auto c = raw("p1"); ASSERT_TRUE(c.execute("CREATE TABLE schema_version (version INTEGER PRIMARY KEY)").ok()); }
  // The second round shows that the failed open did not leave a version row behind that would let
  // the next one pass.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(open_error("p1"), "Failed to read schema version: Query returned no rows");
  }
}

TEST_F(MetadataDb, UnreadableVersionIsAnErrorNotAFreshDatabase) {
  { auto c = raw("p1"); ASSERT_TRUE(c.execute("CREATE TABLE schema_version (version)").ok());
    ASSERT_TRUE(c.execute("INSERT INTO schema_version VALUES ('seventeen')").ok()); }
  // The column has no declared type, so SQLite keeps the text as it is and reading it as an
  // integer fails.
  EXPECT_EQ(open_error("p1"),
            "Failed to read schema version: Invalid column type Text at index: 0, name: version");
  auto c = raw("p1");
  // A version that cannot be read must not be taken for a missing one: if it were, the tables of a
  // fresh database would have been created beside it.
  EXPECT_EQ(names_of(c, "table"), std::set<std::string>{"schema_version"});
}

TEST_F(MetadataDb, TablesWithoutVersionTableCountAsFreshAndAreKept) {
  { auto c = raw("p1"); ASSERT_TRUE(c.execute("CREATE TABLE projects (project_id TEXT PRIMARY KEY, odd TEXT)").ok()); }
  auto c = open("p1");
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
  // The tables are created only where their name is not taken, so the existing two-column projects
  // table keeps its shape while the others are added around it.
  EXPECT_EQ(columns_of(c, "projects"), (std::vector<std::string>{"project_id", "odd"}));
  EXPECT_EQ(names_of(c, "table"), tables_17);
}

TEST_F(MetadataDb, AJsonOnlyProjectIsNotHiddenByAnEmptyDatabase) {
  test::write_file(project_dir("p1") / ".varnelith.json", "{}");
  // This asks about metadata.db alone, so it is false for a project that so far consists of its
  // JSON file.
  EXPECT_FALSE(metadata_db_exists("p1"));
  // The file holds no readable record: its migration fails, and no database is left to hide it.
  EXPECT_EQ(open_error("p1").rfind("Failed to parse metadata JSON: missing field `project_id`", 0), 0u)
      << open_error("p1");
  EXPECT_FALSE(fs::exists(db_file("p1")));
  EXPECT_EQ(test::read_file(project_dir("p1") / ".varnelith.json"), "{}");

  // A readable one moves into the database as the open's first step.
  test::write_file(project_dir("p1") / ".varnelith.json",
                   R"({"project_id":"p1","project_name":"n","created_at":"c","updated_at":"u","selected_paths":[],)"
                   R"("custom_instructions":"","custom_labels":{},"engine_version":"1.0","internal_folder_name":"f",)"
                   R"("varnelith_status":"done"})");
  auto c = open("p1");
  EXPECT_TRUE(metadata_db_exists("p1"));
  EXPECT_EQ(text_of(c, "SELECT project_name FROM projects WHERE project_id = 'p1'"), "n");
  EXPECT_FALSE(fs::exists(project_dir("p1") / ".varnelith.json"));
  // The JSON file is renamed and not deleted, so its content stays at hand under a name the store
  // no longer reads as the project.
  EXPECT_TRUE(fs::exists(project_dir("p1") / ".varnelith.json.backup"));
  EXPECT_EQ(open_error("p1"), "<ok>");  // from now on the database is the project
}

TEST_F(MetadataDb, InvalidProjectIdTouchesNoFile) {
  // The id becomes part of a path, so ../escape would lead out of the projects folder. It is
  // checked before a path is used.
  EXPECT_EQ(open_error("../escape"), "Invalid project id: ../escape");
  EXPECT_EQ(open_error(""), "Invalid project id: ");
  EXPECT_FALSE(metadata_db_exists(".."));
  // Not even the application folder has been created, which shows that the refusal comes before
  // any work on the disk.
  EXPECT_FALSE(fs::exists(app_dir()));
  EXPECT_FALSE(fs::exists(app_dir() / "escape"));
}

TEST_F(MetadataDb, OpenFailuresNameTheirStep) {
  // The project folder's place is taken by a file.
  test::write_file(project_dir("blocked"), "x");
  // What follows the prefix is worded by the system and differs between platforms, so just the
  // start is compared.
  EXPECT_TRUE(open_error("blocked").starts_with("Failed to create project directory: ")) << open_error("blocked");
  // metadata.db is a folder.
  fs::create_directories(db_file("dir") );
  EXPECT_EQ(open_error("dir"), "Project database is damaged: metadata.db is a folder, not a file");
  // metadata.db is not a database: it is not opened, so nothing is written into it.
  test::write_file(db_file("junk"), std::string(4096, 'j'));
  EXPECT_EQ(open_error("junk"), "Project database is damaged: metadata.db is not an SQLite database");
  EXPECT_EQ(test::read_file(db_file("junk")), std::string(4096, 'j'));
}

// ---- Upgrades ----

TEST_F(MetadataDb, Version1UpgradesWithItsRowsKept) {
  // The rows use the column names of version 1, tresk_status and last_tresked_at, which the
  // upgrade renames. The four backslashes in the C++ text are two in the database, which is JSON
  // for one, so the selected path is C:\Docs.
  make_fixture("p1", 1, {
      "INSERT INTO projects (project_id, project_name, internal_folder_name, created_at, updated_at, "
      "selected_paths_json, custom_instructions, last_tresked_at, tresk_status, last_output_path) VALUES "
      "('p1', 'Old', '2023-01-02_0304', '2023-01-02T03:04:05+00:00', '2023-01-03T00:00:00+00:00', "
      "'[\"C:\\\\Docs\"]', 'be brief', '2023-01-04T00:00:00+00:00', 'complete', 'C:\\out')",
      "INSERT INTO file_metadata (project_id, file_path, checksum, file_size, text_extractable) VALUES "
      "('p1', 'a.txt', 'h1', 10, 1), ('p1', 'b.txt', NULL, 20, 0)",
      "INSERT INTO custom_labels VALUES ('p1', 'k', 'v')",
      "INSERT INTO combined_outputs VALUES ('p1', 'files', 'files.md', 100, 1, 1)",
  });
  auto c = open("p1");
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
  EXPECT_EQ(names_of(c, "table"), tables_17);
  EXPECT_EQ(names_of(c, "index"), indexes_17);

  EXPECT_EQ(text_of(c, "SELECT varnelith_status FROM projects"), "complete");
  EXPECT_EQ(text_of(c, "SELECT last_processed_at FROM projects"), "2023-01-04T00:00:00+00:00");
  EXPECT_EQ(text_of(c, "SELECT selected_paths_json FROM projects"), "[\"C:\\\\Docs\"]");
  // The three texts are joined without separators: local, folder and default. A NULL in any of
  // them would make the whole result NULL.
  EXPECT_EQ(text_of(c, "SELECT project_source_type || project_root_type || project_status FROM projects"),
            "localfolderdefault");
  EXPECT_EQ(int_of(c, "SELECT convert_markdown_sources FROM projects"), 1);
  // A sum of 0 means that both flags are 0, as a NULL in either would make the sum NULL and the
  // read fail.
  EXPECT_EQ(int_of(c, "SELECT anonymization_enabled + export_with_provenance FROM projects"), 0);

  // Version 1 had no source URI, so the upgrade fills it with the file's own path.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM file_metadata WHERE source_uri = file_path"), 2);
  // The upgrade must arrive at the same id as file_id_for_path does in the program, or a file
  // would be known by one id before and another after its next build.
  EXPECT_EQ(text_of(c, "SELECT file_id FROM file_metadata WHERE file_path = 'a.txt'"), file_id_for_path("p1", "a.txt"));
  EXPECT_EQ(text_of(c, "SELECT file_id FROM file_metadata WHERE file_path = 'b.txt'"), file_id_for_path("p1", "b.txt"));
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM file_metadata WHERE author_id = ?1", {default_author_id("p1")}), 2);
  // IS NULL yields 0 when a value is present: rows from before the column existed receive a
  // version number.
  EXPECT_EQ(int_of(c, "SELECT version_number IS NULL FROM file_metadata WHERE file_path = 'a.txt'"), 0);
  EXPECT_EQ(text_of(c, "SELECT name FROM authors WHERE author_id = ?1", {default_author_id("p1")}), "Unknown");
  EXPECT_EQ(text_of(c, "SELECT label_value FROM custom_labels"), "v");
  EXPECT_EQ(int_of(c, "SELECT character_count FROM combined_outputs"), 100);
  // Added columns stand at the end of their table.
  EXPECT_EQ(columns_of(c, "file_metadata").back(), "source_uri");
  EXPECT_EQ(columns_of(c, "projects").back(), "convert_markdown_sources");
  EXPECT_EQ(columns_of(c, "sections").back(), "file_version");
}

TEST_F(MetadataDb, Version5GivesEachProjectItsAuthorAndEachFileItsId) {
  // One file holds two projects here, although a folder normally stands for one. The upgrade has
  // to work through all projects rows and not just the one the database was opened for.
  make_fixture("p1", 5, {
      "INSERT INTO projects (project_id, project_name, internal_folder_name, created_at, updated_at) VALUES "
      "('p1', 'One', 'f1', 'c', 'u'), ('p2', 'Two', 'f2', 'c', 'u')",
      "INSERT INTO file_metadata (project_id, file_path, checksum) VALUES "
      "('p1', 'C:\\Docs\\a.txt', 'x'), ('p2', 'C:\\Docs\\a.txt', 'y'), ('p2', 'cloud://google/acc/f1', 'z')",
      "INSERT INTO online_sources (id, project_id, url, normalized_url, created_at, updated_at, og_author) VALUES "
      "('w1', 'p1', 'https://a.example/', 'https://a.example/', 'c', 'u', 'Ann')",
  });
  auto c = open("p1");
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM authors WHERE name = 'Unknown'"), 2);
  const auto created = text_of(c, "SELECT created_at FROM authors WHERE project_id = 'p1'");
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(created->ends_with("+00:00")) << *created;
  EXPECT_EQ(text_of(c, "SELECT created_at FROM authors WHERE project_id = 'p2'"), created);  // one time per step
  for (const auto& [project, path] : {std::pair{"p1", "C:\\Docs\\a.txt"}, std::pair{"p2", "C:\\Docs\\a.txt"},
                                      std::pair{"p2", "cloud://google/acc/f1"}}) {
    SCOPED_TRACE(std::string(project) + " " + path);
    // The expected ids are computed with the functions the program itself uses, so an upgraded row
    // and a newly written one agree.
    EXPECT_EQ(text_of(c, "SELECT file_id FROM file_metadata WHERE project_id = ?1 AND file_path = ?2", {project, path}),
              file_id_for_path(project, path));
    EXPECT_EQ(text_of(c, "SELECT author_id FROM file_metadata WHERE project_id = ?1 AND file_path = ?2", {project, path}),
              default_author_id(project));
  }
  EXPECT_EQ(text_of(c, "SELECT og_author FROM online_sources"), "Ann");
}

TEST_F(MetadataDb, Version5WithoutProjectsGetsOnlyTheTables) {
  make_fixture("p1", 5, {});
  auto c = open("p1");
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
  EXPECT_EQ(names_of(c, "table"), tables_17);
  // Authors are created per projects row, so without projects the table is made but stays empty.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM authors"), 0);
}

TEST_F(MetadataDb, Version10RenamesKeepTheirValues) {
  // The ids kept-id and kept-author are not values that the id functions would compute, so an
  // upgrade that filled them in again would be noticed. The same holds for the source URI, which
  // differs from the path.
  make_fixture("p1", 10, {
      "INSERT INTO projects (project_id, project_name, internal_folder_name, created_at, updated_at, "
      "tresk_status, last_tresked_at, excluded_paths_json, anonymization_enabled) VALUES "
      "('p1', 'Ten', 'f', 'c', 'u', 'in_progress', '2024-02-02T00:00:00+00:00', '[\"x\"]', 1)",
      "INSERT INTO file_metadata (project_id, file_path, file_id, author_id, version_number, source_uri) VALUES "
      "('p1', 'a.txt', 'kept-id', 'kept-author', 3, 'email-thread://google/acc/t1')",
      "INSERT INTO sections (section_id, project_id, file_id, author_id, section_index, char_start, char_end, "
      "section_hash, token_estimate, created_at, file_version) VALUES "
      "('ctx_001', 'p1', 'kept-id', 'kept-author', 0, 0, 10, 'h', 3, 'c', 3)",
  });
  auto c = open("p1");
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
  EXPECT_EQ(text_of(c, "SELECT varnelith_status FROM projects"), "in_progress");
  EXPECT_EQ(text_of(c, "SELECT last_processed_at FROM projects"), "2024-02-02T00:00:00+00:00");
  EXPECT_EQ(text_of(c, "SELECT excluded_paths_json FROM projects"), "[\"x\"]");
  EXPECT_EQ(int_of(c, "SELECT anonymization_enabled FROM projects"), 1);
  // The column does not exist in version 10; it is added on the way up and stands at 1 for the
  // rows already there.
  EXPECT_EQ(int_of(c, "SELECT convert_markdown_sources FROM projects"), 1);
  EXPECT_EQ(text_of(c, "SELECT file_id || '/' || author_id || '/' || source_uri FROM file_metadata"),
            "kept-id/kept-author/email-thread://google/acc/t1");
  EXPECT_EQ(int_of(c, "SELECT file_version FROM sections"), 3);
  EXPECT_EQ(names_of(c, "table"), tables_17);
}

TEST_F(MetadataDb, Version16TurnsMarkdownConversionOn) {
  // The four projects cover the values the step can meet: off, on, NULL and a number that is
  // neither 0 nor 1.
  make_fixture("p1", 16, {
      "INSERT INTO projects (project_id, project_name, internal_folder_name, created_at, updated_at, "
      "convert_markdown_sources, last_export_at) VALUES "
      "('p0', 'Zero', 'f', 'c', 'u', 0, '2024-03-03T00:00:00+00:00'), ('p1', 'One', 'g', 'c', 'u', 1, NULL), "
      "('pn', 'Null', 'h', 'c', 'u', NULL, NULL), ('p7', 'Seven', 'i', 'c', 'u', 7, NULL)",
  });
  auto c = open("p1");
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
  // 0 and NULL become 1, while 1 and 7 stay as they were. A value left at NULL would make its
  // whole entry NULL, and group_concat would then drop it, so pn would be missing from the text.
  EXPECT_EQ(text_of(c, "SELECT group_concat(project_id || '=' || convert_markdown_sources, ',') FROM "
                       "(SELECT * FROM projects ORDER BY project_id)"),
            "p0=1,p1=1,p7=7,pn=1");
  EXPECT_EQ(text_of(c, "SELECT last_export_at FROM projects WHERE project_id = 'p0'"), "2024-03-03T00:00:00+00:00");
}

TEST_F(MetadataDb, ColumnAlreadyAddedByAnEarlierReleasePasses) {
  // A version-14 file whose projects already has last_export_at: step 14->15 passes that column.
  auto fixture = test::schema_ddl(16);
  // The last statement of the fixture records its version. Replacing it gives a file with the
  // tables of version 16 that claims to be at 14.
  fixture.back() = "INSERT INTO schema_version (version) VALUES (14)";
  {
    auto c = raw("p1");
    run(c, fixture);
  }
  auto c = open("p1");
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
}

TEST_F(MetadataDb, FailedStepIsUndoneWholeAndTheVersionStays) {
  // A version-11 file that already holds project_root_path: step 11->12 stops at that column,
  // and the column it added before (project_source_type) goes with the rolled-back step.
  auto fixture = test::schema_ddl(10);
  fixture.back() = "INSERT INTO schema_version (version) VALUES (11)";
  {
    auto c = raw("p1");
    run(c, fixture);
    // Steps up to version 11 include these two renames. They are made by hand, so that the file
    // matches its claimed version apart from the extra column.
    run(c, {"ALTER TABLE projects RENAME COLUMN tresk_status TO varnelith_status",
            "ALTER TABLE projects RENAME COLUMN last_tresked_at TO last_processed_at",
            "ALTER TABLE projects ADD COLUMN project_root_path TEXT"});
  }
  // The second round meets the same error at the same column and the same version, so the failed
  // open left the file as it found it and can be repeated without piling up changes.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(open_error("p1"), "Failed to add project_root_path column: duplicate column name: project_root_path");
    auto c = raw("p1");
    EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 11);
    const auto columns = columns_of(c, "projects");
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "project_source_type"), 0);
  }
}

TEST_F(MetadataDb, MissingRenamedColumnStopsAtItsStep) {
  auto fixture = test::schema_ddl(10);
  {
    auto c = raw("p1");
    run(c, fixture);
    // With its source column gone, the rename from version 10 cannot be carried out. The open has
    // to stop there and not go on to later steps with a column missing.
    run(c, {"ALTER TABLE projects RENAME COLUMN tresk_status TO status_elsewhere"});
  }
  const std::string error = open_error("p1");
  EXPECT_TRUE(error.starts_with("Failed to rename tresk_status: ")) << error;
  auto c = raw("p1");
  // The stored version remains that of the last completed step, so the next open starts again at
  // the rename.
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 10);
}

TEST_F(MetadataDb, PassedOverColumnAdditionOnlyIgnoresDuplicates) {
  // Version 3 without the online_sources table: the og_author addition fails for another reason.
  {
    auto c = raw("p1");
    // The tables are those of version 1 while the version says 3, so online_sources is missing
    // when its column is to be added.
    run(c, test::tables_v1(test::projects_v1_columns(), test::file_v1_columns));
    run(c, {"INSERT INTO schema_version (version) VALUES (3)"});
  }
  // A duplicate column is passed over because the goal of the step is already met. A missing table
  // is a different failure and has to reach the caller.
  EXPECT_EQ(open_error("p1"), "Failed to add og_author column: no such table: online_sources");
  auto c = raw("p1");
  EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 3);
}

TEST_F(MetadataDb, ConcurrentOpensOfOneFileAllSucceed) {
  // With 0 no file exists yet, so the threads compete to create the schema; with 1 they compete to
  // upgrade the same old file.
  for (const int version : {0, 1}) {
    SCOPED_TRACE(version);
    const std::string id = "c" + std::to_string(version);
    if (version == 1) {
      // The project and its file row give the upgrade real work, above all the author that must
      // not be inserted twice.
      make_fixture(id, 1, {"INSERT INTO projects (project_id, project_name, internal_folder_name, created_at, "
                           "updated_at) VALUES ('c1', 'n', 'f', 'c', 'u')",
                           "INSERT INTO file_metadata (project_id, file_path) VALUES ('c1', 'a')"});
    }
    constexpr int threads = 6;
    // The vector has its full size before the threads start, so it does not move, and each thread
    // writes its own element. That is why no lock is needed.
    std::vector<std::string> errors(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
      // i is captured by value because the loop changes it while the threads run. The id and the
      // error list are captured by reference and outlive the threads, which are joined in the same
      // scope.
      pool.emplace_back([&, i] {
        auto c = open_metadata_db(id);
        errors[static_cast<std::size_t>(i)] = c.ok() ? "" : c.error().text;
      });
    }
    // All threads have to be joined before the errors are read, as they may still be writing them
    // until then.
    for (auto& t : pool) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    auto c = open(id);
    // A second row would mean that two threads each took the database for fresh and both recorded
    // a version.
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM schema_version"), 1);
    EXPECT_EQ(int_of(c, "SELECT version FROM schema_version"), 17);
    if (version == 1) {
      // The threads that waited must find the upgrade done and not repeat its steps, so a single
      // author remains for the one project.
      EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM authors"), 1);
    }
  }
}

}  // namespace
}  // namespace vl::store
