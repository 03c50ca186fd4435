// The keys of local files as the walk found them: a file's key is its canonical path, looked up
// where the walk resolved it, so the routing and the stages never resolve a path twice.
#include <string>

#include "commands/pack_build/selection/selection_route.hpp"
#include "utils/local_source_path.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;

std::string LocalFileKeys::of(const fs::path& path) const {
  if (const std::string* key = canonical(path)) return *key;
  return utils::local_path_key(path);
}

const std::string& LocalFileKeys::of(const fs::path& path, std::string& made) const {
  if (const std::string* key = canonical(path)) return *key;
  made = utils::local_path_key(path);
  return made;
}

std::optional<std::string> LocalFileKeys::file_uri(std::string_view key) const {
  // Resolving the key would give the key itself again: it names no link and no "." or "..".
  if (canonical_keys_.contains(std::string(key))) return "file://" + std::string(key);
  return canonical_file_uri(key);
}

const std::string* LocalFileKeys::canonical(const fs::path& path) const {
  const auto it = keys_.find(path.native());
  return it == keys_.end() ? nullptr : &it->second;
}

}  // namespace vl::commands::build
