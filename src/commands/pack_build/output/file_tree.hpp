// The "# File Structure" section: the folder tree of every base folder that holds selected
// material, with the selected items and the folders that lead to them marked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vl::commands::build {

inline constexpr std::size_t max_file_tree_lines = 20'000;

// `excluded` in the routing's normalised form: excluded entries and their subtrees are left out,
// so their names never travel in a pack.
std::string build_file_tree_section(const std::vector<std::string>& selected_paths,
                                    const std::vector<std::filesystem::path>& display_roots,
                                    const std::vector<std::string>& excluded = {});

}  // namespace vl::commands::build
