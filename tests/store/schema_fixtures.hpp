// Project databases as earlier releases wrote them, built in code from the DDL of each schema
// version, so that the upgrades can be run on them.
#pragma once

#include <string>
#include <vector>

namespace vl::test {

// Columns of projects at version 1; later versions append theirs, in the order their upgrade
// step added them.
inline std::string projects_v1_columns() {
  // A bare column list without parentheses or a final comma: tables_v1 wraps it, and the later
  // lists add to it with a leading comma. projects_v16_columns looks up last_tresked_at and
  // tresk_status by name, so changing either here breaks that step.
  return "project_id TEXT PRIMARY KEY, project_name TEXT NOT NULL, internal_folder_name TEXT NOT NULL, "
         "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, selected_paths_json TEXT, custom_instructions TEXT, "
         "engine_version TEXT NOT NULL DEFAULT '1.0', last_tresked_at TEXT, "
         "tresk_status TEXT NOT NULL DEFAULT 'not_started', last_output_path TEXT, last_synced_paths_json TEXT";
}

// Begins with a comma and has to be the last clause in a table body, because SQLite wants table
// constraints after all the columns. The closing parenthesis comes from the caller.
inline constexpr const char* fk = ", FOREIGN KEY (project_id) REFERENCES projects(project_id) ON DELETE CASCADE";

// Serves every version that schema_ddl can build: only the columns of projects and file_metadata
// vary, and the other tables are the same in all of them. file_columns goes between the two key
// columns and the primary key, so it must hold at least one column and no outer commas.
// schema_version is created empty, and schema_ddl adds its row at the end.
inline std::vector<std::string> tables_v1(const std::string& projects_columns, const std::string& file_columns) {
  // Statements made only of literals are wrapped in std::string before fk is added, since two
  // character pointers cannot be joined with a plus. The first two need no wrapping, because a
  // string parameter already takes part.
  return {
      "CREATE TABLE projects (" + projects_columns + ")",
      "CREATE TABLE file_metadata (project_id TEXT NOT NULL, file_path TEXT NOT NULL, " + file_columns +
          ", PRIMARY KEY (project_id, file_path)" + fk + ")",
      std::string("CREATE TABLE custom_labels (project_id TEXT NOT NULL, label_key TEXT NOT NULL, "
                  "label_value TEXT NOT NULL, PRIMARY KEY (project_id, label_key)") + fk + ")",
      std::string("CREATE TABLE combined_outputs (project_id TEXT NOT NULL, category TEXT NOT NULL, "
                  "filename TEXT NOT NULL, character_count INTEGER NOT NULL, part_number INTEGER, "
                  "total_parts INTEGER, PRIMARY KEY (project_id, category, filename)") + fk + ")",
      "CREATE TABLE schema_version (version INTEGER PRIMARY KEY)",
      "CREATE INDEX idx_file_metadata_project ON file_metadata(project_id)",
      "CREATE INDEX idx_file_metadata_path ON file_metadata(file_path)",
  };
}

// Leaves out project_id and file_path, which tables_v1 writes itself.
inline const char* file_v1_columns =
    "checksum TEXT, file_size INTEGER, modified_timestamp TEXT, text_extractable INTEGER DEFAULT 0, "
    "output_filename TEXT";

// Knowledge-source tables of versions 2 to 5; og_author stands last, where step 3->4 put it.
inline std::vector<std::string> knowledge_tables_v5() {
  // Each index follows its table, because the statements run in list order and CREATE INDEX fails
  // on a table that does not exist yet. The two library state tables use project_id alone as key,
  // which allows one row per project. The book tables add the library fingerprint, so the same
  // book id can occur again under another library.
  return {
      std::string("CREATE TABLE online_sources (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, url TEXT NOT NULL, "
                  "normalized_url TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, og_title TEXT, "
                  "og_description TEXT, og_image_url TEXT, paywall_status TEXT NOT NULL DEFAULT 'unknown', "
                  "last_fetch_status TEXT NOT NULL DEFAULT 'never', last_error TEXT, og_author TEXT, "
                  "UNIQUE (project_id, normalized_url)") + fk + ")",
      "CREATE INDEX idx_online_sources_project ON online_sources(project_id)",
      std::string("CREATE TABLE calibre_library_state (project_id TEXT PRIMARY KEY, library_path TEXT, "
                  "library_fingerprint TEXT, last_scanned_at TEXT") + fk + ")",
      std::string("CREATE TABLE calibre_books (project_id TEXT NOT NULL, library_fingerprint TEXT NOT NULL, "
                  "book_id INTEGER NOT NULL, title TEXT NOT NULL, authors TEXT NOT NULL, pubdate TEXT, "
                  "page_count INTEGER, cover_data_url TEXT, formats_json TEXT, updated_at TEXT NOT NULL, "
                  "PRIMARY KEY (project_id, library_fingerprint, book_id)") + fk + ")",
      "CREATE INDEX idx_calibre_books_project ON calibre_books(project_id)",
      std::string("CREATE TABLE epub_library_state (project_id TEXT PRIMARY KEY, library_path TEXT, "
                  "library_fingerprint TEXT, last_scanned_at TEXT") + fk + ")",
      std::string("CREATE TABLE epub_books (project_id TEXT NOT NULL, library_fingerprint TEXT NOT NULL, "
                  "epub_id TEXT NOT NULL, file_path TEXT NOT NULL, title TEXT NOT NULL, authors TEXT NOT NULL, "
                  "pubdate TEXT, page_count INTEGER, cover_cache_path TEXT, cover_data_url TEXT, "
                  "last_scanned_at TEXT NOT NULL, PRIMARY KEY (project_id, library_fingerprint, epub_id)") + fk + ")",
      "CREATE INDEX idx_epub_books_project ON epub_books(project_id)",
      std::string("CREATE TABLE epub_overrides (project_id TEXT NOT NULL, epub_uri TEXT NOT NULL, "
                  "override_file_path TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY (project_id, epub_uri)") +
          fk + ")",
      "CREATE INDEX idx_epub_overrides_project ON epub_overrides(project_id)",
  };
}

// Provenance tables of versions 7 to 16 (sections.file_version last, as step 6->7 added it).
inline std::vector<std::string> provenance_tables_v10() {
  // Must run after tables_v1 with file_v10_columns: the last index covers file_metadata.file_id,
  // which the version 1 columns lack. section_id alone is the key of sections, so an id can occur
  // once per database, while rule and author ids are unique within a project. redaction_map has no
  // key, so equal redactions may repeat, and its section_id may be null for a redaction outside
  // every section.
  return {
      std::string("CREATE TABLE authors (project_id TEXT NOT NULL, author_id TEXT NOT NULL, name TEXT NOT NULL, "
                  "email TEXT, organization TEXT, created_at TEXT NOT NULL, PRIMARY KEY (project_id, author_id)") +
          fk + ")",
      std::string("CREATE TABLE sections (section_id TEXT PRIMARY KEY, project_id TEXT NOT NULL, file_id TEXT NOT NULL, "
                  "author_id TEXT NOT NULL, section_index INTEGER NOT NULL, char_start INTEGER NOT NULL, "
                  "char_end INTEGER NOT NULL, section_hash TEXT NOT NULL, token_estimate INTEGER NOT NULL, "
                  "created_at TEXT NOT NULL, file_version INTEGER") + fk + ")",
      "CREATE INDEX idx_sections_project_file ON sections(project_id, file_id)",
      "CREATE INDEX idx_sections_project_section ON sections(project_id, section_id)",
      std::string("CREATE TABLE anonymization_rules (project_id TEXT NOT NULL, rule_id TEXT NOT NULL, "
                  "pattern TEXT NOT NULL, replacement_token TEXT NOT NULL, reversible INTEGER NOT NULL, "
                  "created_at TEXT NOT NULL, PRIMARY KEY (project_id, rule_id)") + fk + ")",
      std::string("CREATE TABLE redaction_map (project_id TEXT NOT NULL, file_id TEXT NOT NULL, section_id TEXT, "
                  "original_value TEXT NOT NULL, replacement_value TEXT NOT NULL, rule_id TEXT NOT NULL, "
                  "offset INTEGER NOT NULL, created_at TEXT NOT NULL") + fk + ")",
      "CREATE INDEX idx_redaction_map_project_file ON redaction_map(project_id, file_id)",
      "CREATE INDEX idx_redaction_map_project_section ON redaction_map(project_id, section_id)",
      "CREATE INDEX idx_file_metadata_project_file_id ON file_metadata(project_id, file_id)",
  };
}

// The first five columns match version 1 in text and order, and the newer ones follow.
inline const char* file_v10_columns =
    "checksum TEXT, file_size INTEGER, modified_timestamp TEXT, text_extractable INTEGER DEFAULT 0, "
    "output_filename TEXT, file_id TEXT, author_id TEXT, version_number INTEGER DEFAULT 1, "
    "previous_checksum TEXT, version_timestamp TEXT, source_uri TEXT";

inline std::string projects_v10_columns() {
  // Still uses the old tresk column names; they are replaced only in the version 16 list.
  return projects_v1_columns() +
         ", anonymization_enabled INTEGER DEFAULT 0, export_with_provenance INTEGER DEFAULT 0, excluded_paths_json TEXT";
}

inline std::string projects_v16_columns() {
  std::string columns = projects_v10_columns();
  // Replaces the first match in place, so a renamed column keeps its position, type and default.
  // The old name must be present: otherwise find returns npos and replace throws
  // std::out_of_range.
  auto rename = [&](const std::string& from, const std::string& to) { columns.replace(columns.find(from), from.size(), to); };
  rename("last_tresked_at", "last_processed_at");
  // The varnelith_status column keeps the not_started default of the column it replaces.
  rename("tresk_status", "varnelith_status");
  // Each NOT NULL column added here has a default, so an insert that names only the older columns
  // still succeeds.
  return columns +
         ", project_source_type TEXT NOT NULL DEFAULT 'local', project_root_path TEXT, "
         "project_status TEXT NOT NULL DEFAULT 'default', shortcuts_json TEXT, "
         "project_root_type TEXT NOT NULL DEFAULT 'folder', last_export_at TEXT, last_export_snapshot_json TEXT, "
         "convert_markdown_sources INTEGER DEFAULT 0";
}

// The statements that make an empty database of the given version (1, 5, 10 or 16), the version
// row included.
inline std::vector<std::string> schema_ddl(int version) {
  std::vector<std::string> ddl;
  auto append = [&](const std::vector<std::string>& more) { ddl.insert(ddl.end(), more.begin(), more.end()); };
  switch (version) {
    case 1: append(tables_v1(projects_v1_columns(), file_v1_columns)); break;
    // Version 5 is version 1 plus the knowledge tables; projects and file_metadata have the same
    // columns in both.
    case 5:
      append(tables_v1(projects_v1_columns(), file_v1_columns));
      append(knowledge_tables_v5());
      break;
    case 10:
      append(tables_v1(projects_v10_columns(), file_v10_columns));
      append(knowledge_tables_v5());
      append(provenance_tables_v10());
      break;
    // Differs from version 10 only in the columns of projects.
    case 16:
      append(tables_v1(projects_v16_columns(), file_v10_columns));
      append(knowledge_tables_v5());
      append(provenance_tables_v10());
      break;
    // Any other number, such as 7, gives an empty list without even a version row. A caller that
    // runs the result gets no tables and no error from here.
    default: return {};
  }
  // Comes last because the schema_version table must exist by then. For version 5 the statement
  // ends in VALUES (5).
  ddl.push_back("INSERT INTO schema_version (version) VALUES (" + std::to_string(version) + ")");
  return ddl;
}

}  // namespace vl::test
