// Local paths of a selection: which items are paths, the base paths of a selection, how a path
// or a source is shown to a reader, and the removal of file-structure blocks from a document head.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vl::context_pack {

// Drive paths, UNC and verbatim paths, "file://" URIs and paths with one leading slash are local;
// other URIs ("cloud://", "email-thread://", ...), relative paths and bare names are not.
bool is_local_path(std::string_view text);

// The root (when not blank) and every local item, canonical where the file system can resolve
// them, sorted component by component, without duplicates.
std::vector<std::filesystem::path> collect_base_paths(const std::vector<std::string>& selected,
                                                      std::optional<std::string_view> root);

// A local source by display_path, a URI unchanged.
std::string source_display_label(std::string_view source, const std::vector<std::filesystem::path>& bases);

// Below the deepest base that holds it (forward slashes), else "~\..." below the home folder
// (HOME, else USERPROFILE), else the file name.
std::string display_path(const std::filesystem::path& path, const std::vector<std::filesystem::path>& bases);

// display_path and source_display_label for many paths below the same bases: each base, the home
// folder and each folder of the paths given is resolved once, and a file's own name is joined to
// its resolved folder unless the file is a link. Same texts as the two functions; the home folder
// is read when it is made. Safe to share between threads.
class DisplayPaths {
 public:
  explicit DisplayPaths(std::vector<std::filesystem::path> bases);
  DisplayPaths(DisplayPaths&&) noexcept;
  DisplayPaths& operator=(DisplayPaths&&) noexcept;
  ~DisplayPaths();

  std::string of(const std::filesystem::path& path) const;
  std::string source_label(std::string_view source) const;
  const std::vector<std::filesystem::path>& bases() const { return bases_; }
  // Path texts known to be canonical already (they must outlive this): such a path is its own
  // resolved form and is not looked at on disk again.
  void set_canonical_paths(const std::unordered_set<std::string>* paths) { canonical_paths_ = paths; }

 private:
  struct Resolved;
  std::vector<std::filesystem::path> bases_;
  std::unique_ptr<Resolved> resolved_;
  const std::unordered_set<std::string>* canonical_paths_ = nullptr;
};

struct BaseLabel {
  std::string text;
  bool under = false;  // the path lies under one of the bases
  bool operator==(const BaseLabel&) const = default;
};
BaseLabel base_relative_label(const std::filesystem::path& path, const std::vector<std::filesystem::path>& bases);

// "~" or "~\" and the rest with backslashes, when home holds the path.
std::optional<std::string> home_relative_path(const std::filesystem::path& path, const std::filesystem::path& home);

// Path order, component by component; forms of one path that differ in doubled separators or "."
// components count as one, the first one stays. No file-system access.
std::vector<std::filesystem::path> sorted_unique_paths(std::vector<std::filesystem::path> paths);

// Removes the "# File Structure" blocks that stand at the head of a document: the rest of `text`.
std::string_view strip_file_structure_blocks(std::string_view text);

}  // namespace vl::context_pack
