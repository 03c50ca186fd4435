// Local paths of a selection: which items are paths, the base paths of a selection, how a path
// or a source is shown to a reader, and the removal of file-structure blocks from a document head.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
