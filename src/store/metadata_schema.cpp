// Schema 17 of the project database and the upgrade steps from older versions.
#include "store/metadata_schema.hpp"

#include <cassert>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_ids.hpp"
#include "utils/time.hpp"

namespace vl::store {

namespace {

// ---- Tables and indexes of version 17 ----

constexpr std::string_view create_projects = R"(CREATE TABLE IF NOT EXISTS projects (
  project_id TEXT PRIMARY KEY,
  project_name TEXT NOT NULL,
  project_source_type TEXT NOT NULL DEFAULT 'local',
  project_root_path TEXT,
  project_root_type TEXT NOT NULL DEFAULT 'folder',
  project_status TEXT NOT NULL DEFAULT 'default',
  internal_folder_name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  selected_paths_json TEXT,
  custom_instructions TEXT,
  engine_version TEXT NOT NULL DEFAULT '1.0',
  last_processed_at TEXT,
  varnelith_status TEXT NOT NULL DEFAULT 'not_started',
  last_output_path TEXT,
  last_synced_paths_json TEXT,
  anonymization_enabled INTEGER DEFAULT 0,
  export_with_provenance INTEGER DEFAULT 0,
  excluded_paths_json TEXT,
  shortcuts_json TEXT,
  last_export_at TEXT,
  last_export_snapshot_json TEXT,
  convert_markdown_sources INTEGER DEFAULT 1
))";

// The key is project and path together, so one path can be stored for two projects but not twice
// for one. IF NOT EXISTS leaves a table that is already there as it is: a column added to this
// text reaches existing databases only through an upgrade step that alters the table.
constexpr std::string_view create_file_metadata = R"(CREATE TABLE IF NOT EXISTS file_metadata (
  project_id TEXT NOT NULL,
  file_path TEXT NOT NULL,
  file_id TEXT,
  author_id TEXT,
  checksum TEXT,
  file_size INTEGER,
  modified_timestamp TEXT,
  text_extractable INTEGER DEFAULT 0,
  output_filename TEXT,
  version_number INTEGER DEFAULT 1,
  previous_checksum TEXT,
  version_timestamp TEXT,
  source_uri TEXT,
  PRIMARY KEY (project_id, file_path),
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// An author id is unique within its project, not in the table. That key is what lets the INSERT OR
// IGNORE of step 5->6 skip an author who is already stored.
constexpr std::string_view create_authors = R"(CREATE TABLE IF NOT EXISTS authors (
  project_id TEXT NOT NULL,
  author_id TEXT NOT NULL,
  name TEXT NOT NULL,
  email TEXT,
  organization TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (project_id, author_id),
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// Here file_version stands before created_at, while a table upgraded from version 6 has it last,
// so statements on sections must name their columns instead of relying on position. Neither
// file_id nor author_id is a foreign key: deleting a file row or an author leaves its sections,
// and the cascade works from the project alone.
constexpr std::string_view create_sections = R"(CREATE TABLE IF NOT EXISTS sections (
  section_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  author_id TEXT NOT NULL,
  section_index INTEGER NOT NULL,
  char_start INTEGER NOT NULL,
  char_end INTEGER NOT NULL,
  section_hash TEXT NOT NULL,
  token_estimate INTEGER NOT NULL,
  file_version INTEGER,
  created_at TEXT NOT NULL,
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// Step 5->6 made sections without file_version; step 6->7 adds it at the end.
constexpr std::string_view create_sections_v6 = R"(CREATE TABLE IF NOT EXISTS sections (
  section_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  author_id TEXT NOT NULL,
  section_index INTEGER NOT NULL,
  char_start INTEGER NOT NULL,
  char_end INTEGER NOT NULL,
  section_hash TEXT NOT NULL,
  token_estimate INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// Not unique, since a file can have several sections. With project_id in front it also serves a
// search by project alone.
constexpr std::string_view create_idx_sections_project_file =
    "CREATE INDEX IF NOT EXISTS idx_sections_project_file ON sections(project_id, file_id)";
constexpr std::string_view create_idx_sections_project_section =
    "CREATE INDEX IF NOT EXISTS idx_sections_project_section ON sections(project_id, section_id)";

