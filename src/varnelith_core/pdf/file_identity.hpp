// A file as it is on disk, to tell whether what was read of it earlier still holds: the same
// path with the same identity has the same bytes. Header-only: the PDF module uses it too.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace vl::core::pdf {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // moves with every write, and cannot be set back
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline FileIdentity identity_of(const struct stat& status) {
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return {status.st_dev, status.st_ino, status.st_size, ns(status.st_mtim), ns(status.st_ctim)};
}

inline std::optional<FileIdentity> identity_of(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return std::nullopt;
  return identity_of(status);
}

}  // namespace vl::core::pdf
