// One folder listed entry by entry, each entry's status asked relative to the open folder: one
// `fstatat` per entry, and the kernel does not walk the folder's path again for it. Queries by
// full path made a folder of 5,000 files take several times as long.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace vl::utils {

enum class LinkMode { follow, no_follow };

struct FolderEntry {
  int folder_fd;     // the open folder, for what the caller asks relative to it
  const char* name;  // never "." or ".."

  // The entry's status; the system's error when it cannot be read.
  std::error_code status(struct stat& out, LinkMode links) const;
};

struct FolderListingErrors {
  std::error_code open;  // the folder could not be opened: nothing was visited
  std::error_code read;  // a read of the listing failed, which ended it
};

// Calls `visit` for every entry of the folder in the order the file system lists them.
FolderListingErrors list_folder_entries(const std::filesystem::path& folder,
                                        const std::function<void(const FolderEntry&)>& visit);

}  // namespace vl::utils