// Rule ids need to be unique within one project only, so two projects can use the same rule_id
// with different patterns.
constexpr std::string_view create_anonymization_rules = R"(CREATE TABLE IF NOT EXISTS anonymization_rules (
  project_id TEXT NOT NULL,
  rule_id TEXT NOT NULL,
  pattern TEXT NOT NULL,
  replacement_token TEXT NOT NULL,
  reversible INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (project_id, rule_id),
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// There is no primary key or unique constraint, so the same value can be recorded many times, even
// in identical rows; a writer that repeats its work has to delete the earlier rows itself. The
// rule_id is not a foreign key, so rows outlive the rule they name.
constexpr std::string_view create_redaction_map = R"(CREATE TABLE IF NOT EXISTS redaction_map (
  project_id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  section_id TEXT,
  original_value TEXT NOT NULL,
  replacement_value TEXT NOT NULL,
  rule_id TEXT NOT NULL,
  offset INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// The table has no key of its own, so without this index and the next one a search by project and
// file, or by project and section, would read the whole table.
constexpr std::string_view create_idx_redaction_map_project_file =
    "CREATE INDEX IF NOT EXISTS idx_redaction_map_project_file ON redaction_map(project_id, file_id)";
constexpr std::string_view create_idx_redaction_map_project_section =
    "CREATE INDEX IF NOT EXISTS idx_redaction_map_project_section ON redaction_map(project_id, section_id)";
constexpr std::string_view create_idx_file_metadata_project =
    "CREATE INDEX IF NOT EXISTS idx_file_metadata_project ON file_metadata(project_id)";
// The primary key's index starts with project_id and cannot be searched by path alone; this one
// can.
constexpr std::string_view create_idx_file_metadata_path =
    "CREATE INDEX IF NOT EXISTS idx_file_metadata_path ON file_metadata(file_path)";
// Not unique: two rows of one project with the same file_id are accepted. It needs the file_id
// column, which is why an older database gets it in step 6->7, after step 5->6 has added the
// column.
constexpr std::string_view create_idx_file_metadata_project_file_id =
    "CREATE INDEX IF NOT EXISTS idx_file_metadata_project_file_id ON file_metadata(project_id, file_id)";

// One value per key in a project: a second insert of the same key fails unless the old row is
// deleted or replaced first.
constexpr std::string_view create_custom_labels = R"(CREATE TABLE IF NOT EXISTS custom_labels (
  project_id TEXT NOT NULL,
  label_key TEXT NOT NULL,
  label_value TEXT NOT NULL,
  PRIMARY KEY (project_id, label_key),
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// The category is part of the key, so the same filename may stand once under each of two
// categories of a project.
constexpr std::string_view create_combined_outputs = R"(CREATE TABLE IF NOT EXISTS combined_outputs (
  project_id TEXT NOT NULL,
  category TEXT NOT NULL,
  filename TEXT NOT NULL,
  character_count INTEGER NOT NULL,
  part_number INTEGER,
  total_parts INTEGER,
  PRIMARY KEY (project_id, category, filename),
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// The table itself does not limit the number of rows, but the code relies on exactly one: the
// version is read as a single row, and the upgrade's UPDATE has no WHERE. With two rows that
// UPDATE would give both the same number and break the primary key.
constexpr std::string_view create_schema_version =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)";

// The unique pair lets two projects hold the same address, while a second row with the same
// normalized_url in one project is refused, even when its url is written differently. This text
// already has og_author, which step 3->4 has to allow for.
constexpr std::string_view create_online_sources = R"(CREATE TABLE IF NOT EXISTS online_sources (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  url TEXT NOT NULL,
  normalized_url TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  og_title TEXT,
  og_author TEXT,
  og_description TEXT,
  og_image_url TEXT,
  paywall_status TEXT NOT NULL DEFAULT 'unknown',
  last_fetch_status TEXT NOT NULL DEFAULT 'never',
  last_error TEXT,
  UNIQUE (project_id, normalized_url),
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

constexpr std::string_view create_idx_online_sources_project =
    "CREATE INDEX IF NOT EXISTS idx_online_sources_project ON online_sources(project_id)";

