// The program's one ZIP reader: DOCX, EPUB, XLSX and the e-book libraries all read their packages
// through it. It reads the central directory itself (ZIP64 included) and inflates stored, deflate,
// bzip2 and zstd entries with a CRC check, counting every byte it produces against the caps below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace vl::utils {

// Limits on an archive from outside. A package is opened once per conversion, so the total cap
// bounds what one conversion may inflate. Tests pass tiny values.
struct ZipLimits {
  // Records in the central directory: each costs a name and an index slot before anything is read.
  std::uint32_t max_entries = 100'000;
  // Inflated bytes of one entry, counted as they are produced (a small entry can claim or inflate
  // to any size): the whole entry is held in memory.
  std::uint64_t max_entry_bytes = std::uint64_t{256} << 20;
  // Inflated bytes of all entries read from one opened archive.
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;
};

// Compression methods of the ZIP format that the reader inflates.
enum class ZipMethod : std::uint16_t { stored = 0, deflate = 8, bzip2 = 12, zstd = 93 };

// One central-directory record.
struct ZipEntry {
  std::string name;                      // exactly as stored; never used to build a path here
  std::uint16_t method = 0;              // compression method number (see ZipMethod)
  std::uint16_t flags = 0;               // general-purpose bit flags
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;   // as declared; the reader checks what it produces
  std::uint64_t local_header_offset = 0;

  bool is_directory() const { return !name.empty() && name.back() == '/'; }
  bool is_encrypted() const { return (flags & 0x0001) != 0; }
};

// True for a name that could stand as a relative path inside a folder: not empty, no NUL, no
// backslash, no drive letter or leading "/", and no "." or ".." segment. Whoever extracts
// entries to disk must refuse the others.
bool is_safe_zip_entry_path(std::string_view name);

class ZipArchive {
 public:
  // Where the archive's bytes come from: a file read piece by piece, or bytes in memory.
  class Source;

  static Result<ZipArchive> open_file(const std::filesystem::path& path, const ZipLimits& limits = {});
  static Result<ZipArchive> open_memory(std::string bytes, const ZipLimits& limits = {});

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Entries in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The entry of exactly this name (byte comparison), or nullptr.
  const ZipEntry* find(std::string_view name) const;

  // The whole inflated content of an entry. Fails when the entry is missing, encrypted, uses
  // another method, is damaged (bad header, truncated data, size or CRC mismatch) or would pass
  // a cap; a failed read counts the bytes it produced against the total.
  Result<std::string> read(std::string_view name);
  Result<std::string> read(const ZipEntry& entry);

  // Inflated bytes produced so far by this archive's reads.
  std::uint64_t inflated_bytes() const { return inflated_bytes_; }

 private:
  ZipArchive(std::unique_ptr<Source> source, std::string label, ZipLimits limits);
  static Result<ZipArchive> open(std::unique_ptr<Source> source, std::string label, const ZipLimits& limits);
  Result<void> read_directory();
  Result<std::string> read_entry(const ZipEntry& entry);
  std::string describe() const;

  std::unique_ptr<Source> source_;
  std::string label_;  // the file's path, or empty for bytes in memory
  ZipLimits limits_;
  std::vector<ZipEntry> entries_;
  std::vector<std::uint32_t> by_name_;  // indices into entries_, sorted by name
  std::uint64_t inflated_bytes_ = 0;
};

}  // namespace vl::utils
