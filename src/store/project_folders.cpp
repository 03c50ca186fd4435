// Listing project folders.
#include "store/project_folders.hpp"

#include <system_error>

#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"
#include "utils/text.hpp"

namespace vl::store {

namespace fs = std::filesystem;

namespace {

Error listing_error(std::string_view prefix, const std::error_code& ec) {
  if (prefix.empty()) return fail_text(ec.message());
  return fail("{}: {}", prefix, ec.message());
}

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const fs::path& dir, const ListingFailures& failures) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return listing_error(failures.open, ec);
  std::vector<FolderEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The type query has its own error code, so an entry whose type cannot be read is still
    // listed, as not a directory, and does not fail the whole listing through `ec`.
    std::error_code type_ec;
    const bool is_directory = it->is_directory(type_ec) && !type_ec;
    // The path is copied out, since increment() changes the entry that the iterator refers to.
    entries.push_back({it->path(), is_directory});
  }
  // increment() leaves the iterator at its end when it fails
  if (ec) return listing_error(failures.entry, ec);
  return entries;
}

Result<std::vector<ProjectFolder>> list_project_folders(const fs::path& projects_dir,
                                                        const ListingFailures& failures) {
  VL_TRY(std::vector<FolderEntry> entries, list_folder(projects_dir, failures));
  std::vector<ProjectFolder> folders;
  for (FolderEntry& entry : entries) {
    if (!entry.is_directory) continue;
    std::string name = entry.path.filename().string();
    // Such a folder is left out without a failure or a log line, so callers can use `project_id`
    // as text without checking it again.
    if (!utils::is_valid_utf8(name)) continue;
    // `name` is already a string of its own, so moving the path out afterwards does not disturb
    // it.
    folders.push_back({std::move(name), std::move(entry.path)});
  }
  return folders;
}

}  // namespace vl::store