// With project_id as the whole key, a project has at most one current library here.
constexpr std::string_view create_calibre_library_state = R"(CREATE TABLE IF NOT EXISTS calibre_library_state (
  project_id TEXT PRIMARY KEY,
  library_path TEXT,
  library_fingerprint TEXT,
  last_scanned_at TEXT,
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// The fingerprint is part of the key because book_id is just a number: book 7 of one library and
// book 7 of another can both be stored for a project. Nothing ties these rows to
// calibre_library_state, so a change of library there does not remove the books of the earlier
// one.
constexpr std::string_view create_calibre_books = R"(CREATE TABLE IF NOT EXISTS calibre_books (
  project_id TEXT NOT NULL,
  library_fingerprint TEXT NOT NULL,
  book_id INTEGER NOT NULL,
  title TEXT NOT NULL,
  authors TEXT NOT NULL,
  pubdate TEXT,
  page_count INTEGER,
  cover_data_url TEXT,
  formats_json TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (project_id, library_fingerprint, book_id),
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

constexpr std::string_view create_idx_calibre_books_project =
    "CREATE INDEX IF NOT EXISTS idx_calibre_books_project ON calibre_books(project_id)";

// A table apart from calibre_library_state, so that a project can have a library of both kinds at
// once.
constexpr std::string_view create_epub_library_state = R"(CREATE TABLE IF NOT EXISTS epub_library_state (
  project_id TEXT PRIMARY KEY,
  library_path TEXT,
  library_fingerprint TEXT,
  last_scanned_at TEXT,
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

// Built like calibre_books, but the id within a library is text, and file_path is required.
constexpr std::string_view create_epub_books = R"(CREATE TABLE IF NOT EXISTS epub_books (
  project_id TEXT NOT NULL,
  library_fingerprint TEXT NOT NULL,
  epub_id TEXT NOT NULL,
  file_path TEXT NOT NULL,
  title TEXT NOT NULL,
  authors TEXT NOT NULL,
  pubdate TEXT,
  page_count INTEGER,
  cover_cache_path TEXT,
  cover_data_url TEXT,
  last_scanned_at TEXT NOT NULL,
  PRIMARY KEY (project_id, library_fingerprint, epub_id),
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

constexpr std::string_view create_idx_epub_books_project =
    "CREATE INDEX IF NOT EXISTS idx_epub_books_project ON epub_books(project_id)";

// At most one override per epub_uri in a project. It has no foreign key to epub_books, so deleting
// and refilling the book rows leaves the overrides in place.
constexpr std::string_view create_epub_overrides = R"(CREATE TABLE IF NOT EXISTS epub_overrides (
  project_id TEXT NOT NULL,
  epub_uri TEXT NOT NULL,
  override_file_path TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (project_id, epub_uri),
  FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE
))";

constexpr std::string_view create_idx_epub_overrides_project =
    "CREATE INDEX IF NOT EXISTS idx_epub_overrides_project ON epub_overrides(project_id)";

// ---- Running statements ----

// A statement whose failure ends the step with "{failure}: {e}".
struct Stop {
  // Both members are views that own nothing: the text must outlive the run_all call, as the
  // constants and literals used here do.
  std::string_view sql;
  // Without a colon at the end, since run_all puts ": " and the database's own message after it.
  std::string_view failure;
};

// Runs the statements in list order and stops at the first failure. It opens no transaction: what
// ran before the failure is undone only when the caller's transaction rolls back. The order
// matters within a list, because an index needs its table and an UPDATE needs the column it sets.
Result<void> run_all(db::Connection& c, std::initializer_list<Stop> statements) {
  for (const Stop& s : statements) {
    auto done = c.execute(s.sql);
    if (!done.ok()) return fail("{}: {}", s.failure, done.error().text);
  }
  return {};
}

// A column addition that an earlier, interrupted run may already have made: only SQLite's
// "duplicate column name" is passed over; any other failure ends the step.
Result<void> add_column_if_missing(db::Connection& c, std::string_view sql, std::string_view column) {
  // The column argument serves the error message alone; the name that is really added is the one
  // in the statement text.
  auto done = c.execute(sql);
  if (done.ok()) return {};
  const std::string& e = done.error().text;
  // SQLite's message reads like "duplicate column name: og_author". The test looks at the start of
  // the text, so it depends on the connection handing that message on with nothing put before it.
  if (e.starts_with("duplicate column name")) return {};
  return fail("Failed to add {} column: {}", column, e);
}

