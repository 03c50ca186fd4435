// Loading and saving the project record.
#include "store/metadata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "json/record.hpp"
#include "store/legacy_project.hpp"
#include "store/metadata_db.hpp"
#include "utils/database.hpp"

namespace vl::store {

namespace {

// The decoders read these columns by position, so the order here is part of their contract:
// decode_common takes 0 to 15 and decode_full the rest, with excluded_paths_json at 18. A new
// column goes at the end, or every later index must move with it.
constexpr std::string_view select_project_full =
    "SELECT project_id, project_name, project_source_type, project_root_path, project_root_type, "
    "project_status, internal_folder_name, created_at, updated_at, selected_paths_json, custom_instructions, "
    "engine_version, last_processed_at, varnelith_status, last_output_path, last_synced_paths_json, "
    "anonymization_enabled, export_with_provenance, excluded_paths_json, last_export_at, "
    "last_export_snapshot_json, convert_markdown_sources FROM projects WHERE project_id = ?";

// The first sixteen columns match the full read, so decode_common serves both; excluded_paths_json
// follows at once and so sits at 16 instead of 18.
constexpr std::string_view select_project_summary =
    "SELECT project_id, project_name, project_source_type, project_root_path, project_root_type, "
    "project_status, internal_folder_name, created_at, updated_at, selected_paths_json, custom_instructions, "
    "engine_version, last_processed_at, varnelith_status, last_output_path, last_synced_paths_json, "
    "excluded_paths_json FROM projects WHERE project_id = ?";

// Numbered parameters let both halves use one bound value: ?2 is the project name in the insert
// and in the update. A new column needs a place in the column list, in VALUES, in the update part
// and in the value list of write_project, all with the same number.
constexpr std::string_view upsert_project =
    "INSERT INTO projects (project_id, project_name, project_source_type, project_root_path, project_root_type, "
    "project_status, internal_folder_name, created_at, updated_at, selected_paths_json, custom_instructions, "
    "engine_version, last_processed_at, varnelith_status, last_output_path, last_synced_paths_json, "
    "anonymization_enabled, export_with_provenance, excluded_paths_json, shortcuts_json, last_export_at, "
    "last_export_snapshot_json, convert_markdown_sources) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23) "
    // An existing row keeps its created_at, and its shortcuts_json until the one-time gathering
    // into the global shortcut file has collected them.
    "ON CONFLICT(project_id) DO UPDATE SET project_name = ?2, project_source_type = ?3, project_root_path = ?4, "
    "project_root_type = ?5, project_status = ?6, internal_folder_name = ?7, updated_at = ?9, "
    "selected_paths_json = ?10, custom_instructions = ?11, engine_version = ?12, last_processed_at = ?13, "
    "varnelith_status = ?14, last_output_path = ?15, last_synced_paths_json = ?16, anonymization_enabled = ?17, "
    "export_with_provenance = ?18, excluded_paths_json = ?19, last_export_at = ?21, "
    "last_export_snapshot_json = ?22, convert_markdown_sources = ?23";

// A stored list of paths; anything but a JSON array of strings reads as an empty list.
std::vector<std::string> decode_path_list(const std::optional<std::string>& text) {
  // NULL means the list was never stored; callers see the same empty list as for a stored empty
  // one.
  if (!text) return {};
  auto list = json::read_text<std::vector<std::string>>(*text);
  return list.ok() ? std::move(list).value() : std::vector<std::string>{};
}

// An empty list is stored as JSON text, not as NULL; decode_path_list gives an empty list for
// either.
std::string encode_path_list(const std::vector<std::string>& list) { return json::to_compact(list); }

// The columns shared by the full and the summary read, at indexes 0 to 15, and excluded_paths_json
// at the given index.
template <class Record>
Result<void> decode_common(const db::Statement& row, Record& r, int excluded_index) {
  // Each VL_TRY leaves at the first column that cannot be read, with the record half filled. That
  // is harmless because read_project_row then hands back the error and not the record.
  VL_TRY(r.project_name, row.text(1));
  VL_TRY(r.project_source_type, row.text(2));
  VL_TRY(r.project_root_path, row.optional_text(3));
  VL_TRY(auto root_type, row.optional_text(4));
  // A NULL root type becomes "folder" in the record, so the next full save writes "folder" into
  // the column.
  r.project_root_type = root_type.value_or("folder");
  VL_TRY(r.project_status, row.text(5));
  VL_TRY(r.internal_folder_name, row.text(6));
  VL_TRY(r.created_at, row.text(7));
  VL_TRY(r.updated_at, row.text(8));
  VL_TRY(auto selected, row.optional_text(9));
  r.selected_paths = decode_path_list(selected);
  VL_TRY(auto instructions, row.optional_text(10));
  r.custom_instructions = instructions.value_or("");
  VL_TRY(r.engine_version, row.text(11));
  VL_TRY(r.last_processed_at, row.optional_text(12));
  VL_TRY(r.varnelith_status, row.text(13));
  VL_TRY(r.last_output_path, row.optional_text(14));
  VL_TRY(auto synced, row.optional_text(15));
  r.last_synced_paths = decode_path_list(synced);
  // The one shared column whose place differs: 18 in the full read, 16 in the summary.
  VL_TRY(auto excluded, row.optional_text(excluded_index));
  r.excluded_paths = decode_path_list(excluded);
  return {};
}

// Runs one of the two project selects and decodes its row. `sql` and `decode` must be a pair,
// select_project_full with decode_full or select_project_summary with decode_summary: nothing
// checks that the columns fit the indexes. Every failure, in the query or in decoding, comes back
// under the same message prefix.
template <class Record>
Result<Record> read_project_row(db::Connection& c, std::string_view sql, std::string_view project_id,
                                Result<void> (*decode)(const db::Statement&, Record&)) {
  auto row = db::query_single_row(c, sql, {project_id}, [&](const db::Statement& s) -> Result<Record> {
    Record r;
    VL_TRY_VOID(s.text(0));  // project_id: NOT NULL text; the record takes the id asked for
    VL_TRY_VOID(decode(s, r));
    r.project_id = std::string(project_id);
    return r;
  });
  if (!row.ok()) return fail("Failed to read project from database: {}", row.error().text);
  return row;
}

// Decodes the shared columns, then those that only the full select has, at 16, 17 and 19 to 21.
Result<void> decode_full(const db::Statement& row, model::ProjectMetadata& r) {
  VL_TRY_VOID(decode_common(row, r, 18));
  VL_TRY(auto anonymization, row.optional_int64(16));
  VL_TRY(auto provenance, row.optional_int64(17));
  VL_TRY(r.last_export_at, row.optional_text(19));
  VL_TRY(r.last_export_snapshot_json, row.optional_text(20));
  VL_TRY(auto markdown, row.optional_int64(21));
  // For these two flags NULL counts as off, the same as 0.
  r.anonymization_enabled = anonymization.value_or(0) != 0;
  r.export_with_provenance = provenance.value_or(0) != 0;
  // Here NULL counts as on: only a stored 0 turns the conversion off. NULL and 1 both differ from
  // optional(0) and give true. Using value_or(0) as above would switch it off for rows that never
  // stored a choice.
  r.convert_markdown_sources = markdown != std::optional<std::int64_t>(0);
  return {};
}

// Gives decode_common the two-argument form that read_project_row takes as a function pointer,
// with the index of the summary select filled in.
Result<void> decode_summary(const db::Statement& row, model::ProjectSummary& r) {
  return decode_common(row, r, 16);
}

// The query asks for no order, since the map sorts by key. A project without labels gives an empty
// map, not an error.
Result<std::map<std::string, std::string>> read_labels(db::Connection& c, std::string_view project_id) {
  std::map<std::string, std::string> labels;
  VL_TRY_VOID(db::for_each_row(
      c, "SELECT label_key, label_value FROM custom_labels WHERE project_id = ?", {project_id},
      {"Failed to prepare custom_labels query", "Failed to query custom_labels", "Failed to read custom_label row"},
      [&](const db::Statement& row) -> Result<void> {
        VL_TRY(auto key, row.text(0));
        VL_TRY(auto value, row.text(1));
        labels[std::move(key)] = std::move(value);
        return {};
      }));
  return labels;
}

// Rows that come in key order go in at the end without a search: 5,000 searches among paths that
// share long prefixes took a third of a rebuild's loading of its project.
template <class Map, class Value>
void put(Map& map, const std::string& key, Value&& value) {
  // The test is strict, so an equal key takes the other branch. With "a/1" and "a/2" in the map,
  // "a/3" is appended after one comparison, while a second "a/2" goes to insert_or_assign and
  // replaces the value; emplace_hint would have kept the old one.
  if (map.empty() || map.rbegin()->first < key) {
    map.emplace_hint(map.end(), key, std::forward<Value>(value));
  } else {
    // Keys out of order land here and are still stored correctly, only with a search.
    map.insert_or_assign(key, std::forward<Value>(value));
  }
}

// The per-file maps of the record, and, when `rows` is given, the whole rows they come from. The
// maps' five columns come first, at the places of the maps' own query.
Result<void> read_file_rows(db::Connection& c, std::string_view project_id, model::ProjectMetadata& r,
                            std::optional<StoredFileRows>* rows = nullptr, FileMaps maps = FileMaps::all) {
  if (rows) {
    rows->emplace();
    // A failed count is ignored: the rows are then read without space reserved for them.
    auto count = db::query_single_row(c, "SELECT count(*) FROM file_metadata WHERE project_id = ?", {project_id},
                                      [](const db::Statement& s) { return s.uint64(0); });
    // Only a hint, so a count beyond reason reserves no more than a million rows.
    if (count) (*rows)->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, std::uint64_t{1} << 20)));
  }
  // The maps the held rows will fill later; none once the rows cannot be held.
  bool deferred = rows && maps == FileMaps::names_only;
  // Both forms put file_path at 0 and the maps' columns at 1 to 5, so one row handler serves both.
  // The order by path lets put append instead of search; the short form has no such order and
  // relies on put's search where a path comes out of turn.
  const std::string query =
      rows ? fmt::format("SELECT file_path, {} FROM file_metadata WHERE project_id = ? ORDER BY file_path",
                         file_metadata_row_columns)
           : std::string("SELECT file_path, checksum, file_size, modified_timestamp, text_extractable, output_filename "
                         "FROM file_metadata WHERE project_id = ?");
  VL_TRY_VOID(db::for_each_row(
      c, query,
      {project_id},
      {"Failed to prepare file_metadata query", "Failed to query file_metadata", "Failed to read file_metadata row"},
      [&](const db::Statement& row) -> Result<void> {
        VL_TRY(auto path, row.text(0));
        // The held row reads (and checks) the same columns as these; the maps it fills later are
        // not copied here.
        if (rows && *rows && !(*rows)->add(path, row, 1)) {
          // The held rows are given up at the first one that add refuses. If the maps were waiting
          // for them, the rows held so far are copied into the maps first, since the reset
          // destroys them. With deferral off, this row and all later ones go straight into the
          // maps. If the third of five rows is refused, two come from the held rows and three from
          // the block below.
          if (deferred) fill_file_maps(r, **rows);
          deferred = false;
          rows->reset();
        }
        if (!deferred) {
          VL_TRY(auto checksum, row.optional_text(1));
          VL_TRY(auto size, row.optional_uint64(2));
          VL_TRY(auto modified, row.optional_text(3));
          VL_TRY(auto extractable, row.optional_int64(4));
          // A NULL column makes no entry, so a missing key means "not known". A file size of 0 is
          // a value and does get its entry.
          if (checksum) put(r.checksums, path, std::move(*checksum));
          if (size) put(r.file_sizes, path, *size);
          if (modified) put(r.file_modified_timestamps, path, std::move(*modified));
          if (extractable) put(r.text_extractable, path, *extractable != 0);
        }
        // Read even while the other maps wait, because fill_file_maps does not fill
        // output_filenames.
        VL_TRY(auto output, row.optional_text(5));
        if (output) put(r.output_filenames, path, std::move(*output));
        return {};
      }));
  // Reached only after the last row was read without error; `*rows` is empty here when the rows
  // were given up on the way.
  if (rows && *rows) (*rows)->finish();
  return {};
}

