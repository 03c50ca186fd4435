// The folder tree of `read_directory_tree`, built from the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "json/result.hpp"
#include "model/file_system_replies.hpp"

namespace vl::utils {

// The root and at most 99 levels below it.
inline constexpr std::uint32_t directory_tree_depth = 100;

// The entry of `path` with its descendants, listed `depth` levels deep (the path itself is the
// first level); no entry for a budget of 0 and for a file with an ignored name. Fails only when the
// path's own metadata cannot be read ("Failed to get metadata: {e}"); below it, whatever cannot be
// read is left out. A folder reached again through a link to one of its own ancestors is shown
// without children, so link cycles end.
Result<std::optional<model::DirectoryTreeEntry>> build_directory_tree(const std::filesystem::path& path,
                                                                      std::uint32_t depth);

}  // namespace vl::utils
