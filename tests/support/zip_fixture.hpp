// ZIP packages written with libzip for the converter tests: each part's name, content and method.
#pragma once

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vl::test {

struct ZipPart {
  std::string name;
  std::string content;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed: " + path.string());
  for (const auto& part : parts) {
    zip_source_t* source = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
    if (!source) throw std::runtime_error("zip_source_buffer failed");
    const zip_int64_t index = zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error("zip_file_add failed: " + part.name);
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), part.method, 0) != 0) {
      throw std::runtime_error("zip_set_file_compression failed: " + part.name);
    }
  }
  // libzip reads the buffers when it writes the archive, here.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed: " + path.string());
}

}  // namespace vl::test
