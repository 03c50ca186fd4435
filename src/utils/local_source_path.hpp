// Local paths of a selection: the name segments of a parsed path, the absolute form that the
// directory commands work with, the one key under which a local file is known, and the quoted
// form in which paths appear in messages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json/result.hpp"

namespace vl::utils {

// A file or folder name gives its text (invalid UTF-8 replaced by U+FFFD); a drive or share
// prefix, the root, "." and ".." give none.
std::optional<std::string> path_component_text(const std::filesystem::path& component);

// The canonical path when it can be made, else the path itself when absolute, else the path
// joined to the current folder. Fails when the path cannot be queried at all.
Result<std::filesystem::path> read_entry_metadata(std::string_view path);

// The canonical path when it can be made, else the path itself when absolute, else the path
// joined to the current folder, else (no current folder) the path as given. Never fails.
std::filesystem::path absolute_local_path(const std::filesystem::path& path);

// The key of a local file in every per-file map of a project (checksums, modification times,
// snapshots): the text of absolute_local_path, invalid UTF-8 replaced by U+FFFD. Every key is
// formed here, so the build, the scans and the new-file check agree on it.
std::string local_path_key(const std::filesystem::path& path);

// The path's text with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A path as messages show it: between double quotes, with backslash and double quote escaped by
// a backslash, control characters as \t, \r, \n, \0 or \u{..}, and bytes that are not UTF-8 as
// \x.. ; so every backslash of a Windows path shows doubled.
std::string quoted_path(std::string_view path);

// The operating system's error text followed by its number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace vl::utils
