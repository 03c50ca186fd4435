// Where the program's own data lives: the application-data folder ("Varnelith" under APPDATA)
// with "projects" and "logs", each project's folder, the library root under the user's
// documents, and the earlier product's projects folder. Nothing is cached: each call reads the
// environment and the file system afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::utils {

inline constexpr std::string_view app_dir_name = "Varnelith";
inline constexpr std::string_view projects_dir_name = "projects";
inline constexpr std::string_view logs_dir_name = "logs";
inline constexpr std::string_view library_dir_name = "Varnelith Library";
inline constexpr std::string_view legacy_product_dir_name = "Quillarane";
inline constexpr std::string_view legacy_json_file_name = ".varnelith.json";
inline constexpr std::string_view metadata_db_file_name = "metadata.db";

// A name that may be joined to a folder without leaving it: not empty, not "." or "..", and no
// "/", "\", ":", NUL or other control character.
bool is_plain_name(std::string_view name);
// "Invalid project id: {id}" unless the id is a plain name; checked before any file is touched.
Result<void> check_project_id(std::string_view project_id);

// APPDATA joined with "Varnelith"; creates nothing.
Result<std::filesystem::path> app_support_dir_path();
// The same folder after creating it and its "projects" and "logs" sub-folders.
Result<std::filesystem::path> ensure_app_support_dir();
// "projects" joined with the project id; creates the application-data folders, not this one.
Result<std::filesystem::path> project_data_dir(std::string_view project_id);
// The profile folder (USERPROFILE, else HOME) joined with "Documents" and "Varnelith Library".
Result<std::filesystem::path> library_root_dir();
// A project's pack folder: the library root joined with its stored internal folder name, which
// must be a plain name ("Invalid internal folder name: {name}").
Result<std::filesystem::path> library_project_dir(std::string_view internal_folder_name);
// The earlier product's projects folder, when one of its two candidates is an existing folder.
std::optional<std::filesystem::path> legacy_projects_dir();
// Whether the folder holds .varnelith.json or metadata.db (existence only).
bool holds_project_files(const std::filesystem::path& folder);
// Sub-folders that hold ".varnelith.json" or "metadata.db"; 0 when the folder cannot be listed.
std::uint64_t count_legacy_project_folders(const std::filesystem::path& folder);
// A path the user typed or picked: trimmed, "file://" and leading "/" removed, "~" expanded.
std::filesystem::path resolve_user_path(std::string_view text);

}  // namespace vl::utils
