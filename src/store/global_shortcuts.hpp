// The user's folder shortcuts, kept for all projects in global_shortcuts.json in the
// application-data folder, and the one-time gathering of the shortcuts that projects stored on
// their own before the list became global. Every change of the file runs under one process-wide
// lock (read, merge, write).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "model/shortcuts.hpp"

namespace vl::store {

inline constexpr std::string_view shortcuts_file_name = "global_shortcuts.json";
inline constexpr std::string_view shortcuts_temp_name = "global_shortcuts.json.tmp";
// An unreadable file is kept here before it is replaced, so a damaged list can still be recovered.
inline constexpr std::string_view shortcuts_bad_name = "global_shortcuts.json.bad";
inline constexpr std::uint64_t max_shortcuts_bytes = 16ull << 20;

// Backslashes become "/", then trailing "/" go: "C:\Docs\" and "C:/Docs" compare equal.
std::string normalize_shortcut_path(std::string_view path);

// The stored list; empty when there is no file or its content is not a shortcut file.
Result<std::vector<model::ProjectShortcut>> read_global_shortcuts();
// Replaces the whole file.
Result<void> write_global_shortcuts(const std::vector<model::ProjectShortcut>& shortcuts);

// `set_global_shortcuts`: paths in their comparison form, types "local" or "drive" only, then the
// whole list stored and given back.
Result<std::vector<model::ProjectShortcut>> shortcut_list_from_arg(std::vector<model::ProjectShortcut> shortcuts);
// `get_global_shortcuts`: the stored list, after gathering the projects' own shortcuts into it
// once (the settings flag `shortcuts_migrated_from_projects` records that it was done).
Result<std::vector<model::ProjectShortcut>> get_global_shortcuts_body();

}  // namespace vl::store