// Sorts the stored output rows into the record's lists by category. The query order puts the parts
// of a category in sequence, with rows that have no part number before the numbered ones.
Result<std::optional<model::CombinedOutputsInfo>> read_combined_outputs(db::Connection& c,
                                                                         std::string_view project_id) {
  model::CombinedOutputsInfo info;
  VL_TRY_VOID(db::for_each_row(
      c,
      "SELECT category, filename, character_count, part_number, total_parts FROM combined_outputs "
      "WHERE project_id = ? ORDER BY category, part_number",
      {project_id},
      {"Failed to prepare combined_outputs query", "Failed to query combined_outputs",
       "Failed to read combined_outputs row"},
      [&](const db::Statement& row) -> Result<void> {
        VL_TRY(auto category, row.text(0));
        model::OutputFileInfo entry;
        VL_TRY(entry.filename, row.text(1));
        VL_TRY(entry.character_count, row.uint64(2));
        VL_TRY(entry.part_number, row.optional_uint64(3));
        VL_TRY(entry.total_parts, row.optional_uint64(4));
        // A row of any other category is passed over.
        if (auto* list = model::outputs_for_category(info, category)) list->push_back(std::move(entry));
        return {};
      }));
  // No usable row reads as absent rather than as a set of empty lists. A record saved with empty
  // lists therefore comes back without outputs info, as write_combined_outputs stores no row for
  // them.
  if (model::has_no_outputs(info)) return std::optional<model::CombinedOutputsInfo>();
  return std::optional<model::CombinedOutputsInfo>(std::move(info));
}

