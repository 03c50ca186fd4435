// The folder tree of `read_directory_tree`, built from the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "json/result.hpp"
#include "model/file_system_replies.hpp"

namespace vl::utils {

// The root and at most 99 levels below it.
inline constexpr std::uint32_t directory_tree_depth = 100;
// Entries of one tree, the root included: a picker has no use for more, and a tree of a whole disk
// would otherwise take all memory.
inline constexpr std::size_t directory_tree_max_entries = 200'000;

// The entry of `path` with its descendants, listed `depth` levels deep (the path itself is the
// first level); no entry for a budget of 0 and for a file with an ignored name. Fails only when the
// path's own metadata cannot be read ("Failed to get metadata: {e}"); below it, whatever cannot be
// read is left out. Links are followed, but a folder that is already on the chain from the root
// (same device and inode) is shown without children, so no walk follows a link into itself. Once
// `max_entries` entries are built the walk ends and answers what it has.
Result<std::optional<model::DirectoryTreeEntry>> build_directory_tree(
    const std::filesystem::path& path, std::uint32_t depth, std::size_t max_entries = directory_tree_max_entries);

}  // namespace vl::utils
