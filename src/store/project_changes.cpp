// Creating and updating projects.
#include "store/project_changes.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "model/white_space.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/project_list.hpp"
#include "store/project_location.hpp"
#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"
#include "utils/folder_stamp.hpp"
#include "utils/log.hpp"
#include "utils/time.hpp"
#include "utils/uuid.hpp"

namespace vl::store {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Suffixes tried before giving up: far more projects than anyone creates in one minute.
constexpr int max_folder_name_suffix = 100000;

// Held, across processes, from choosing a new project's pack folder name until its folder is in
// place, so two creations never pick the same name.
constexpr std::string_view creation_lock_file = "project-creation.lock";
// Where a new project's folder is made before it is renamed into place; anything left here was
// left by a creation that was killed, since every creation holds the lock while it works here.
constexpr std::string_view creating_dir_name = ".creating";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A NUL ends a path at the system's boundary, so a path holding one names another file than the
// one stored (and a name holding one is cut short in every file name made of it): refused.
std::optional<std::string> nul_in_updates(const model::ProjectUpdates& u) {
  if (u.project_name && has_nul(*u.project_name)) return "the project name";
  if (u.project_root_path && has_nul(*u.project_root_path)) return "the root path";
  const std::pair<const std::optional<std::vector<std::string>>*, const char*> lists[] = {
      {&u.selected_paths, "a selected path"}, {&u.excluded_paths, "an excluded path"},
      {&u.last_synced_paths, "a synced path"}};
  for (const auto& [list, what] : lists) {
    if (*list && std::any_of((*list)->begin(), (*list)->end(), has_nul)) return what;
  }
  if (u.custom_labels) {
    for (const auto& [path, label] : *u.custom_labels) {
      if (has_nul(path)) return "a labelled path";
    }
  }
  return std::nullopt;
}

// The record written under a temporary folder and renamed into place: a creation that stops
// halfway leaves no project folder behind.
Result<void> write_new_project(const std::string& project_id, model::ProjectMetadata& record) {
  VL_TRY(const fs::path app, utils::ensure_app_support_dir());
  const fs::path projects = app / utils::projects_dir_name;
  auto lock = utils::FileLock::acquire(app / creation_lock_file);
  if (!lock.ok()) return fail("Failed to lock project creation: {}", lock.error().text);
  std::error_code ec;
  fs::remove_all(projects / creating_dir_name, ec);  // leftovers, silently
  VL_TRY(record.internal_folder_name, unused_internal_folder_name(record.internal_folder_name));
  const fs::path staging = projects / creating_dir_name / project_id;
  fs::create_directories(staging, ec);
  if (ec) return fail("Failed to create project directory: {}", ec.message());
  {
    VL_TRY(db::Connection c, open_metadata_db_file(staging / utils::metadata_db_file_name));
    VL_TRY_VOID(save_project_metadata(c, project_id, record));
  }  // closed, so its write-ahead log is folded into the file before the folder moves
  fs::rename(staging, projects / project_id, ec);
  std::error_code ignored;
  fs::remove_all(projects / creating_dir_name, ignored);  // the folders of the projects list only projects
  if (ec) return fail("Failed to create project directory: {}", ec.message());
  return {};
}

std::string utc_folder_stamp(system_clock::time_point now) {
  const auto secs = floor<seconds>(now.time_since_epoch());
  const auto day = floor<days>(secs);
  const year_month_day ymd{sys_days(day)};
  const hh_mm_ss<seconds> clock{secs - day};
  return utils::folder_stamp({static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                              static_cast<int>(static_cast<unsigned>(ymd.day())),
                              static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                              static_cast<int>(clock.seconds().count())});
}

}  // namespace

Result<std::string> unused_internal_folder_name(const std::string& stamp) {
  VL_TRY(std::set<std::string> used, internal_folder_names_in_use());
  auto library = utils::library_root_dir();
  auto taken = [&](const std::string& name) {
    return used.contains(name) || (library.ok() && utils::name_is_taken(*library / name));
  };
  if (!taken(stamp)) return stamp;
  for (int n = 2; n <= max_folder_name_suffix; ++n) {
    std::string name = fmt::format("{}_{}", stamp, n);
    if (!taken(name)) return name;
  }
  return fail("Failed to find a free folder name for {}", stamp);
}

