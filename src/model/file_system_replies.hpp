// Replies of the file-system commands: the folder tree, one folder's listing, path checks and path
// types. Written only, compact, every key always present (absent values as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

// One file or folder of `read_directory_tree`.
struct DirectoryTreeEntry {
  std::string path;  // the root as given; each child its parent's path joined with its name
  std::string name;  // last component, "unknown" when there is none or it is not UTF-8
  bool is_file = false;
  bool is_dir = false;
  std::optional<std::uint64_t> size;      // files only
  std::optional<std::string> modified;    // local time, "%Y-%m-%d %H:%M:%S"
  // Folders first, then by name in byte order; none (never empty) for a file or a folder with
  // nothing listed.
  std::optional<std::vector<DirectoryTreeEntry>> children;
  friend bool operator==(const DirectoryTreeEntry&, const DirectoryTreeEntry&) = default;
};

// One entry of `list_directory_contents`.
struct FileEntry {
  std::string path;
  std::string name;  // "unknown" when not UTF-8
  bool is_file = false;
  bool is_dir = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> modified;
  std::optional<std::string> extension;  // see file_entry_extension
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// One path of `validate_paths`, as given.
struct PathValidation {
  std::string path;
  bool exists = false;
  std::optional<std::string> error;  // path_does_not_exist when `exists` is false
  friend bool operator==(const PathValidation&, const PathValidation&) = default;
};
inline constexpr std::string_view path_does_not_exist = "Path does not exist";

// One path of `check_path_types`, as given.
struct PathTypeInfo {
  std::string path;
  bool is_file = false;
  bool is_dir = false;
  friend bool operator==(const PathTypeInfo&, const PathTypeInfo&) = default;
};

// The extension of an entry that is not a folder: the text after the last ".", unchanged, empty
// when the name ends with "."; none for a folder, a name without a ".", and a name whose only "."
// is its first character.
std::optional<std::string> file_entry_extension(std::string_view name, bool is_dir);

}  // namespace vl::model

VL_RECORD(vl::model::DirectoryTreeEntry,
          vl::json::field("path", &vl::model::DirectoryTreeEntry::path, vl::json::Presence::required),
          vl::json::field("name", &vl::model::DirectoryTreeEntry::name, vl::json::Presence::required),
          vl::json::field("is_file", &vl::model::DirectoryTreeEntry::is_file, vl::json::Presence::required),
          vl::json::field("is_dir", &vl::model::DirectoryTreeEntry::is_dir, vl::json::Presence::required),
          vl::json::field("size", &vl::model::DirectoryTreeEntry::size, vl::json::Presence::optional),
          vl::json::field("modified", &vl::model::DirectoryTreeEntry::modified, vl::json::Presence::optional),
          vl::json::field("children", &vl::model::DirectoryTreeEntry::children, vl::json::Presence::optional))

VL_RECORD(vl::model::FileEntry,
          vl::json::field("path", &vl::model::FileEntry::path, vl::json::Presence::required),
          vl::json::field("name", &vl::model::FileEntry::name, vl::json::Presence::required),
          vl::json::field("is_file", &vl::model::FileEntry::is_file, vl::json::Presence::required),
          vl::json::field("is_dir", &vl::model::FileEntry::is_dir, vl::json::Presence::required),
          vl::json::field("size", &vl::model::FileEntry::size, vl::json::Presence::optional),
          vl::json::field("modified", &vl::model::FileEntry::modified, vl::json::Presence::optional),
          vl::json::field("extension", &vl::model::FileEntry::extension, vl::json::Presence::optional))

VL_RECORD(vl::model::PathValidation,
          vl::json::field("path", &vl::model::PathValidation::path, vl::json::Presence::required),
          vl::json::field("exists", &vl::model::PathValidation::exists, vl::json::Presence::required),
          vl::json::field("error", &vl::model::PathValidation::error, vl::json::Presence::optional))

VL_RECORD(vl::model::PathTypeInfo,
          vl::json::field("path", &vl::model::PathTypeInfo::path, vl::json::Presence::required),
          vl::json::field("is_file", &vl::model::PathTypeInfo::is_file, vl::json::Presence::required),
          vl::json::field("is_dir", &vl::model::PathTypeInfo::is_dir, vl::json::Presence::required))
