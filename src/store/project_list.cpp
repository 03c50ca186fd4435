// Listing projects and loading one with its location checked.
#include "store/project_list.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "store/metadata.hpp"
#include "store/project_folders.hpp"
#include "store/project_location.hpp"
#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"
#include "utils/log.hpp"

namespace vl::store {

namespace fs = std::filesystem;

namespace {

// Shared through project_candidates, so list_project_records and internal_folder_names_in_use
// report a failed listing with the same prefixes.
constexpr ListingFailures projects_listing{"Failed to read projects directory", "Failed to read directory entry"};

// The listing's record of a project: the summary's keys, everything else at the values a list
// entry always shows.
model::ProjectMetadata listed_record(model::ProjectSummary s) {
  // `s` is taken by value and emptied by moves. A key that the list should show has to be copied
  // here; one left out shows its default without any error.
  model::ProjectMetadata r;
  r.project_id = std::move(s.project_id);
  r.project_name = std::move(s.project_name);
  r.project_source_type = std::move(s.project_source_type);
  r.project_root_path = std::move(s.project_root_path);
  r.project_root_type = std::move(s.project_root_type);
  r.project_status = std::move(s.project_status);
  r.internal_folder_name = std::move(s.internal_folder_name);
  r.created_at = std::move(s.created_at);
  r.updated_at = std::move(s.updated_at);
  r.selected_paths = std::move(s.selected_paths);
  r.excluded_paths = std::move(s.excluded_paths);
  r.custom_instructions = std::move(s.custom_instructions);
  r.custom_labels = std::move(s.custom_labels);
  r.engine_version = std::move(s.engine_version);
  r.last_processed_at = std::move(s.last_processed_at);
  r.varnelith_status = std::move(s.varnelith_status);
  r.last_output_path = std::move(s.last_output_path);
  r.last_synced_paths = std::move(s.last_synced_paths);
  return r;
}

// A project whose stored data cannot be read is listed all the same, named by its id, so the user
// sees it and can delete it.
model::ProjectMetadata damaged_record(const std::string& project_id, std::string reason) {
  model::ProjectMetadata r;
  r.project_id = project_id;
  // The id is the folder's name, the one thing known without reading the stored data. No times are
  // set, so `updated_at` keeps its default, and that is what the sort compares.
  r.project_name = project_id;
  r.project_status = json::enum_text(model::ProjectStatus::error);
  r.damaged = std::move(reason);
  return r;
}

// The folders under "projects" that hold a project file, in listing order.
Result<std::vector<ProjectFolder>> project_candidates(const fs::path& projects) {
  VL_TRY(std::vector<ProjectFolder> folders, list_project_folders(projects, projects_listing));
  // Folders without a project file are dropped without a warning, and erase_if keeps the order of
  // the rest.
  std::erase_if(folders, [](const ProjectFolder& f) { return !utils::holds_project_files(f.path); });
  return folders;
}

// Only logs; the list itself is not changed. `listed` includes the damaged records, so an
// unreadable project does not count as one that disappeared. With 5 legacy folders, 3 listed
// projects give the warning and 5 do not.
void warn_about_legacy_projects(std::size_t listed, const fs::path& projects) {
  const auto legacy = utils::legacy_projects_dir();
  if (!legacy) return;
  const std::uint64_t legacy_count = utils::count_legacy_project_folders(*legacy);
  if (legacy_count == 0 || listed >= legacy_count) return;
  utils::log_warning(fmt::format(
      "[storage] Found {} project folder(s) under legacy path {} but only {} loaded from {}. If projects "
      "disappeared after an update, copy UUID folders from the legacy path into the current projects directory "
      "(quit the app first, back up both sides).",
      legacy_count, legacy->string(), listed, projects.string()));
}

}  // namespace

Result<std::vector<model::ProjectMetadata>> list_project_records() {
  VL_TRY(fs::path dir, utils::ensure_app_support_dir());
  const fs::path projects = dir / utils::projects_dir_name;
  // No "projects" folder means no projects yet: an empty list, not a failure.
  if (!utils::path_exists(projects)) return std::vector<model::ProjectMetadata>{};

  VL_TRY(std::vector<ProjectFolder> folders, project_candidates(projects));
  std::vector<model::ProjectMetadata> records;
  for (const ProjectFolder& folder : folders) {
    // A project that cannot be read becomes a damaged record and the loop goes on, so one bad
    // folder never hides the others. Only a failure to list the folder itself ends the call with
    // an error.
    auto summary = load_project_record(folder.project_id);
    if (!summary.ok()) {
      utils::log_warning(fmt::format(
          "[projects] Listed '{}' as damaged (unreadable metadata): {}. Directory left intact; repair or restore "
          "from backup.",
          folder.project_id, summary.error().text));
      records.push_back(damaged_record(folder.project_id, summary.error().text));
      continue;
    }
    // The location check works on a summary, so it has to run before the summary is turned into a
    // list record.
    records.push_back(listed_record(check_local_project_location(std::move(summary).value())));
  }
  // Byte order of the texts, greatest first; equal times keep the listing order.
  std::stable_sort(records.begin(), records.end(),
                   [](const model::ProjectMetadata& a, const model::ProjectMetadata& b) {
                     // Text order is time order as long as the stamps share one format and time
                     // zone: "2024-05-10T..." comes before "2024-05-09T..." because '1' is greater
                     // than '0'.
                     return a.updated_at > b.updated_at;
                   });
  warn_about_legacy_projects(records.size(), projects);
  return records;
}

// Works on two records of the same project: the light summary, which is checked and returned, and
// the full record, which is loaded to compare against and is the one written back.
Result<model::ProjectSummary> load_checked_project_summary(std::string_view project_id) {
  VL_TRY(model::ProjectSummary summary, load_project_record(project_id));
  summary = check_local_project_location(std::move(summary));
  VL_TRY(model::ProjectMetadata record, load_project_metadata(project_id));
  bool changed = false;
  // Copies a checked value into the full record only when it differs, and notes that a save is
  // needed. It is generic because the root path is optional while the other keys are plain text.
  auto take = [&](auto& stored, const auto& checked) {
    if (stored == checked) return;
    stored = checked;
    changed = true;
  };
  take(record.project_source_type, summary.project_source_type);
  take(record.project_root_path, summary.project_root_path);
  take(record.project_root_type, summary.project_root_type);
  // For example, a stored status of normal whose folder has gone comes back from the check as
  // missing, which sets `changed`.
  take(record.project_status, summary.project_status);
  // An unchanged record is not written at all. A failed save fails the whole call, although the
  // summary is ready by then. Since `updated_at` stays as it was, opening a project does not move
  // it up the list.
  if (changed) VL_TRY_VOID(save_project_metadata(project_id, record));
  return summary;
}

Result<std::set<std::string>> internal_folder_names_in_use(std::string_view except_project_id) {
  VL_TRY(fs::path dir, utils::ensure_app_support_dir());
  const fs::path projects = dir / utils::projects_dir_name;
  std::set<std::string> names;
  if (!utils::path_exists(projects)) return names;
  VL_TRY(std::vector<ProjectFolder> folders, project_candidates(projects));
  for (const ProjectFolder& folder : folders) {
    // The project is left out by its id, not by removing its folder name from the set afterwards:
    // a name it shares with another project must stay in the set. The default empty id matches no
    // folder, so then no project is left out.
    if (folder.project_id == except_project_id) continue;
    auto summary = load_project_record(folder.project_id);
    // An unreadable project adds no name and does not fail the call. unused_internal_folder_name
    // also looks for an existing folder of that name in the library.
    if (summary.ok()) names.insert(std::move(summary->internal_folder_name));
  }
  return names;
}

}  // namespace vl::store