model::ProjectMetadata new_project_metadata(std::string project_id, std::string name, system_clock::time_point now) {
  model::ProjectMetadata record;
  record.project_id = std::move(project_id);
  record.project_name = std::move(name);
  record.internal_folder_name = utc_folder_stamp(now);
  record.created_at = utils::rfc3339_utc(now);
  record.updated_at = record.created_at;
  return record;
}

model::ProjectMetadata new_project_metadata(std::string project_id, std::string name) {
  return new_project_metadata(std::move(project_id), std::move(name), system_clock::now());
}

std::string normalize_excluded_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

void apply_project_updates(model::ProjectMetadata& r, const model::ProjectUpdates& u) {
  if (u.project_name) r.project_name = *u.project_name;
  if (u.project_source_type) r.project_source_type = normalize_project_source_type(*u.project_source_type);
  if (u.project_root_path) {
    if (model::is_blank(*u.project_root_path)) r.project_root_path.reset();
    else r.project_root_path = *u.project_root_path;
  }
  if (u.project_root_type) r.project_root_type = normalize_project_root_type(*u.project_root_type);
  if (u.project_status) r.project_status = normalize_project_status(*u.project_status);
  if (u.selected_paths) r.selected_paths = *u.selected_paths;
  if (u.excluded_paths) {
    std::vector<std::string> excluded;
    for (const std::string& entry : *u.excluded_paths) {
      std::string normalized = normalize_excluded_path(entry);
      if (!normalized.empty()) excluded.push_back(std::move(normalized));
    }
    std::sort(excluded.begin(), excluded.end());
    excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
    r.excluded_paths = std::move(excluded);
  }
  if (u.last_synced_paths) r.last_synced_paths = *u.last_synced_paths;
  if (u.custom_instructions) r.custom_instructions = *u.custom_instructions;
  if (u.custom_labels) r.custom_labels = *u.custom_labels;
  if (u.convert_markdown_sources) r.convert_markdown_sources = *u.convert_markdown_sources;
}

Result<model::ProjectMetadata> create_new_project(std::optional<std::string> name,
                                                  std::optional<std::string> root_path,
                                                  std::optional<std::string> root_type) {
  utils::log_line("[create_project] Starting project creation");
  // A blank name gives an export folder and bundle names with nothing of the project in them.
  if (name && model::is_blank(*name)) return fail_text(std::string(blank_name_on_create));
  if (name && has_nul(*name)) return fail_text("Failed to create project: the project name contains a NUL character");
  if (root_path && has_nul(*root_path)) {
    return fail_text("Failed to create project: the root path contains a NUL character");
  }
  auto id = utils::uuid_v4_text();
  if (!id) return fail_text("Failed to create project id: the system's random source is unavailable");
  const std::string project_name = name.value_or("Untitled");
  utils::log_line(fmt::format("[create_project] Project ID: {}, Name: {}", *id, project_name));

  model::ProjectMetadata record = new_project_metadata(*id, project_name);
  if (root_type) record.project_root_type = normalize_project_root_type(*root_type);
  if (root_path && !model::is_blank(*root_path)) record.project_root_path = *root_path;
  utils::log_line("[create_project] Metadata created, writing to database...");

  auto saved = write_new_project(*id, record);
  if (!saved.ok()) {
    utils::log_line(fmt::format("[create_project] Failed to write metadata: {}", saved.error().text));
    return std::move(saved).error();
  }
  utils::log_line(fmt::format("[create_project] Project created successfully: {}", *id));
  return record;
}

Result<model::ProjectMetadata> update_project_record(std::string_view project_id,
                                                     const model::ProjectUpdates& updates) {
  if (updates.project_name && model::is_blank(*updates.project_name)) {
    return fail_text(std::string(blank_name_on_update));
  }
  if (const auto what = nul_in_updates(updates)) {
    return fail("Failed to update project: {} contains a NUL character", *what);
  }
  VL_TRY(model::ProjectMetadata record, load_project_metadata(project_id));
  apply_project_updates(record, updates);
  record.updated_at = utils::rfc3339_utc_now();
  VL_TRY_VOID(save_project_metadata(project_id, record));
  return record;
}

}  // namespace vl::store