// Every id read before anything is written; a value that is not text is passed over.
Result<std::vector<std::string>> read_texts(db::Connection& c, std::string_view sql,
                                            std::initializer_list<db::Param> params,
                                            std::string_view prepare_failure,
                                            std::string_view query_failure) {
  auto prepared = c.prepare(sql);
  if (!prepared.ok()) return fail("{}: {}", prepare_failure, prepared.error().text);
  // A reference into the result above, which therefore has to stay alive until the loop ends.
  db::Statement& statement = prepared.value();
  if (auto bound = statement.bind(params); !bound.ok()) {
    return fail("{}: {}", query_failure, bound.error().text);
  }
  // Collected in full because the caller updates the very column its query filters on: changing
  // file_id while the SELECT is still stepping would leave it open which rows the query goes on to
  // return.
  std::vector<std::string> texts;
  for (;;) {
    auto stepped = statement.step();
    if (!stepped.ok()) return fail("{}: {}", query_failure, stepped.error().text);
    // A step that yields no row is the normal end; an error halfway returns above and drops the
    // texts read so far. No rows at all gives an empty list, not a failure.
    if (!stepped.value()) break;
    auto text = statement.text(0);
    if (text.ok()) texts.push_back(std::move(text).value());
  }
  return texts;
}

// Step 5->6: a default author per project, and file and author ids for rows that have none.
Result<void> assign_default_authors_and_file_ids(db::Connection& c) {
  VL_TRY(auto project_ids, read_texts(c, "SELECT project_id FROM projects", {},
                                      "Failed to prepare projects query", "Failed to query projects"));
  // Taken once, so every default author made by this run carries the same created_at.
  const std::string now = utils::rfc3339_utc_now();
  for (const std::string& project_id : project_ids) {
    const std::string author_id = default_author_id(project_id);
    // OR IGNORE keeps an author already stored under this id, with its name and created_at,
    // instead of failing on the primary key.
    auto inserted = c.execute(
        "INSERT OR IGNORE INTO authors (project_id, author_id, name, email, organization, created_at) "
        "VALUES (?1, ?2, 'Unknown', NULL, NULL, ?3)",
        {project_id, author_id, now});
    if (!inserted.ok()) return fail("Failed to insert default author: {}", inserted.error().text);

    // NULL and the empty string both count as having no id. Of three rows with file_id NULL, ''
    // and 'x', the first two are returned and the third keeps its ids. Because rows filled below
    // no longer match, a repeated run finds nothing left to do.
    VL_TRY(auto paths,
           read_texts(c, "SELECT file_path FROM file_metadata WHERE project_id = ? AND (file_id IS NULL OR file_id = '')",
                      {project_id}, "Failed to prepare file_metadata query", "Failed to query file_metadata"));
    for (const std::string& path : paths) {
      // Project and path are the table's key, so each UPDATE touches one row. The author_id is set
      // together with the file_id, whatever it held before.
      auto updated = c.execute(
          "UPDATE file_metadata SET file_id = ?1, author_id = ?2 WHERE project_id = ?3 AND file_path = ?4",
          {file_id_for_path(project_id, path), author_id, project_id, path});
      if (!updated.ok()) {
        return fail("Failed to update file_metadata file_id/author_id: {}", updated.error().text);
      }
    }
  }
  return {};
}

}  // namespace