// Stores the project row, labels and combined outputs in one transaction; commit is reached only
// when every step succeeded. The per-file maps of the record are not written here: they come from
// file_metadata, which has its own batch write. The row's key is the `project_id` argument, not
// the id inside the record.
Result<void> write_project(db::Connection& c, std::string_view project_id, const model::ProjectMetadata& r) {
  auto tx = db::Transaction::begin(c, db::Transaction::Kind::deferred);
  if (!tx.ok()) return fail("Failed to start transaction: {}", tx.error().text);

  const std::string selected = encode_path_list(r.selected_paths);
  const std::string synced = encode_path_list(r.last_synced_paths);
  const std::string excluded = encode_path_list(r.excluded_paths);
  // The values stand in the order ?1 to ?23. The "[]" is ?20, shortcuts_json, which only a newly
  // inserted row receives.
  auto upserted = c.execute(
      upsert_project,
      {project_id, r.project_name, r.project_source_type, r.project_root_path, r.project_root_type,
       r.project_status, r.internal_folder_name, r.created_at, r.updated_at, selected, r.custom_instructions,
       r.engine_version, r.last_processed_at, r.varnelith_status, r.last_output_path, synced,
       db::flag_value(r.anonymization_enabled), db::flag_value(r.export_with_provenance), excluded, "[]",
       r.last_export_at, r.last_export_snapshot_json, db::flag_value(r.convert_markdown_sources)});
  if (!upserted.ok()) return fail("Failed to upsert project: {}", upserted.error().text);

  // Labels are replaced as a whole: without the delete, a label removed from the record would stay
  // in the table, as the loop below only adds.
  if (auto deleted = c.execute("DELETE FROM custom_labels WHERE project_id = ?", {project_id}); !deleted.ok()) {
    return fail("Failed to delete custom_labels: {}", deleted.error().text);
  }
  for (const auto& [key, value] : r.custom_labels) {
    auto inserted = c.execute("INSERT INTO custom_labels (project_id, label_key, label_value) VALUES (?1, ?2, ?3)",
                              {project_id, key, value});
    if (!inserted.ok()) return fail("Failed to insert custom_label: {}", inserted.error().text);
  }

  // Runs inside the transaction opened above, as it opens none itself.
  VL_TRY_VOID(write_combined_outputs(c, project_id, r.combined_outputs_info));

  if (auto committed = tx->commit(); !committed.ok()) {
    return fail("Failed to commit transaction: {}", committed.error().text);
  }
  return {};
}

}  // namespace

