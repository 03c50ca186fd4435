// Whole-file reads with a size bound, and writes that reach the disk before a caller renames them
// over a file that must not be torn. Error texts are the operating system's message alone; callers
// put their own "Failed to ..." in front.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "json/result.hpp"
#include "platform/file_descriptor.hpp"

namespace vl::utils {

struct FileStamp;  // utils/hash.hpp

// An open file descriptor, closed when the object goes.
using platform::FileDescriptor;

// The whole file; "larger than {max_bytes} bytes" when it is bigger than the bound.
Result<std::string> read_file_text(const std::filesystem::path& path, std::uint64_t max_bytes);
// The same into `text`, whose memory is reused: reading thousands of small files into one
// buffer spares a fresh allocation each.
// With `stamp`, the file's stamp as it was opened, before it was read, goes there.
Result<void> read_file_text_into(const std::filesystem::path& path, std::uint64_t max_bytes, std::string& text,
                                 FileStamp* stamp = nullptr);
// The same of the entry `name` of an open folder: the kernel does not walk the folder's path again.
Result<void> read_file_text_at(int folder_fd, const char* name, std::uint64_t max_bytes, std::string& text,
                               FileStamp* stamp = nullptr);

// Creates or truncates the file, writes all of `text` and flushes it to disk (fsync) before
// closing, so that a rename after it never leaves an empty or partial file after a crash.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view text);

// Creates or truncates the file and writes all of `text`, without the flush to disk: for the many
// files of a build, which a crash leaves to the next build to write again. With `refuse_links`, a
// link in the file's place is not followed (the error is then too_many_symbolic_link_levels) and
// it and what it points to stay as they are. Gives the system's error, none on success, so that
// each caller words its own text.
[[nodiscard]] std::error_code write_file(const std::filesystem::path& path, std::string_view text, bool refuse_links);
// The same, flushed to disk (fsync) before it returns: for files that a caller flushes one by one
// while it makes the next, instead of all at the end.
[[nodiscard]] std::error_code write_file_flushed(const std::filesystem::path& path, std::string_view text,
                                                 bool refuse_links);
// The same, the file being the pieces one after another: a large file written from views of
// the texts it is made of, without joining them first.
[[nodiscard]] std::error_code write_file_pieces(const std::filesystem::path& path,
                                                std::span<const std::string_view> pieces, bool refuse_links);
// The same, its writeback to disk started before it returns and not waited for: for a file that
// is flushed later beside others, so that the disk takes it while the caller goes on.
[[nodiscard]] std::error_code write_file_pieces_started(const std::filesystem::path& path,
                                                        std::span<const std::string_view> pieces, bool refuse_links);

// Flushes the folder's entries (a new or renamed name in it) to disk; best effort, as some file
// systems refuse it.
void sync_folder(const std::filesystem::path& folder);

// Flushes an open file's content to disk (fsync); the system's error, none on success.
[[nodiscard]] std::error_code flush_to_disk(int fd);
// Renames `from` over `to` (a file, or a folder over nothing); the system's error, none on success.
[[nodiscard]] std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// The steps of a write that must not tear: every write, flush and rename of the helpers above
// passes one of these. While a `FileStepFault` lives, the Nth such step of its kind (counted in
// the whole process from its creation) fails with its error, as a full disk would make it fail.
// Tests only; unused, each step costs one relaxed atomic load.
enum class FileStep { write, flush, rename };
class FileStepFault {
 public:
  FileStepFault(FileStep step, unsigned nth, std::errc error = std::errc::no_space_on_device);
  ~FileStepFault();
  FileStepFault(const FileStepFault&) = delete;
  FileStepFault& operator=(const FileStepFault&) = delete;
  // How many steps of its kind have passed so far, the failed one included.
  unsigned steps_seen() const;
};

// Moves a file that cannot be used out of the way, beside itself, so that a fresh one can take
// its name while the old bytes stay for the user: "{name}.{label}-{UTC time}" (a number added
// when that name is taken). Gives the new path; the system's error when the rename fails.
Result<std::filesystem::path> set_aside_beside(const std::filesystem::path& file, std::string_view label);

// Replaces `target` by a file holding `text` so that a crash leaves the old file or the new one,
// never a torn one: written to `temp` (a sibling), flushed, renamed over `target`, and the folder
// flushed. Failures read "{write_failure}: {e}" or "{rename_failure}: {e}".
Result<void> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target, std::string_view text,
                          std::string_view write_failure, std::string_view rename_failure);

// An exclusive lock on a lock file, held until the object goes: it keeps out every other holder,
// in this process or another (flock on a file description of its own). The file is created when
// missing and never removed, so every holder locks the same file.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::filesystem::path& lock_file);
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;

 private:
  explicit FileLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// True when something (a file, a folder, a link, even a dangling one) has this name.
bool name_is_taken(const std::filesystem::path& path);
// True when the path, links followed, leads to something that exists (a dangling link does not).
bool path_exists(const std::filesystem::path& path);
// The status of what the path leads to, links followed; none where path_exists is false.
std::optional<std::filesystem::file_status> readable_status(const std::filesystem::path& path);

}  // namespace vl::utils