// Starts no transaction of its own: create_fresh_schema wraps the call in one, so that a failure
// in the middle leaves no partial schema and other connections see the tables and the version
// number appear together.
Result<void> create_schema(db::Connection& c) {
  VL_TRY_VOID(run_all(c, {
      {create_projects, "Failed to create projects table"},
      {create_file_metadata, "Failed to create file_metadata table"},
      {create_authors, "Failed to create authors table"},
      {create_sections, "Failed to create sections table"},
      {create_idx_sections_project_file, "Failed to create sections project_file index"},
      {create_idx_sections_project_section, "Failed to create sections project_section index"},
      {create_anonymization_rules, "Failed to create anonymization_rules table"},
      {create_redaction_map, "Failed to create redaction_map table"},
      {create_idx_redaction_map_project_file, "Failed to create redaction_map project_file index"},
      {create_idx_redaction_map_project_section, "Failed to create redaction_map project_section index"},
      {create_idx_file_metadata_project, "Failed to create file_metadata index"},
      {create_idx_file_metadata_path, "Failed to create file_metadata path index"},
      {create_idx_file_metadata_project_file_id, "Failed to create file_metadata project_file_id index"},
      {create_custom_labels, "Failed to create custom_labels table"},
      {create_combined_outputs, "Failed to create combined_outputs table"},
      {create_schema_version, "Failed to create schema_version table"},
  }));
  // These two steps supply the remaining tables: online sources and Calibre from the first, EPUB
  // libraries and overrides from the second. The later steps must not be called here, since the
  // table texts already contain their columns: step 8->9, for example, would fail on source_uri as
  // a duplicate column.
  VL_TRY_VOID(migrate_schema_v1_to_v2(c));
  VL_TRY_VOID(migrate_schema_v2_to_v3(c));
  // A plain INSERT into a table expected to be empty. If it already held a lower version, this
  // would add a second row beside it, so the caller first checks that schema_version does not
  // exist.
  auto inserted = c.execute("INSERT INTO schema_version (version) VALUES (?1)", {current_schema_version});
  if (!inserted.ok()) return fail("Failed to set schema version: {}", inserted.error().text);
  return {};
}

// Serves both as an upgrade step and as part of create_schema. It uses the current table texts, so
// an old database gets today's columns here, and a later step that adds one of them must accept
// that it is already present.
Result<void> migrate_schema_v1_to_v2(db::Connection& c) {
  return run_all(c, {
      {create_online_sources, "Failed to create online_sources table"},
      {create_idx_online_sources_project, "Failed to create online_sources index"},
      {create_calibre_library_state, "Failed to create calibre_library_state table"},
      {create_calibre_books, "Failed to create calibre_books table"},
      {create_idx_calibre_books_project, "Failed to create calibre_books index"},
  });
}

Result<void> migrate_schema_v2_to_v3(db::Connection& c) {
  VL_TRY_VOID(run_all(c, {
      {create_epub_library_state, "Failed to create epub_library_state table"},
      {create_epub_books, "Failed to create epub_books table"},
      {create_idx_epub_books_project, "Failed to create epub_books index"},
  }));
  // The overrides table belongs to step 4->5 but is made here too, because create_schema calls
  // this function and not that step. A database coming from version 2 then passes 4->5 with
  // nothing to create, while one already at 3 or 4 gets the table there.
  return migrate_schema_v4_to_v5(c);
}

// Whether the column is missing depends on where the upgrade began. From version 1, step 1->2 has
// just created online_sources with og_author, so the ALTER is answered with a duplicate column and
// passed over; a version 3 table made without it gains the column, NULL in its existing rows.
Result<void> migrate_schema_v3_to_v4(db::Connection& c) {
  return add_column_if_missing(c, "ALTER TABLE online_sources ADD COLUMN og_author TEXT", "og_author");
}

Result<void> migrate_schema_v4_to_v5(db::Connection& c) {
  return run_all(c, {
      {create_epub_overrides, "Failed to create epub_overrides table"},
      {create_idx_epub_overrides_project, "Failed to create epub_overrides index"},
  });
}

Result<void> migrate_schema_v5_to_v6(db::Connection& c) {
  // The columns come first because the assignment at the end reads and writes them. Added without
  // a default, they are NULL in existing rows, which is what marks those rows as still needing an
  // id.
  VL_TRY_VOID(add_column_if_missing(c, "ALTER TABLE file_metadata ADD COLUMN file_id TEXT", "file_id"));
  VL_TRY_VOID(add_column_if_missing(c, "ALTER TABLE file_metadata ADD COLUMN author_id TEXT", "author_id"));
  VL_TRY_VOID(run_all(c, {
      {create_authors, "Failed to create authors table"},
      {create_sections_v6, "Failed to create sections table"},
      {create_idx_sections_project_file, "Failed to create sections project_file index"},
      {create_idx_sections_project_section, "Failed to create sections project_section index"},
  }));
  // Has to be last: it inserts into authors and updates both new columns.
  return assign_default_authors_and_file_ids(c);
}

