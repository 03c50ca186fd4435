// Whole-file reads with a size bound, and writes that reach the disk before a caller renames them
// over a file that must not be torn. Error texts are the operating system's message alone; callers
// put their own "Failed to ..." in front.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::utils {

// An open file descriptor, closed when the object goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who closes it (and sees the result of the close).
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The whole file; "larger than {max_bytes} bytes" when it is bigger than the bound.
Result<std::string> read_file_text(const std::filesystem::path& path, std::uint64_t max_bytes);

// Creates or truncates the file, writes all of `text` and flushes it to disk (fsync) before
// closing, so that a rename after it never leaves an empty or partial file after a crash.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view text);

// An exclusive lock on a lock file, held until the object goes: it keeps out every other holder,
// in this process or another (flock on a file description of its own). The file is created when
// missing and never removed, so every holder locks the same file.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::filesystem::path& lock_file);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True when something (a file, a folder, a link, even a dangling one) has this name.
bool name_is_taken(const std::filesystem::path& path);
// True when the path, links followed, leads to something that exists (a dangling link does not).
bool path_exists(const std::filesystem::path& path);

}  // namespace vl::utils
