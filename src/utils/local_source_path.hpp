// Local paths of a selection: the name segments of a parsed path and the absolute form that the
// directory commands work with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::utils {

// A file or folder name gives its text (invalid UTF-8 replaced by U+FFFD); a drive or share
// prefix, the root, "." and ".." give none.
std::optional<std::string> path_component_text(const std::filesystem::path& component);

// The canonical path when it can be made, else the path itself when absolute, else the path
// joined to the current folder. Fails when the path cannot be queried at all.
Result<std::filesystem::path> read_entry_metadata(std::string_view path);

}  // namespace vl::utils
