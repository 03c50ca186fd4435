// Building the folder tree: depth first, folders before files, names in byte order.
#include "utils/directory_tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "json/unicode.hpp"
#include "model/ignored_entries.hpp"
#include "utils/source_identifier_internal.hpp"
#include "utils/time.hpp"

namespace vl::utils {
namespace {

namespace fs = std::filesystem;
using source_identifier_detail::utf8_lossy;

using unicode::is_valid_utf8;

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

// A folder as the file system knows it, whatever path leads there.
struct FolderIdentity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t max_entries) : max_entries_(max_entries) {}

  Result<std::optional<model::DirectoryTreeEntry>> build(const fs::path& path, std::uint32_t depth) {
    if (depth == 0 || built_ >= max_entries_) return std::optional<model::DirectoryTreeEntry>{};
    // Links are followed.
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return fail("Failed to get metadata: {}", ec.message());
    const auto modified_at = fs::last_write_time(path, ec);
    if (ec) return fail("Failed to get metadata: {}", ec.message());
    ++built_;
    model::DirectoryTreeEntry entry;
    entry.name = entry_name(path);
    entry.path = utf8_lossy(path.string());
    entry.modified = local_date_time(modified_at);
    // A regular file.
    if (fs::is_regular_file(status)) {
      if (model::is_skipped_tree_entry(entry.name)) {
        --built_;
        return std::optional<model::DirectoryTreeEntry>{};
      }
      entry.is_file = true;
      const auto size = fs::file_size(path, ec);
      entry.size = ec ? 0 : size;
      return std::optional{std::move(entry)};
    }
    // Anything else is read as a folder; one that cannot be listed (a pipe, a socket) keeps no entries.
    entry.is_dir = true;
    auto children = list_children(path, depth);
    if (!children.empty()) entry.children = std::move(children);
    return std::optional{std::move(entry)};
  }

 private:
  std::vector<model::DirectoryTreeEntry> list_children(const fs::path& folder, std::uint32_t depth) {
    std::vector<model::DirectoryTreeEntry> children;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return children;
    const FolderIdentity identity{st.st_dev, st.st_ino};
    if (std::find(open_folders_.begin(), open_folders_.end(), identity) != open_folders_.end()) return children;
    open_folders_.push_back(identity);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (!ec) {
      // An entry that cannot be read ends the listing: the iterator cannot step past it.
      while (it != fs::directory_iterator() && built_ < max_entries_) {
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
    open_folders_.pop_back();
    std::stable_sort(children.begin(), children.end(),
                     [](const model::DirectoryTreeEntry& a, const model::DirectoryTreeEntry& b) {
                       if (a.is_dir != b.is_dir) return a.is_dir;
                       return a.name < b.name;  // char_traits<char> compares bytes as unsigned
                     });
    return children;
  }

  std::size_t max_entries_;
  std::size_t built_ = 0;                    // entries made so far, the root included
  std::vector<FolderIdentity> open_folders_;  // the folders being listed, root first
};

}  // namespace

Result<std::optional<model::DirectoryTreeEntry>> build_directory_tree(const std::filesystem::path& path,
                                                                      std::uint32_t depth, std::size_t max_entries) {
  return TreeBuilder(max_entries).build(path, depth);
}

}  // namespace vl::utils
