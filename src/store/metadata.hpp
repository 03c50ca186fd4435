// A project's record in its own metadata.db: the projects row, its labels and its combined
// outputs are written by the save; the file rows (written by the pack build's batch upsert) are
// read back into the record's per-file maps by the full load. A project folder without
// metadata.db is an older project, read from .varnelith.json.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "model/project.hpp"
#include "store/file_metadata.hpp"
#include "store/stored_file_rows.hpp"
#include "utils/database.hpp"

namespace vl::store {

Result<model::ProjectMetadata> load_project_metadata(std::string_view project_id);
// The same without the record's per-file maps (checksums, sizes, times, text flags, document
// names), which the file rows fill and which are most of the load of a large project: for a
// caller that reads none of them. A project read from its older file has them all the same.
Result<model::ProjectMetadata> load_project_metadata_without_file_maps(std::string_view project_id);
// The same full load on the caller's connection to the project's database, with the file rows
// behind the record's per-file maps handed over whole as well: they are read once for both.
struct ProjectWithFileRows {
  model::ProjectMetadata project;
  // By file path; none when a row holds a value that does not read (the maps need fewer columns).
  std::optional<StoredFileRows> rows;
};
Result<ProjectWithFileRows> load_project_with_file_rows(db::Connection& c, std::string_view project_id);
// The same in two steps, for a caller with work to start between them: the record without its
// per-file maps, then the file rows, which fill those maps and come back whole.
Result<model::ProjectMetadata> load_project_without_file_rows(db::Connection& c, std::string_view project_id);
// Which of the record's per-file maps the rows fill as they are read: all, or only the document
// names, the others left to fill_file_maps from the rows that come back, where a caller can do
// that beside other work. When the rows cannot be held, every map is filled here all the same.
enum class FileMaps : std::uint8_t { all, names_only };
Result<std::optional<StoredFileRows>> load_file_rows_into(db::Connection& c, std::string_view project_id,
                                                           model::ProjectMetadata& record,
                                                           FileMaps maps = FileMaps::all);
// The record's maps of checksums, sizes, times and text flags from rows read with names_only.
void fill_file_maps(model::ProjectMetadata& record, const StoredFileRows& rows);
// The 18 summary keys only: no file rows and no combined outputs are read.
Result<model::ProjectSummary> load_project_record(std::string_view project_id);
// One transaction: the row (its created_at and stored shortcuts kept when it exists), all labels
// and all combined outputs replaced. The record's own project_id is not used.
Result<void> save_project_metadata(std::string_view project_id, const model::ProjectMetadata& record);
// The same on a connection the caller keeps open.
Result<void> save_project_metadata(db::Connection& c, std::string_view project_id,
                                   const model::ProjectMetadata& record);

// Only the build status of the project's row; nothing else of the record is read or written.
Result<void> save_varnelith_status(db::Connection& c, std::string_view project_id, model::BuildStatus status);
// What a build changes of the project record (its status, times, synced selection and combined
// outputs) in one short transaction; the fields the user edits stay as they are in the database.
Result<void> save_build_result(db::Connection& c, std::string_view project_id, const model::ProjectMetadata& record);
// The combined output rows of the project replaced by these, inside the caller's transaction.
Result<void> write_combined_outputs(db::Connection& c, std::string_view project_id,
                                    const std::optional<model::CombinedOutputsInfo>& outputs);

}  // namespace vl::store