// Replaces all output rows of the project. It opens no transaction, so the caller must hold one:
// otherwise a failure after the delete would leave the project with its old outputs gone and the
// new ones partly written.
Result<void> write_combined_outputs(db::Connection& c, std::string_view project_id,
                                    const std::optional<model::CombinedOutputsInfo>& outputs) {
  if (auto deleted = c.execute("DELETE FROM combined_outputs WHERE project_id = ?", {project_id}); !deleted.ok()) {
    return fail("Failed to delete combined_outputs: {}", deleted.error().text);
  }
  // Absent outputs clear the table for this project; the delete was all there was to do.
  if (!outputs) return {};
  auto insert = c.prepare(
      "INSERT INTO combined_outputs (project_id, category, filename, character_count, part_number, total_parts) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert.ok()) return fail("Failed to insert combined_output: {}", insert.error().text);
  const model::CombinedOutputsInfo& info = *outputs;
  // The names are the category values that read_combined_outputs passes to outputs_for_category;
  // one unknown to it would be stored but skipped on reading. The pairs hold pointers so that the
  // lists are not copied.
  for (const auto& [category, list] :
       {std::pair{"files", &info.files}, std::pair{"email", &info.email}, std::pair{"cloud", &info.cloud},
        std::pair{"knowledge", &info.knowledge}}) {
    for (const model::OutputFileInfo& entry : *list) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // comes before the bind in each round.
      insert->reset();
      auto inserted =
          insert->bind({project_id, category, entry.filename, entry.character_count, entry.part_number, entry.total_parts});
      // Runs only after a good bind, so the one check below covers both steps.
      if (inserted.ok()) inserted = insert->run();
      if (!inserted.ok()) return fail("Failed to insert combined_output: {}", inserted.error().text);
    }
  }
  return {};
}