Result<void> migrate_schema_v6_to_v7(db::Connection& c) {
  VL_TRY_VOID(add_column_if_missing(c, "ALTER TABLE projects ADD COLUMN anonymization_enabled INTEGER DEFAULT 0",
                                    "anonymization_enabled"));
  // SQLite gives existing rows the default of an added column, so each file stored so far counts
  // as version 1, with previous_checksum and version_timestamp NULL from the two additions below.
  VL_TRY_VOID(add_column_if_missing(c, "ALTER TABLE file_metadata ADD COLUMN version_number INTEGER DEFAULT 1",
                                    "version_number"));
  VL_TRY_VOID(add_column_if_missing(c, "ALTER TABLE file_metadata ADD COLUMN previous_checksum TEXT",
                                    "previous_checksum"));
  VL_TRY_VOID(add_column_if_missing(c, "ALTER TABLE file_metadata ADD COLUMN version_timestamp TEXT",
                                    "version_timestamp"));
  // Sections stored before this step keep NULL here: no file version is worked out for them
  // afterwards.
  VL_TRY_VOID(add_column_if_missing(c, "ALTER TABLE sections ADD COLUMN file_version INTEGER", "file_version"));
  return run_all(c, {
      {create_anonymization_rules, "Failed to create anonymization_rules table"},
      {create_redaction_map, "Failed to create redaction_map table"},
      {create_idx_redaction_map_project_file, "Failed to create redaction_map project_file index"},
      {create_idx_redaction_map_project_section, "Failed to create redaction_map project_section index"},
      {create_idx_file_metadata_project_file_id, "Failed to create file_metadata project_file_id index"},
  });
}

Result<void> migrate_schema_v7_to_v8(db::Connection& c) {
  return add_column_if_missing(c, "ALTER TABLE projects ADD COLUMN export_with_provenance INTEGER DEFAULT 0",
                               "export_with_provenance");
}

Result<void> migrate_schema_v8_to_v9(db::Connection& c) {
  // The order is fixed, as the UPDATE cannot run before the column exists. Right after the ALTER
  // every source_uri is NULL, so each row takes its own path: file_path "docs/a.md" gives
  // source_uri "docs/a.md". The plain ALTER does not tolerate a second run, so this step relies on
  // the caller's transaction to undo the column if the backfill or the version update fails.
  return run_all(c, {
      {"ALTER TABLE file_metadata ADD COLUMN source_uri TEXT", "Failed to add source_uri column"},
      {"UPDATE file_metadata SET source_uri = file_path WHERE source_uri IS NULL", "Failed to backfill source_uri"},
  });
}

Result<void> migrate_schema_v9_to_v10(db::Connection& c) {
  return run_all(c, {
      {"ALTER TABLE projects ADD COLUMN excluded_paths_json TEXT", "Failed to add excluded_paths_json column"},
  });
}

Result<void> migrate_schema_v10_to_v11(db::Connection& c) {
  // Renaming keeps the stored values. Steps before this one must use the old column names and
  // steps after it the new ones. A fresh table already has the new names, so this step would fail
  // on it.
  return run_all(c, {
      {"ALTER TABLE projects RENAME COLUMN tresk_status TO varnelith_status", "Failed to rename tresk_status"},
      {"ALTER TABLE projects RENAME COLUMN last_tresked_at TO last_processed_at", "Failed to rename last_tresked_at"},
  });
}

Result<void> migrate_schema_v11_to_v12(db::Connection& c) {
  // SQLite refuses to add a NOT NULL column without a non-null default, so the two required
  // columns carry one: existing projects become 'local' and 'default'. The root path may be
  // missing and stays NULL for them.
  return run_all(c, {
      {"ALTER TABLE projects ADD COLUMN project_source_type TEXT NOT NULL DEFAULT 'local'",
       "Failed to add project_source_type column"},
      {"ALTER TABLE projects ADD COLUMN project_root_path TEXT", "Failed to add project_root_path column"},
      {"ALTER TABLE projects ADD COLUMN project_status TEXT NOT NULL DEFAULT 'default'",
       "Failed to add project_status column"},
  });
}

