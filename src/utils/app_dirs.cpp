// Application-data, project and library folders.
#include "utils/app_dirs.hpp"

#include <system_error>

#include "model/white_space.hpp"
#include "platform/app_paths.hpp"
#include "utils/file_io.hpp"
#include "utils/text.hpp"

namespace vl::utils {

namespace fs = std::filesystem;

namespace {

// An environment value that is set and valid UTF-8 (a value in another encoding counts as unset).
std::optional<std::string> env_text(const char* name) {
  auto value = platform::environment_value(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The second variable is asked when the first is unset and also when its value is not valid UTF-8.
std::optional<std::string> first_env_text(const char* first, const char* second) {
  if (auto value = env_text(first)) return value;
  return env_text(second);
}

Result<void> create_dirs(const fs::path& dir, std::string_view what) {
  std::error_code ec;
  // A folder that already exists is no error here, so repeated calls succeed. The error_code form
  // reports failures without throwing, and they become the failure text below.
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create {}: {}", what, ec.message());
  return {};
}

bool is_existing_dir(const fs::path& path) {
  std::error_code ec;
  // A path that is missing and one that cannot be examined both answer false, because the error
  // code is dropped.
  return fs::is_directory(path, ec);
}

}  // namespace

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The colon is refused because on Windows it can introduce a drive or an alternate data
    // stream, and the backslash is refused on every platform, even where it is an ordinary
    // character.
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
    // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

Result<void> check_project_id(std::string_view project_id) {
  if (!is_plain_name(project_id)) return fail("Invalid project id: {}", project_id);
  return {};
}

Result<fs::path> app_support_dir_path() {
  auto app_data = env_text(platform::app_data_variable);
  if (!app_data) return fail_text("APPDATA environment variable not set; cannot store app data.");
  return fs::path(*app_data) / app_dir_name;
}

Result<fs::path> ensure_app_support_dir() {
  VL_TRY(fs::path dir, app_support_dir_path());
  // The steps end at the first folder that cannot be created; those made before it remain.
  VL_TRY_VOID(create_dirs(dir, "app support directory"));
  VL_TRY_VOID(create_dirs(dir / projects_dir_name, "projects directory"));
  VL_TRY_VOID(create_dirs(dir / logs_dir_name, "logs directory"));
  return dir;
}

Result<fs::path> project_data_dir(std::string_view project_id) {
  // The check comes first so that an id such as "../x" fails before any folder is created.
  VL_TRY_VOID(check_project_id(project_id));
  VL_TRY(fs::path dir, ensure_app_support_dir());
  return dir / projects_dir_name / project_id;
}

Result<fs::path> library_root_dir() {
  // The profile variable goes before the home variable here, while legacy_projects_dir and
  // resolve_user_path ask in the opposite order. Where both are set and differ, the library can
  // lie outside the folder that "~" stands for.
  auto profile = first_env_text(platform::user_profile_variable, platform::home_variable);
  if (!profile) {
    return fail_text(
        "Could not determine your profile folder (USERPROFILE). Sign in again or contact support.");
  }
  return fs::path(*profile) / "Documents" / library_dir_name;
}

Result<fs::path> library_project_dir(std::string_view internal_folder_name) {
  if (!is_plain_name(internal_folder_name)) {
    return fail("Invalid internal folder name: {}", internal_folder_name);
  }
  VL_TRY(fs::path root, library_root_dir());
  return root / internal_folder_name;
}

std::optional<fs::path> legacy_projects_dir() {
  // Under APPDATA
  if (auto app_data = env_text(platform::app_data_variable)) {
    fs::path candidate = fs::path(*app_data) / legacy_product_dir_name / projects_dir_name;
    // When both candidates exist, this one wins. An unset variable or a missing folder just leads
    // on to the second candidate.
    if (is_existing_dir(candidate)) return candidate;
  }
  // Under the home folder, where the earlier product kept it on macOS
  auto home = first_env_text(platform::home_variable, platform::user_profile_variable);
  if (!home) return std::nullopt;
  fs::path candidate = fs::path(*home) / "Library" / "Application Support" / legacy_product_dir_name /
                       projects_dir_name;
  if (is_existing_dir(candidate)) return candidate;
  return std::nullopt;
}

bool holds_project_files(const fs::path& folder) {
  return name_is_taken(folder / legacy_json_file_name) || name_is_taken(folder / metadata_db_file_name);
}

std::uint64_t count_legacy_project_folders(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off midway gives the count reached so far, not an error.
    if (ec) break;
    std::error_code entry_ec;
    // The entry has an error code of its own, so one that cannot be examined is skipped and the
    // walk goes on. A symbolic link to a folder counts as a folder.
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    if (holds_project_files(it->path())) ++count;
  }
  return count;
}

fs::path resolve_user_path(std::string_view text) {
  // Trim
  std::string_view rest = model::trim_white_space(text);
  if (rest.empty()) return {};
  // One "file://" prefix; percent escapes stay
  constexpr std::string_view file_scheme = "file://";
  if (rest.starts_with(file_scheme)) rest.remove_prefix(file_scheme.size());
  // Slashes before a drive letter ("/C:/x", "file:///C:/x"); an absolute path of this
  //    system keeps its root
  std::string_view unslashed = rest;
  while (unslashed.starts_with('/')) unslashed.remove_prefix(1);
  if (platform::starts_with_drive(unslashed)) rest = unslashed;
  // "~", "~/rest", "~\rest"
  if (rest.starts_with('~')) {
    if (auto home = first_env_text(platform::home_variable, platform::user_profile_variable)) {
      if (rest.size() == 1) return fs::path(*home);
      // Both the "~" and its separator are cut off: joining a path that starts with a slash would
      // discard the home folder. A text like "~name" is not expanded and falls through as it
      // stands, as does any "~" when no home folder is known.
      if (rest[1] == '/' || rest[1] == '\\') return fs::path(*home) / rest.substr(2);
    }
  }
  // The text as a path
  return fs::path(rest);
}

}  // namespace vl::utils
