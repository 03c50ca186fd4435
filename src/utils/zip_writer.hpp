// Writing ZIP archives (the export's provenance kit) with libzip: every entry deflate-compressed
// with Unix permission bits and a given modification time, in the order added.
#pragma once

#include <ctime>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "json/result.hpp"

struct zip;

namespace vl::utils {

class ZipWriter {
 public:
  // Creates the file now (replacing one of that name), so a folder that cannot take it fails
  // here; the entries reach it in finish(). Error: the system's text.
  static Result<ZipWriter> create(const std::filesystem::path& path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();  // an unfinished archive is discarded

  // Error: libzip's text.
  Result<void> add(std::string_view name, std::string bytes, std::time_t mtime, std::uint32_t unix_mode = 0644);
  // Writes the archive; with no entries, the 22 bytes of an empty archive. Error: libzip's text.
  Result<void> finish();

 private:
  ZipWriter(std::filesystem::path path, zip* archive) : path_(std::move(path)), archive_(archive) {}
  std::filesystem::path path_;
  zip* archive_;
  std::deque<std::string> buffers_;  // libzip reads them only when the archive is written
  std::size_t entries_ = 0;
};

}  // namespace vl::utils
