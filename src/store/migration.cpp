// Migrating .varnelith.json projects into their databases.
#include "store/migration.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "store/legacy_project.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/project_folders.hpp"
#include "utils/app_dirs.hpp"
#include "utils/database.hpp"
#include "utils/file_io.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace vl::store {

namespace fs = std::filesystem;

namespace {

// Moves a project's JSON record into a newly built SQLite database. For one project or for each
// project folder, a run checks that the JSON file is there and that no database is, loads the
// record and the shortcuts, and fills a temporary database in a single transaction whose row
// counts are checked before the commit. The closed temporary file then takes the final name, and
// only after that is the JSON file renamed as a backup. That order matters: a failure before the
// name is taken leaves no metadata.db from this run, so the project can be migrated again.
constexpr std::string_view insert_project =
    "INSERT INTO projects (project_id, project_name, project_source_type, project_root_path, project_root_type, "
    "project_status, internal_folder_name, created_at, updated_at, selected_paths_json, custom_instructions, "
    "engine_version, last_processed_at, varnelith_status, last_output_path, last_synced_paths_json, "
    "anonymization_enabled, export_with_provenance, excluded_paths_json, shortcuts_json, last_export_at, "
    "last_export_snapshot_json, convert_markdown_sources) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)";

// Placeholders are bound by position, so the column order here and the value order in insert_rows
// must change together.
constexpr std::string_view insert_file =
    "INSERT INTO file_metadata (project_id, file_path, checksum, file_size, modified_timestamp, text_extractable, "
    "output_filename) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

constexpr std::string_view insert_label =
    "INSERT INTO custom_labels (project_id, label_key, label_value) VALUES (?1, ?2, ?3)";

constexpr std::string_view insert_output =
    "INSERT INTO combined_outputs (project_id, category, filename, character_count, part_number, total_parts) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// The database under construction and SQLite's side files; removed unless the run hands the file
// over. Declared before the connection, so the connection is closed first.
class TemporaryDatabase {
 public:
  explicit TemporaryDatabase(fs::path path) : path_(std::move(path)) {}
  // A copy would be a second owner whose destructor removes the same file, so copying is ruled
  // out.
  TemporaryDatabase(const TemporaryDatabase&) = delete;
  TemporaryDatabase& operator=(const TemporaryDatabase&) = delete;
  // Also runs after a successful hand-over. If metadata.db was made as a hard link, removing the
  // temporary name leaves the data reachable through the other one; if the file was renamed,
  // nothing is left under this name and the removal does nothing.
  ~TemporaryDatabase() {
    std::error_code ec;
    // The empty suffix stands for the main file itself. Errors land in ec and are ignored, since a
    // missing side file is normal and a destructor has nobody to report to.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(fs::path(path_.string() + suffix), ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The value of the file's top-level `shortcuts` key as compact JSON, whatever it holds; "[]"
// without the key or without the file.
Result<std::string> legacy_shortcuts_json(std::string_view project_id) {
  VL_TRY(fs::path dir, utils::project_data_dir(project_id));
  const fs::path file = dir / utils::legacy_json_file_name;
  if (!utils::path_exists(file)) return std::string("[]");
  // The read is bounded by max_legacy_json_bytes. From here on, a read or parse failure ends the
  // migration instead of falling back to "[]", which would silently drop the user's shortcuts.
  auto text = utils::read_file_text(file, max_legacy_json_bytes);
  if (!text.ok()) return fail("Failed to read metadata JSON: {}", text.error().text);
  auto value = json::parse(*text);
  if (!value.ok()) return fail("Failed to parse metadata JSON: {}", value.error().text);
  const json::Value* shortcuts = value->find("shortcuts");
  return shortcuts ? json::write_compact(*shortcuts) : std::string("[]");
}

// The SQL must have one placeholder, for the project id, and give its number in the first column.
Result<std::int64_t> count_rows(db::Connection& c, std::string_view sql, std::string_view project_id) {
  return db::query_single_row(c, sql, {project_id}, [](const db::Statement& row) { return row.int64(0); });
}

// Counts of the rows the transaction inserted, read back inside it.
Result<void> verify_counts(db::Connection& c, std::string_view project_id, const MigrationOutcome& o) {
  auto files = count_rows(c, "SELECT COUNT(*) FROM file_metadata WHERE project_id = ?", project_id);
  if (!files.ok()) return fail("Failed to verify file_metadata count: {}", files.error().text);
  // COUNT(*) arrives as a signed integer but is never negative, so the cast to the counter's
  // unsigned type keeps its value. With three checksums in the record, insert_rows has counted 3
  // and the table must hold 3 rows for this project.
  if (static_cast<std::uint64_t>(*files) != o.files_migrated) {
    return fail("Data integrity check failed: expected {} files, found {}", o.files_migrated, *files);
  }
  auto labels = count_rows(c, "SELECT COUNT(*) FROM custom_labels WHERE project_id = ?", project_id);
  if (!labels.ok()) return fail("Failed to verify custom_labels count: {}", labels.error().text);
  if (static_cast<std::uint64_t>(*labels) != o.labels_migrated) {
    return fail("Data integrity check failed: expected {} labels, found {}", o.labels_migrated, *labels);
  }
  auto outputs = count_rows(c, "SELECT COUNT(*) FROM combined_outputs WHERE project_id = ?", project_id);
  if (!outputs.ok()) return fail("Failed to verify combined_outputs count: {}", outputs.error().text);
  if (static_cast<std::uint64_t>(*outputs) != o.outputs_migrated) {
    return fail("Data integrity check failed: expected {} outputs, found {}", o.outputs_migrated, *outputs);
  }
  return {};
}

// Every field of the record goes into the database: a user's exclusions, root and status must
// survive the move as they are.
Result<MigrationOutcome> insert_rows(db::Connection& c, std::string_view project_id, const model::ProjectMetadata& r,
                                     const std::string& shortcuts) {
  MigrationOutcome outcome;
  auto tx = db::Transaction::begin(c, db::Transaction::Kind::deferred);
  if (!tx.ok()) return fail("Failed to start transaction: {}", tx.error().text);

  // The three path lists have no tables of their own; each is stored as JSON text in one column of
  // the project row.
  const std::string selected = json::to_compact(r.selected_paths);
  const std::string synced = json::to_compact(r.last_synced_paths);
  const std::string excluded = json::to_compact(r.excluded_paths);
  // The 23 values follow the column list of insert_project, from project_id as ?1 to
  // convert_markdown_sources as ?23. Many neighbours are text, so two swapped values would be
  // stored without an error.
  auto project = c.execute(
      insert_project,
      {project_id, r.project_name, r.project_source_type, r.project_root_path, r.project_root_type,
       r.project_status, r.internal_folder_name, r.created_at, r.updated_at, selected, r.custom_instructions,
       r.engine_version, r.last_processed_at, r.varnelith_status, r.last_output_path, synced,
       db::flag_value(r.anonymization_enabled), db::flag_value(r.export_with_provenance), excluded, shortcuts,
       r.last_export_at, r.last_export_snapshot_json, db::flag_value(r.convert_markdown_sources)});
  if (!project.ok()) return fail("Failed to insert project: {}", project.error().text);

  auto files = c.prepare(insert_file);
  if (!files.ok()) return fail("Failed to prepare file_metadata statement: {}", files.error().text);
  // The checksums decide which files get a row; the other maps only add columns to it. A path
  // found in file_sizes but not in checksums produces no row.
  for (const auto& [path, checksum] : r.checksums) {
    // Gives an empty optional when the map lacks this path, so an unknown size or timestamp stays
    // distinct from a recorded zero.
    auto lookup = [&](const auto& map) {
      const auto it = map.find(path);
      return it == map.end() ? std::nullopt : std::optional(it->second);
    };
    const auto extractable = lookup(r.text_extractable);
    // Three states are kept: extractable, not extractable, and not recorded. Only the first two
    // become a flag value.
    const std::optional<std::int64_t> extractable_flag =
        extractable ? std::optional(db::flag_value(*extractable)) : std::nullopt;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before each bind of the reused statement.
    files->reset();
    auto inserted = files->bind({project_id, path, checksum, lookup(r.file_sizes), lookup(r.file_modified_timestamps),
                                 extractable_flag, lookup(r.output_filenames)});
    // The row runs only if binding worked, and the one check below reports whichever of the two
    // failed.
    if (inserted.ok()) inserted = files->run();
    if (!inserted.ok()) return fail("Failed to insert file_metadata for {}: {}", path, inserted.error().text);
    // Counted only after the insert succeeded; verify_counts later compares this number with the
    // table.
    ++outcome.files_migrated;
  }

  auto labels = c.prepare(insert_label);
  if (!labels.ok()) return fail("Failed to prepare custom_labels statement: {}", labels.error().text);
  for (const auto& [key, value] : r.custom_labels) {
    labels->reset();
    auto inserted = labels->bind({project_id, key, value});
    if (inserted.ok()) inserted = labels->run();
    if (!inserted.ok()) return fail("Failed to insert custom_label {}: {}", key, inserted.error().text);
    ++outcome.labels_migrated;
  }

  // A record without this information adds no rows, and outputs_migrated stays at the value that
  // verify_counts then expects to find.
  if (r.combined_outputs_info) {
    auto outputs = c.prepare(insert_output);
    if (!outputs.ok()) return fail("Failed to prepare combined_outputs statement: {}", outputs.error().text);
    const model::CombinedOutputsInfo& info = *r.combined_outputs_info;
    // Each list is paired with the text stored in the category column; the pairs point into the
    // record, so no list is copied. Two entries under files and one under email give three rows
    // and add 3 to outputs_migrated.
    for (const auto& [category, list] :
         {std::pair{"files", &info.files}, std::pair{"email", &info.email}, std::pair{"cloud", &info.cloud},
          std::pair{"knowledge", &info.knowledge}}) {
      for (const model::OutputFileInfo& entry : *list) {
        outputs->reset();
        auto inserted =
            outputs->bind({project_id, category, entry.filename, entry.character_count, entry.part_number,
                           entry.total_parts});
        if (inserted.ok()) inserted = outputs->run();
        if (!inserted.ok()) return fail("Failed to insert combined_output: {}", inserted.error().text);
        ++outcome.outputs_migrated;
      }
    }
  }

  // Checked before the commit: a mismatch commits nothing.
  VL_TRY_VOID(verify_counts(c, project_id, outcome));
  if (auto committed = tx->commit(); !committed.ok()) {
    return fail("Failed to commit migration transaction: {}", committed.error().text);
  }
  // Set only once the commit has succeeded; the earlier exits return an error instead of an
  // outcome.
  outcome.success = true;
  return outcome;
}

// The finished database becomes metadata.db only if no database of that name exists by now
// (a hard link never replaces a file); another run that got there first has migrated the project.
Result<bool> take_database_name(const fs::path& temp, const fs::path& target) {
  std::error_code ec;
  // The link is made in one step that fails if the name exists, so checking and taking the name
  // cannot be separated by another run.
  fs::create_hard_link(temp, target, ec);
  if (!ec) return true;
  if (ec == std::errc::file_exists) return false;
  // A file system without hard links: the name is checked, then taken by a rename.
  if (utils::name_is_taken(target)) return false;
  std::error_code rename_ec;
  // A rename can replace an existing file, unlike the link, which is why the name is checked
  // first.
  fs::rename(temp, target, rename_ec);
  if (rename_ec) return fail("Failed to move the migrated database into place: {}", rename_ec.message());
  return true;
}

Result<MigrationOutcome> build_database(std::string_view project_id, const fs::path& dir) {
  // The record, read from the JSON file (which may fill its gaps and rewrite it)
  VL_TRY(model::ProjectMetadata record, load_project_metadata(project_id));
  // The shortcuts, read before any file is made
  VL_TRY(std::string shortcuts, legacy_shortcuts_json(project_id));

  // Then a complete database under a name nobody reads
  auto suffix = utils::uuid_v4_text();
  if (!suffix) return fail_text("Failed to create migration database: the system's random source is unavailable");
  // The random suffix keeps two runs on the same project from building in one file. Staying in the
  // project's folder keeps the later link or rename within one directory.
  TemporaryDatabase temp(dir / fmt::format("{}.migrating-{}", utils::metadata_db_file_name, *suffix));
  MigrationOutcome outcome;
  {
    // The inner block closes the connection before the file gets its final name; the outcome is
    // declared outside because it is still needed afterwards.
    VL_TRY(db::Connection c, open_metadata_db_file(temp.path()));
    VL_TRY(outcome, insert_rows(c, project_id, record, shortcuts));
    // Only the main file is moved into place: the committed rows must be in it, not in the WAL.
    auto mode = db::query_single_row(c, "PRAGMA journal_mode=DELETE", {},
                                     [](const db::Statement& row) { return row.text(0); });
    if (!mode.ok()) return fail("Failed to finalize migrated database: {}", mode.error().text);
    if (*mode != "delete") return fail("Failed to finalize migrated database: journal mode stayed {}", *mode);
  }
  VL_TRY(bool placed, take_database_name(temp.path(), dir / utils::metadata_db_file_name));
  // Losing the name to another run counts as success with zero counts, because this run's rows are
  // thrown away with the temporary file.
  if (!placed) return MigrationOutcome{true, 0, 0, 0, std::string(already_migrated_text)};

  // The JSON file moved aside; a failure leaves it beside the database, which wins from now on
  std::error_code ec;
  fs::rename(dir / utils::legacy_json_file_name, dir / legacy_json_backup_name, ec);
  // Only logged, because the data is already in place and the migration still counts as done.
  if (ec) utils::log_line(fmt::format("Warning: Failed to backup JSON file: {}", ec.message()));
  return outcome;
}

model::MigrationResult timed_result(std::string project_id, const Result<MigrationOutcome>& run,
                                    std::chrono::steady_clock::duration elapsed) {
  model::MigrationResult result;
  result.project_id = std::move(project_id);
  // Whole milliseconds, rounded down: 1.9 ms is reported as 1.
  result.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  if (!run.ok()) {
    result.error = run.error().text;
    return result;
  }
  result.success = run->success;
  result.files_migrated = run->files_migrated;
  result.labels_migrated = run->labels_migrated;
  result.outputs_migrated = run->outputs_migrated;
  // The text is copied for successful runs too: an already migrated project has success set and
  // still carries its message here.
  result.error = run->error;
  return result;
}

}  // namespace

Result<MigrationOutcome> migrate_project_json_to_sqlite(std::string_view project_id) {
  // The folder; the JSON file; no database yet
  VL_TRY(fs::path dir, utils::project_data_dir(project_id));
  // A missing JSON file is an outcome with success false, not an error. Since this test comes
  // first, a second run after a complete migration, with the JSON file already renamed, reports it
  // as not found; the already migrated answer needs both files present.
  if (!utils::path_exists(dir / utils::legacy_json_file_name)) {
    return MigrationOutcome{false, 0, 0, 0, std::string(json_not_found_text)};
  }
  if (metadata_db_exists(project_id)) return MigrationOutcome{true, 0, 0, 0, std::string(already_migrated_text)};
  return build_database(project_id, dir);
}

Result<std::vector<model::MigrationResult>> migrate_json_projects(const std::optional<std::string>& project_id) {
  using clock = std::chrono::steady_clock;
  VL_TRY(fs::path dir, utils::ensure_app_support_dir());
  const fs::path projects = dir / utils::projects_dir_name;
  std::vector<model::MigrationResult> results;

  if (project_id) {
    const auto start = clock::now();
    auto run = migrate_project_json_to_sqlite(*project_id);
    const auto elapsed = clock::now() - start;
    // For a single requested project a failed run becomes the error of the whole call, whereas the
    // loop over all folders records it in that project's result.
    if (!run.ok()) return std::move(run).error();
    results.push_back(timed_result(*project_id, run, elapsed));
    return results;
  }

  // Without a projects folder there is nothing to migrate, so the list comes back empty.
  if (!utils::path_exists(projects)) return results;
  VL_TRY(std::vector<ProjectFolder> folders,
         list_project_folders(projects, {"Failed to read projects directory", "Failed to read directory entry"}));
  // A failure in one folder does not stop the others; each folder listed yields one result, in
  // listing order.
  for (ProjectFolder& folder : folders) {
    const auto start = clock::now();
    auto run = migrate_project_json_to_sqlite(folder.project_id);
    results.push_back(timed_result(std::move(folder.project_id), run, clock::now() - start));
  }
  return results;
}

}  // namespace vl::store
