// Building the folder tree: depth first, folders before files, names in byte order.
#include "utils/directory_tree.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "model/conversion_issue.hpp"
#include "utils/source_identifier_internal.hpp"
#include "utils/time.hpp"

namespace vl::utils {
namespace {

namespace fs = std::filesystem;
using source_identifier_detail::utf8_lossy;
using source_identifier_detail::utf8_sequence_at;

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    bool valid = false;
    pos += utf8_sequence_at(s, pos, valid);
    if (!valid) return false;
  }
  return true;
}

// The last name of the path, "." components and a trailing separator skipped; "unknown" when the
// path ends in a root or "..", has no name, or the name is not UTF-8.
std::string entry_name(const fs::path& path) {
  std::optional<fs::path> last;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last || last->has_root_name() || last->has_root_directory() || *last == "..") return "unknown";
  const std::string name = last->string();
  return is_valid_utf8(name) ? name : "unknown";
}

class TreeBuilder {
 public:
  Result<std::optional<model::DirectoryTreeEntry>> build(const fs::path& path, std::uint32_t depth) {
    // 1.
    if (depth == 0) return std::optional<model::DirectoryTreeEntry>{};
    // 2. Links are followed.
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return fail("Failed to get metadata: {}", ec.message());
    const auto modified_at = fs::last_write_time(path, ec);
    if (ec) return fail("Failed to get metadata: {}", ec.message());
    // 3.
    model::DirectoryTreeEntry entry;
    entry.name = entry_name(path);
    entry.path = utf8_lossy(path.string());
    entry.modified = local_date_time(modified_at);
    // 5. Anything that is not a folder.
    if (!fs::is_directory(status)) {
      if (model::is_skipped_tree_entry(entry.name)) return std::optional<model::DirectoryTreeEntry>{};
      entry.is_file = true;
      const auto size = fs::file_size(path, ec);
      entry.size = ec ? 0 : size;  // devices, sockets and pipes have no length
      return std::optional{std::move(entry)};
    }
    // 4. A folder.
    entry.is_dir = true;
    auto children = list_children(path, depth);
    if (!children.empty()) entry.children = std::move(children);
    return std::optional{std::move(entry)};
  }

 private:
  std::vector<model::DirectoryTreeEntry> list_children(const fs::path& folder, std::uint32_t depth) {
    std::vector<model::DirectoryTreeEntry> children;
    std::error_code ec;
    const auto identity = fs::canonical(folder, ec);
    if (!ec) {
      if (std::find(open_folders_.begin(), open_folders_.end(), identity) != open_folders_.end()) return children;
      open_folders_.push_back(identity);
    }
    fs::directory_iterator it(folder, ec);
    if (!ec) {
      // An entry that cannot be read ends the listing: the iterator cannot step past it.
      while (it != fs::directory_iterator()) {
        const fs::path child = it->path();
        // The ignored names are ASCII, so a name that is not UTF-8 never matches.
        if (!model::is_skipped_tree_entry(child.filename().string())) {
          auto built = build(child, depth - 1);
          if (built.ok() && built->has_value()) children.push_back(std::move(**built));
        }
        it.increment(ec);
        if (ec) break;
      }
    }
    if (!identity.empty() && !open_folders_.empty() && open_folders_.back() == identity) open_folders_.pop_back();
    std::stable_sort(children.begin(), children.end(),
                     [](const model::DirectoryTreeEntry& a, const model::DirectoryTreeEntry& b) {
                       if (a.is_dir != b.is_dir) return a.is_dir;
                       return a.name < b.name;  // char_traits<char> compares bytes as unsigned
                     });
    return children;
  }

  std::vector<fs::path> open_folders_;  // canonical paths of the folders being listed, root first
};

}  // namespace

Result<std::optional<model::DirectoryTreeEntry>> build_directory_tree(const std::filesystem::path& path,
                                                                      std::uint32_t depth) {
  return TreeBuilder().build(path, depth);
}

}  // namespace vl::utils
