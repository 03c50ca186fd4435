// The walk filter of the selection routing.
#include "commands/pack_build/selection/selection_walk_filter.hpp"

#include "commands/pack_build/selection/selection_route.hpp"

namespace vl::commands::build {

namespace fs = std::filesystem;

// Cuts a walked entry down to its part below the selected folder, by text alone, and tests that
// part for ignored names before the whole path is tested for exclusion.
fs::path path_below_root(const fs::path& entry, const fs::path& root) {
  const fs::path below = entry.lexically_relative(root);
  if (below.empty()) return entry;  // another root or prefix
  if (below == ".") return {};      // the root itself
  if (*below.begin() == "..") return entry;
  return below;
}

bool selection_walk_filter(const fs::path& entry, const fs::path& root, const std::vector<std::string>& excluded,
                           std::uint64_t& excluded_count) {
  if (path_has_ignored_component(path_below_root(entry, root))) return false;
  if (is_excluded_path(entry, excluded)) {
    // An excluded folder adds one, however many files it holds.
    ++excluded_count;
    return false;
  }
  return true;
}

}  // namespace vl::commands::build
