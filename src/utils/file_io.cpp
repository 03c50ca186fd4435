// Bounded reads and flushed writes of whole files.
#include "utils/file_io.hpp"

#include "utils/hash.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vl::utils {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The one fault a test may have set: off unless `armed`.
struct StepFault {
  std::mutex mutex;
  FileStep step = FileStep::write;
  unsigned nth = 0;
  unsigned seen = 0;
  int error = 0;
};
std::atomic<bool> fault_armed{false};
StepFault& step_fault() {
  static StepFault fault;
  return fault;
}

// The error the set fault gives this step; 0 for a step that goes ahead.
int injected_error(FileStep step) {
  if (!fault_armed.load(std::memory_order_relaxed)) return 0;
  StepFault& f = step_fault();
  std::lock_guard lock(f.mutex);
  if (f.step != step) return 0;
  return ++f.seen == f.nth ? f.error : 0;
}

}  // namespace

FileStepFault::FileStepFault(FileStep step, unsigned nth, std::errc error) {
  StepFault& f = step_fault();
  std::lock_guard lock(f.mutex);
  f.step = step;
  f.nth = nth;
  f.seen = 0;
  f.error = static_cast<int>(error);
  fault_armed.store(true, std::memory_order_relaxed);
}

FileStepFault::~FileStepFault() { fault_armed.store(false, std::memory_order_relaxed); }

unsigned FileStepFault::steps_seen() const {
  StepFault& f = step_fault();
  std::lock_guard lock(f.mutex);
  return f.seen;
}

