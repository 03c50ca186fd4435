// The facts by which the pack build tells a changed local file from an unchanged one: its SHA-256
// digest, its modification time as text, and a stamp of size, time and identity that shows whether
// the file changed while it was being read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"

struct evp_md_ctx_st;  // the system library's digest context
struct evp_md_st;      // and its implementation of one digest

namespace vl::utils {

// The library's SHA-1 and SHA-256, each looked up once: named by EVP_sha1() or EVP_sha256(), a
// digest is looked up again at each start, a search under a lock of the library that the threads
// hashing files at once waited on. Never freed, like the library itself.
const evp_md_st* sha1_method();
const evp_md_st* sha256_method();

// SHA-256 (FIPS 180-4) of bytes given piece by piece.
class Sha256 {
 public:
  Sha256();
  // False when the system's library offers no SHA-256; the digest is then empty.
  bool ok() const { return context_ != nullptr; }
  void add(std::string_view bytes);
  // 64 lower-case hex digits; ends the digest.
  std::string hex();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

// The SHA-256 text of many small pieces, handed to the digest a block at a time: the text of
// thousands of files or rows is never held whole, and its pieces do not each cost a call.
class FieldDigest {
 public:
  FieldDigest() { pending_.reserve(block_bytes); }
  void add(std::string_view piece) {
    pending_ += piece;
    if (pending_.size() >= block_bytes) flush();
  }
  // After its length, so that no two lists of texts run together into the same bytes.
  void add_field(std::string_view piece) {
    add(std::to_string(piece.size()));
    add(":");
    add(piece);
  }
  void add_number(std::int64_t n) { add_field(std::to_string(n)); }
  bool ok() const { return digest_.ok(); }
  std::string hex() {
    flush();
    return digest_.hex();
  }

 private:
  static constexpr std::size_t block_bytes = 64 * 1024;
  void flush() {
    digest_.add(pending_);
    pending_.clear();
  }
  Sha256 digest_;
  std::string pending_;
};

// SHA-256 (FIPS 180-4) of every byte of the file, 64 lower-case hex digits. The file is streamed
// through one 8192-byte buffer. Errors: "Failed to open file {path}: {e}", "Failed to read file
// {path}: {e}" with the path quoted (quoted_path) and the system's text (os_error_text).
Result<std::string> compute_file_hash(std::string_view path);
// Whether the file opens for reading, with compute_file_hash's error when it does not: for a file
// whose digest is taken later, where it is read anyway.
Result<void> check_file_opens(std::string_view path);

// The last-write time (links followed) in UTC as RFC 3339 with "+00:00" and a fraction of 3, 6 or
// 9 digits only when there is one. Error: "Failed to get metadata for {path}: {e}".
Result<std::string> file_modified_time(std::string_view path);

// What one status call (links followed) tells of a file: as much as the separate reads of its
// size and of file_modified_time would, and the time in milliseconds.
struct FileStatus {
  std::uint64_t size = 0;
  bool regular = false;                     // a regular file, not a folder or a device
  std::string modified;                     // file_modified_time
  // Milliseconds since the Unix epoch, rounded toward zero; none for a time too far from the epoch
  // to be held in nanoseconds.
  std::optional<std::int64_t> modified_ms;
  struct timespec modified_at {};  // the time as the system gives it, to the nanosecond
};
// Error: "Failed to get metadata for {path}: {e}".
Result<FileStatus> read_file_status(std::string_view path);
// Of a status already read (a folder listing's, say).
FileStatus file_status_of(const struct stat& st);

// Size, last-write time, status-change time and identity of a file (links followed): equal stamps
// mean nothing was written to or renamed over the file in between, as far as the file system can
// tell. The status-change time cannot be set back by a program, so a write that restores the size
// and the last-write time still shows.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // nanoseconds since the Unix epoch
  std::int64_t changed_ns = 0;   // of the status change, likewise
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// Error: "Failed to get metadata for {path}: {e}".
Result<FileStamp> read_file_stamp(std::string_view path);
FileStamp file_stamp_of(const struct stat& st);

struct FileFacts {
  std::string digest;    // compute_file_hash
  std::string modified;  // file_modified_time
  FileStamp stamp;
};
// The digest and modification time of the file, provided it is still the file that `before`
// describes: `before` is taken before the file is read for conversion, and the stamp is compared
// before and after the digest is read. None when the file changed at any point since, because the
// facts would then describe content that was never converted and must not be stored as current.
Result<std::optional<FileFacts>> read_unchanged_file_facts(std::string_view path, const FileStamp& before);

}  // namespace vl::utils
