// The installation-wide settings file, settings.json in the application-data folder: read
// afresh by every caller (a missing file means the defaults), written whole through a backup
// copy (settings.json.bak), a flushed temporary sibling (settings.json.tmp) and a rename.
// Every change of the file runs under one process-wide lock, so concurrent read-modify-write
// callers (project deletion, the last project, the shortcut gathering) never undo each other.
#pragma once

#include <cstdint>
#include <functional>

#include "json/result.hpp"
#include "model/settings.hpp"

namespace vl::store {

inline constexpr std::string_view settings_file_name = "settings.json";
inline constexpr std::string_view settings_backup_name = "settings.json.bak";
inline constexpr std::string_view settings_temp_name = "settings.json.tmp";
// Our own small file; anything larger is not one we wrote.
inline constexpr std::uint64_t max_settings_bytes = 16ull << 20;

// The stored settings, or the defaults when there is no file (nothing is written then).
Result<model::GlobalSettings> load_global_settings();
// Replaces the whole file.
Result<void> save_global_settings(const model::GlobalSettings& settings);
// Load, change and save under the lock. `change` answers whether anything is to be saved; a
// load error is answered unchanged and nothing is written.
Result<void> modify_global_settings(const std::function<bool(model::GlobalSettings&)>& change);

}  // namespace vl::store
