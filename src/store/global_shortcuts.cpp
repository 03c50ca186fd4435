// global_shortcuts.json and the one-time gathering of per-project shortcuts.
#include "store/global_shortcuts.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "store/legacy_project.hpp"
#include "store/metadata_db.hpp"
#include "store/project_folders.hpp"
#include "store/settings_store.hpp"
#include "utils/app_dirs.hpp"
#include "utils/database.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace vl::store {

namespace fs = std::filesystem;
using model::ProjectShortcut;

namespace {

// Held around every write of global_shortcuts.json and around the whole gathering.
std::mutex& shortcuts_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The file's list, or nothing when its content is not a shortcut file. Read errors are the
// operating system's text.
Result<std::optional<std::vector<ProjectShortcut>>> read_shortcuts_file(const fs::path& file) {
  VL_TRY(std::string text, utils::read_file_text(file, max_shortcuts_bytes));
  if (!utils::is_valid_utf8(text)) return std::optional<std::vector<ProjectShortcut>>();
  auto parsed = json::read_text<model::ShortcutsFile>(text);
  if (!parsed.ok()) return std::optional<std::vector<ProjectShortcut>>();
  return std::optional<std::vector<ProjectShortcut>>(std::move(parsed).value().shortcuts);
}

Result<std::vector<ProjectShortcut>> read_locked() {
  VL_TRY(fs::path dir, utils::ensure_app_support_dir());
  const fs::path file = dir / shortcuts_file_name;
  if (!utils::path_exists(file)) return std::vector<ProjectShortcut>{};
  auto stored = read_shortcuts_file(file);
  if (!stored.ok()) return fail("Failed to read global_shortcuts.json: {}", stored.error().text);
  if (stored->has_value()) return std::move(**stored);
  // A damaged list is not answered as an empty one: it is set aside, where the user can recover
  // it, and said; the next read finds no file and starts a new list.
  std::error_code ec;
  fs::rename(file, dir / shortcuts_bad_name, ec);
  if (ec) return fail("Failed to read global_shortcuts.json: it is damaged and could not be set aside: {}", ec.message());
  utils::log_warning(fmt::format("[shortcuts] {} could not be read; set aside as {}", utils::quoted_path(file.string()),
                                 shortcuts_bad_name));
  return fail("Failed to read global_shortcuts.json: it is not a shortcut list; it was set aside as {}",
              shortcuts_bad_name);
}

// A file that does not read as a shortcut list is copied aside before the new list replaces it:
// reading treats it as empty, and without the copy the user's list would be gone for good.
Result<void> keep_unreadable_file(const fs::path& dir, const fs::path& file) {
  if (!utils::path_exists(file)) return {};
  auto stored = read_shortcuts_file(file);
  if (stored.ok() && stored->has_value()) return {};
  std::error_code ec;
  fs::copy_file(file, dir / shortcuts_bad_name, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("Failed to keep unreadable global_shortcuts.json: {}", ec.message());
  utils::log_warning(fmt::format("[shortcuts] {} could not be read; kept as {} before it is replaced",
                                 utils::quoted_path(file.string()), shortcuts_bad_name));
  return {};
}

Result<void> write_locked(const std::vector<ProjectShortcut>& shortcuts) {
  VL_TRY(fs::path dir, utils::ensure_app_support_dir());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create app support dir: {}", ec.message());
  const fs::path file = dir / shortcuts_file_name;
  VL_TRY_VOID(keep_unreadable_file(dir, file));

  const std::string text = model::shortcuts_file_to_json(model::ShortcutsFile{shortcuts});
  const fs::path temp = dir / shortcuts_temp_name;
  return utils::replace_file(temp, file, text, "Failed to write global_shortcuts temp",
                             "Failed to finalize global_shortcuts");
}

// The `shortcuts_json` column of a project database: only the gathering reads it.
Result<std::vector<ProjectShortcut>> database_shortcuts(std::string_view project_id) {
  VL_TRY(db::Connection c, open_stored_metadata_db(project_id));
  auto statement = c.prepare("SELECT shortcuts_json FROM projects WHERE project_id = ?1");
  if (!statement.ok()) return fail("Failed to read shortcuts_json: {}", statement.error().text);
  if (auto bound = statement->bind({project_id}); !bound.ok()) {
    return fail("Failed to read shortcuts_json: {}", bound.error().text);
  }
  auto stepped = statement->step();
  if (!stepped.ok()) return fail("Failed to read shortcuts_json: {}", stepped.error().text);
  if (!stepped.value()) return std::vector<ProjectShortcut>{};
  auto text = statement->optional_text(0);
  if (!text.ok()) return fail("Failed to read shortcuts_json: {}", text.error().text);
  if (!text->has_value()) return std::vector<ProjectShortcut>{};
  auto list = json::read_text<std::vector<ProjectShortcut>>(**text);
  return list.ok() ? std::move(list).value() : std::vector<ProjectShortcut>{};
}

// The `shortcuts` key of an older project's .varnelith.json, element by element.
Result<std::vector<ProjectShortcut>> legacy_file_shortcuts(std::string_view project_id) {
  VL_TRY(fs::path dir, utils::project_data_dir(project_id));
  const fs::path file = dir / utils::legacy_json_file_name;
  if (!utils::path_exists(file)) return std::vector<ProjectShortcut>{};
  auto text = utils::read_file_text(file, max_legacy_json_bytes);
  if (!text.ok()) return fail("Failed to read legacy metadata JSON: {}", text.error().text);
  auto value = json::parse(*text);
  if (!value.ok()) return fail("Failed to parse metadata JSON: {}", value.error().text);
  std::vector<ProjectShortcut> shortcuts;
  const json::Value* list = value->find("shortcuts");
  if (!list || !list->is_array()) return shortcuts;
  for (const json::Value& element : list->as_array()) {
    auto shortcut = json::read_value<ProjectShortcut>(element);
    if (shortcut.ok()) shortcuts.push_back(std::move(shortcut).value());
  }
  return shortcuts;
}

Result<std::vector<ProjectShortcut>> project_shortcuts(std::string_view project_id) {
  if (metadata_db_exists(project_id)) return database_shortcuts(project_id);
  return legacy_file_shortcuts(project_id);
}

// Steps 3 to 7 of the gathering: the global list first, then each project in listing order; the
// first occurrence of a path (in comparison form) wins.
Result<void> gather_locked() {
  VL_TRY(std::vector<ProjectShortcut> merged, read_locked());
  std::set<std::string, std::less<>> seen;
  for (const ProjectShortcut& s : merged) seen.insert(normalize_shortcut_path(s.path));

  VL_TRY(fs::path dir, utils::ensure_app_support_dir());
  const fs::path projects = dir / utils::projects_dir_name;
  if (utils::path_exists(projects)) {
    VL_TRY(std::vector<ProjectFolder> folders,
           list_project_folders(projects, {"Failed to read projects dir", ""}));
    for (const ProjectFolder& folder : folders) {
      // A name that cannot be a project id is passed over like one that is not UTF-8: one stray
      // folder must not stop the gathering for good.
      if (!utils::is_plain_name(folder.project_id)) continue;
      // Nor does a project whose database is damaged (it is listed as such).
      auto read = project_shortcuts(folder.project_id);
      if (!read.ok() && read.error().text.starts_with(damaged_database_prefix)) {
        utils::log_warning(fmt::format("[shortcuts] Passed over project '{}': {}", folder.project_id, read.error().text));
        continue;
      }
      VL_TRY(std::vector<ProjectShortcut> own, std::move(read));
      for (ProjectShortcut& s : own) {
        s.path = normalize_shortcut_path(s.path);
        if (!seen.insert(s.path).second) continue;
        merged.push_back(std::move(s));
      }
    }
  }
  return write_locked(merged);
}

}  // namespace

std::string normalize_shortcut_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

Result<std::vector<ProjectShortcut>> read_global_shortcuts() {
  std::lock_guard lock(shortcuts_file_mutex());
  return read_locked();
}

Result<void> write_global_shortcuts(const std::vector<ProjectShortcut>& shortcuts) {
  std::lock_guard lock(shortcuts_file_mutex());
  return write_locked(shortcuts);
}

Result<std::vector<ProjectShortcut>> shortcut_list_from_arg(std::vector<ProjectShortcut> shortcuts) {
  for (ProjectShortcut& s : shortcuts) {
    // A NUL would end the path early wherever it is opened.
    if (s.path.find('\0') != std::string::npos) {
      return fail_text("Failed to save shortcuts: a shortcut path contains a NUL character");
    }
    s.path = normalize_shortcut_path(s.path);
    if (s.type != "local" && s.type != "drive") {
      return fail("Invalid shortcut type '{}': expected 'local' or 'drive'", s.type);
    }
  }
  VL_TRY_VOID(write_global_shortcuts(shortcuts));
  return shortcuts;
}

Result<std::vector<ProjectShortcut>> get_global_shortcuts_body() {
  // The flag
  VL_TRY(model::GlobalSettings settings, load_global_settings());
  if (settings.shortcuts_migrated_from_projects) return read_global_shortcuts();
  // Then the gathering, as one read-merge-write of the file
  {
    std::lock_guard lock(shortcuts_file_mutex());
    VL_TRY_VOID(gather_locked());
  }
  // The flag, set on the settings as they are now; the list as stored
  VL_TRY_VOID(modify_global_settings([](model::GlobalSettings& s) {
    s.shortcuts_migrated_from_projects = true;
    return true;
  }));
  return read_global_shortcuts();
}

}  // namespace vl::store