// Writes just what a build produces: status, times, synced paths and outputs. Name, selection,
// labels and the other settings stay as the database has them, so edits saved while the build ran
// are not overwritten by the record it started from.
Result<void> save_build_result(db::Connection& c, std::string_view project_id, const model::ProjectMetadata& record) {
  // Immediate takes the write lock at the start, so a competing writer shows up here and not
  // halfway through the work.
  auto tx = db::Transaction::begin(c, db::Transaction::Kind::immediate);
  if (!tx.ok()) return fail("Failed to start transaction: {}", tx.error().text);
  auto updated = c.execute(
      "UPDATE projects SET varnelith_status = ?1, last_processed_at = ?2, last_synced_paths_json = ?3, updated_at = ?4 "
      "WHERE project_id = ?5",
      {record.varnelith_status, record.last_processed_at, encode_path_list(record.last_synced_paths), record.updated_at,
       project_id});
  if (!updated.ok()) return fail("Failed to upsert project: {}", updated.error().text);
  // An UPDATE that matches no row is no error in SQL, so a project deleted during the build is
  // noticed only by this count. It must be read before write_combined_outputs, whose own
  // statements change it and would store outputs for a project that is gone.
  if (c.changes() == 0) return fail("Failed to upsert project: the project {} is gone", project_id);
  VL_TRY_VOID(write_combined_outputs(c, project_id, record.combined_outputs_info));
  if (auto committed = tx->commit(); !committed.ok()) {
    return fail("Failed to commit transaction: {}", committed.error().text);
  }
  return {};
}

// Reads everything the record holds. Without a database the older JSON file answers instead, and
// that path may rewrite the file to fill its gaps.
Result<model::ProjectMetadata> load_project_metadata(std::string_view project_id) {
  if (!metadata_db_exists(project_id)) return legacy_project_json_file(project_id);
  VL_TRY(db::Connection c, open_stored_metadata_db(project_id));
  VL_TRY(model::ProjectMetadata record,
         read_project_row<model::ProjectMetadata>(c, select_project_full, project_id, decode_full));
  VL_TRY(record.custom_labels, read_labels(c, project_id));
  VL_TRY_VOID(read_file_rows(c, project_id, record));
  VL_TRY(record.combined_outputs_info, read_combined_outputs(c, project_id));
  return record;
}

