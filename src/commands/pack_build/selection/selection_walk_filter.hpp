// Which entries of a selected folder the selection routing looks at while it walks the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vl::commands::build {

// Keep (true) or drop (false) `entry`, met while walking the selected folder `root` (the root
// itself included):
//  1. dropped when a component below `root` is an ignored name or a dot-name; the components of
//     `root` itself are not tested, so a selected folder that lies inside a folder named "tmp",
//     "build" or ".config" is read like any other;
//  2. else dropped when the whole path lies under an excluded path, and `excluded_count` grows by one;
//  3. else kept.
// A dropped folder is not descended into. `excluded` is in the `normalize_path_separators` form.
bool selection_walk_filter(const std::filesystem::path& entry, const std::filesystem::path& root,
                           const std::vector<std::string>& excluded, std::uint64_t& excluded_count);

// The part of `entry` below `root`, for the ignored-name test; `entry` itself when it does not
// lie below `root` as written.
std::filesystem::path path_below_root(const std::filesystem::path& entry, const std::filesystem::path& root);

}  // namespace vl::commands::build
