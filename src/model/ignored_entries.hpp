// The entry names that directory trees and listings leave out.
#pragma once

#include <array>
#include <string_view>

namespace vl::model {

// Entry names that directory trees and listings leave out, compared whole and with case.
inline constexpr std::array<std::string_view, 6> ignored_entry_names = {
    ".git", ".venv", ".DS_Store", "Thumbs.db", "__pycache__", "node_modules"};
bool is_skipped_tree_entry(std::string_view name);

}  // namespace vl::model