// The file maps are left out only for a project with a database; an older one returns its record
// as read from the JSON file.
Result<model::ProjectMetadata> load_project_metadata_without_file_maps(std::string_view project_id) {
  if (!metadata_db_exists(project_id)) return legacy_project_json_file(project_id);
  VL_TRY(db::Connection c, open_stored_metadata_db(project_id));
  return load_project_without_file_rows(c, project_id);
}

Result<ProjectWithFileRows> load_project_with_file_rows(db::Connection& c, std::string_view project_id) {
  ProjectWithFileRows out;
  // The project comes first, as the next call fills the maps of this same record.
  VL_TRY(out.project, load_project_without_file_rows(c, project_id));
  VL_TRY(out.rows, load_file_rows_into(c, project_id, out.project));
  return out;
}

// Works on the caller's open connection and has no fallback to the older JSON file; choosing
// between the two is up to the caller.
Result<model::ProjectMetadata> load_project_without_file_rows(db::Connection& c, std::string_view project_id) {
  VL_TRY(model::ProjectMetadata record,
         read_project_row<model::ProjectMetadata>(c, select_project_full, project_id, decode_full));
  VL_TRY(record.custom_labels, read_labels(c, project_id));
  VL_TRY(record.combined_outputs_info, read_combined_outputs(c, project_id));
  return record;
}

// The result tells the caller what is left to do. With FileMaps::names_only and rows returned,
// only output_filenames is filled, and fill_file_maps must run before the other four maps are
// used. When nothing is returned, the rows could not be held and all maps are already filled.
Result<std::optional<StoredFileRows>> load_file_rows_into(db::Connection& c, std::string_view project_id,
                                                           model::ProjectMetadata& record, FileMaps maps) {
  std::optional<StoredFileRows> rows;
  VL_TRY_VOID(read_file_rows(c, project_id, record, &rows, maps));
  return rows;
}

// Fills the four maps that names_only puts off, following the same rule as the direct read: an
// absent value makes no entry. The texts are copied, so the record does not depend on `rows`
// afterwards.
void fill_file_maps(model::ProjectMetadata& record, const StoredFileRows& rows) {
  rows.for_each([&](std::string_view key, const StoredFileRows::Row& row) {
    const std::string path(key);
    if (auto checksum = row.checksum()) put(record.checksums, path, std::string(*checksum));
    if (auto size = row.file_size()) put(record.file_sizes, path, *size);
    if (auto modified = row.modified_timestamp()) put(record.file_modified_timestamps, path, std::string(*modified));
    if (auto extractable = row.text_extractable()) put(record.text_extractable, path, *extractable);
  });
}

// The light read, without file rows or combined outputs. An older project is still read in full
// and then cut down to the summary.
Result<model::ProjectSummary> load_project_record(std::string_view project_id) {
  if (!metadata_db_exists(project_id)) {
    VL_TRY(model::ProjectMetadata record, legacy_project_json_file(project_id));
    return model::summarize_project(record);
  }
  VL_TRY(db::Connection c, open_stored_metadata_db(project_id));
  VL_TRY(model::ProjectSummary summary,
         read_project_row<model::ProjectSummary>(c, select_project_summary, project_id, decode_summary));
  VL_TRY(summary.custom_labels, read_labels(c, project_id));
  return summary;
}

// Saves the whole record, so each stored field it covers is overwritten with the caller's copy,
// however old. For a narrower change use save_build_result or save_varnelith_status.
Result<void> save_project_metadata(db::Connection& c, std::string_view project_id,
                                   const model::ProjectMetadata& record) {
  return write_project(c, project_id, record);
}

// A single statement, leaving updated_at and all else alone. Unlike save_build_result it does not
// look at the number of changed rows, so a project without a row is not reported.
Result<void> save_varnelith_status(db::Connection& c, std::string_view project_id, model::BuildStatus status) {
  auto updated = c.execute("UPDATE projects SET varnelith_status = ?1 WHERE project_id = ?2",
                           {json::enum_text(status), project_id});
  if (!updated.ok()) return fail("Failed to save build status: {}", updated.error().text);
  return {};
}

// The same save for a caller without an open connection; it opens one for this call.
Result<void> save_project_metadata(std::string_view project_id, const model::ProjectMetadata& record) {
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return write_project(c, project_id, record);
}

}  // namespace vl::store
