// A recursive walk of a folder: depth first, each folder's entries in the order the file system
// lists them, symbolic links not followed (the root itself is followed). An explicit stack, so
// depth costs no call stack; what cannot be read is reported and passed over.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <system_error>

namespace vl::utils {

struct WalkEntry {
  const std::filesystem::path& path;  // the root joined with the names below it
  std::filesystem::file_type type;    // of the entry itself (a link is a symlink)
  std::size_t depth;                  // 0 for the root
};

enum class WalkStep {
  go_on,  // descend when the entry is a folder
  skip,   // do not descend into this folder
  stop,   // end the walk
};

using WalkVisitor = std::function<WalkStep(const WalkEntry&)>;
// A folder that cannot be listed, or an entry whose type cannot be read.
using WalkErrorHandler = std::function<void(const std::filesystem::path&, const std::error_code&)>;

// Visits the root first, then everything below it. A root that cannot be read is an error of
// the walk; a root that is not a folder is visited alone.
void walk_directory(const std::filesystem::path& root, const WalkVisitor& visit,
                    const WalkErrorHandler& on_error = {});

}  // namespace vl::utils
