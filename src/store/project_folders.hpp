// Listing the "projects" folder of the application data: every command that walks all projects
// (listing, deletion, migration, the shortcut gathering) reads the folder once, in the order the
// system lists it, before it acts on any entry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace vl::store {

struct FolderEntry {
  std::filesystem::path path;
  bool is_directory = false;  // links followed; an entry whose type cannot be read is not one
};

// Prefixes of the two listing failures, each written "{prefix}: {e}"; an empty prefix leaves the
// operating system's text bare.
struct ListingFailures {
  std::string_view open;   // the folder cannot be opened
  std::string_view entry;  // one entry cannot be read; the whole listing fails
};

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& dir, const ListingFailures& failures);

struct ProjectFolder {
  std::string project_id;  // the folder's name, valid UTF-8
  std::filesystem::path path;
};

// The sub-folders whose names are valid UTF-8: each one may be a project.
Result<std::vector<ProjectFolder>> list_project_folders(const std::filesystem::path& projects_dir,
                                                        const ListingFailures& failures);

}  // namespace vl::store