Result<void> migrate_schema_v12_to_v13(db::Connection& c) {
  return run_all(c, {{"ALTER TABLE projects ADD COLUMN shortcuts_json TEXT", "Failed to add shortcuts_json column"}});
}

Result<void> migrate_schema_v13_to_v14(db::Connection& c) {
  // The default is needed for the same reason as in step 11->12, and it makes every existing
  // project a 'folder' one.
  return run_all(c, {{"ALTER TABLE projects ADD COLUMN project_root_type TEXT NOT NULL DEFAULT 'folder'",
                      "Failed to add project_root_type column"}});
}

Result<void> migrate_schema_v14_to_v15(db::Connection& c) {
  // Each column is checked by itself: if last_export_at is already there and the snapshot column
  // is not, the first call passes over and the second still adds it.
  VL_TRY_VOID(add_column_if_missing(c, "ALTER TABLE projects ADD COLUMN last_export_at TEXT", "last_export_at"));
  return add_column_if_missing(c, "ALTER TABLE projects ADD COLUMN last_export_snapshot_json TEXT",
                               "last_export_snapshot_json");
}

Result<void> migrate_schema_v15_to_v16(db::Connection& c) {
  // Existing projects start with 0 here, and step 16->17 then turns them to 1, so a database
  // coming from version 15 ends with the conversion on.
  return add_column_if_missing(c, "ALTER TABLE projects ADD COLUMN convert_markdown_sources INTEGER DEFAULT 0",
                               "convert_markdown_sources");
}

Result<void> migrate_schema_v16_to_v17(db::Connection& c) {
  // A stored 0 does not tell whether it came from the old default or was set on purpose, so both
  // become 1. This happens once per database: afterwards its version is 17, and a 0 saved later
  // stays. Only stored values change; the default declared in step 15->16 remains part of an
  // upgraded table.
  return run_all(c, {{"UPDATE projects SET convert_markdown_sources = 1 WHERE convert_markdown_sources = 0 OR "
                      "convert_markdown_sources IS NULL",
                      "Failed to enable convert_markdown_sources default"}});
}

// Runs a single step and does not touch the stored version: upgrade_schema writes it after this
// returns, in the same transaction, and calls again until the current version is reached. From
// version 15 that means step 15->16, version 16, step 16->17, version 17.
Result<void> run_upgrade_step(db::Connection& c, std::int64_t from) {
  using Step = Result<void> (*)(db::Connection&);
  // The position is the rule: the step that starts from version n stands at index n - 1, so a new
  // step goes at the end and the existing ones keep their order.
  static constexpr Step steps[] = {
      migrate_schema_v1_to_v2,   migrate_schema_v2_to_v3,   migrate_schema_v3_to_v4,   migrate_schema_v4_to_v5,
      migrate_schema_v5_to_v6,   migrate_schema_v6_to_v7,   migrate_schema_v7_to_v8,   migrate_schema_v8_to_v9,
      migrate_schema_v9_to_v10,  migrate_schema_v10_to_v11, migrate_schema_v11_to_v12, migrate_schema_v12_to_v13,
      migrate_schema_v13_to_v14, migrate_schema_v14_to_v15, migrate_schema_v15_to_v16, migrate_schema_v16_to_v17,
  };
  // With version 17 there must be 16 steps. Raising current_schema_version without adding a step,
  // or the reverse, stops the build here.
  static_assert(std::size(steps) == current_schema_version - 1);
  // The assert vanishes in builds with NDEBUG, so the range is the caller's duty: upgrade_schema
  // refuses versions below 1 or above the current one and returns at the current one before
  // calling. A from of 17 would read index 16, one past the last step.
  assert(from >= 1 && from < current_schema_version && "no upgrade step from this version");
  // For example, from 8 picks steps[7], which is the step from 8 to 9.
  return steps[from - 1](c);
}

}  // namespace vl::store