std::error_code flush_to_disk(int fd) {
  if (const int injected = injected_error(FileStep::flush)) return std::error_code(injected, std::generic_category());
  if (::fsync(fd) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

std::error_code rename_over(const fs::path& from, const fs::path& to) {
  if (const int injected = injected_error(FileStep::rename)) return std::error_code(injected, std::generic_category());
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

Result<std::string> read_file_text(const fs::path& path, std::uint64_t max_bytes) {
  std::string text;
  VL_TRY_VOID(read_file_text_into(path, max_bytes, text));
  return text;
}

Result<void> read_file_text_at(int folder_fd, const char* name, std::uint64_t max_bytes, std::string& text,
                               FileStamp* stamp) {
  // One open and one status of the open file: reading thousands of small documents back was
  // dominated by a status by name and a stream's set-up. Opened without waiting, so a named pipe
  // in the file's place is refused rather than waited on.
  FileDescriptor fd(::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // A file another process holds a lease on refuses an open that may not wait: wait then.
  if (!fd && errno == EWOULDBLOCK) fd = FileDescriptor(::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  // A socket cannot be opened at all; like any other file that is not a regular one, it is refused.
  if (!fd) return fail_text(errno_text(errno == ENXIO ? ENOTSUP : errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail_text(errno_text(errno));
  if (S_ISDIR(status.st_mode)) return fail_text(errno_text(EISDIR));
  if (!S_ISREG(status.st_mode)) return fail_text(errno_text(ENOTSUP));
  if (stamp) *stamp = file_stamp_of(status);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > max_bytes) return fail("larger than {} bytes", max_bytes);
  text.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_text(errno_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != size) return fail_text("the file changed while it was read");
  return {};
}

Result<void> read_file_text_into(const fs::path& path, std::uint64_t max_bytes, std::string& text, FileStamp* stamp) {
  return read_file_text_at(AT_FDCWD, path.c_str(), max_bytes, text, stamp);
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The most pieces handed to one writev; the system takes at most IOV_MAX.
constexpr std::size_t pieces_per_write = 512;

// How far a written file goes towards the disk before the write returns.
enum class WriteOut { cached, started, flushed };

std::error_code write_whole_file(const fs::path& path, std::span<const std::string_view> pieces, bool refuse_links,
                                 WriteOut out) {
  // An existing file is written over in place and cut to the new length afterwards. Cutting it to
  // nothing first would free its blocks (a discard on disks that take them) and, on ext4, force
  // its new content out to disk at close, which makes rebuilding thousands of documents several
  // times slower than writing them the first time.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (refuse_links ? O_NOFOLLOW : 0);
  FileDescriptor fd(::open(path.c_str(), flags, 0644));
  if (!fd) return last_error();
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return last_error();
  std::uint64_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  // Only a regular file has a length to cut; anything else is written as a stream.
  const bool longer_before = S_ISREG(before.st_mode) && static_cast<std::uint64_t>(before.st_size) > total;
  std::uint64_t written = 0;
  // The pieces go out in batches; a short write resumes inside the piece it stopped in.
  std::size_t next = 0;    // the first piece not wholly written
  std::size_t offset = 0;  // bytes of it written already
  std::vector<iovec> batch;
  // The file's write as one step, failing before a byte goes out.
  if (const int injected = injected_error(FileStep::write)) return std::error_code(injected, std::generic_category());
  while (next < pieces.size()) {
    batch.clear();
    for (std::size_t i = next; i < pieces.size() && batch.size() < pieces_per_write; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
      // iovec's pointer is not const, but writev only reads through it.
      if (!piece.empty()) batch.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    if (batch.empty()) break;
    const ssize_t n = ::writev(fd.get(), batch.data(), static_cast<int>(batch.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      // What was there before must not show through behind the part written.
      const std::error_code failed = last_error();
      if (S_ISREG(before.st_mode) && static_cast<std::uint64_t>(before.st_size) > written) {
        (void)::ftruncate(fd.get(), static_cast<off_t>(written));
      }
      return failed;
    }
    written += static_cast<std::uint64_t>(n);
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - offset) {
      left -= pieces[next].size() - offset;
      offset = 0;
      ++next;
    }
    offset += left;
  }
  if (longer_before && ::ftruncate(fd.get(), static_cast<off_t>(total)) != 0) return last_error();
  if (out == WriteOut::flushed) {
    if (const std::error_code flushed = flush_to_disk(fd.get())) return flushed;
  } else if (out == WriteOut::started) {
    // Only a hint: the flush that counts comes later, and reports what this would.
    (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  if (::close(fd.release()) != 0) return last_error();
  return {};
}

}  // namespace

Result<void> write_file_synced(const fs::path& path, std::string_view text) {
  const std::span<const std::string_view> pieces(&text, 1);
  if (const std::error_code ec = write_whole_file(path, pieces, false, WriteOut::flushed)) {
    return fail_text(errno_text(ec.value()));
  }
  return {};
}

std::error_code write_file(const fs::path& path, std::string_view text, bool refuse_links) {
  return write_whole_file(path, std::span<const std::string_view>(&text, 1), refuse_links, WriteOut::cached);
}

std::error_code write_file_flushed(const fs::path& path, std::string_view text, bool refuse_links) {
  return write_whole_file(path, std::span<const std::string_view>(&text, 1), refuse_links, WriteOut::flushed);
}

std::error_code write_file_pieces(const fs::path& path, std::span<const std::string_view> pieces, bool refuse_links) {
  return write_whole_file(path, pieces, refuse_links, WriteOut::cached);
}

std::error_code write_file_pieces_started(const fs::path& path, std::span<const std::string_view> pieces,
                                          bool refuse_links) {
  return write_whole_file(path, pieces, refuse_links, WriteOut::started);
}

Result<void> replace_file(const fs::path& temp, const fs::path& target, std::string_view text,
                          std::string_view write_failure, std::string_view rename_failure) {
  if (auto written = write_file_synced(temp, text); !written.ok()) {
    return fail("{}: {}", write_failure, written.error().text);
  }
  if (const std::error_code ec = rename_over(temp, target)) return fail("{}: {}", rename_failure, ec.message());
  // The new name reaches the disk with its folder. The content is in place by now, so a folder
  // that refuses the flush does not make the save a failure.
  sync_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
  return {};
}

void sync_folder(const fs::path& folder) {
  const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
}

Result<fs::path> set_aside_beside(const fs::path& file, std::string_view label) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  (void)::gmtime_r(&now, &utc);
  char stamp[32] = {};
  (void)std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = file.filename().string() + "." + std::string(label) + "-" + stamp;
  for (int n = 0; n < 100; ++n) {
    fs::path target = file.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
    // Never over an earlier set-aside file: a name that is taken is skipped.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      sync_folder(file.parent_path());
      return target;
    }
    if (errno != EEXIST) return fail_text(errno_text(errno));
  }
  return fail_text(errno_text(EEXIST));
}

Result<FileLock> FileLock::acquire(const fs::path& lock_file) {
  FileDescriptor fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return fail_text(errno_text(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail_text(errno_text(errno));
  }
  return FileLock(std::move(fd));
}

bool name_is_taken(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && fs::exists(status);
}

bool path_exists(const fs::path& path) { return readable_status(path).has_value(); }

std::optional<fs::file_status> readable_status(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  return status;
}

}  // namespace vl::utils
