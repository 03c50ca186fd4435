// Two lookups beside the converters: a file's size before conversion, and the rank by which
// combined output files are listed (e-mails, files, knowledge, the rest).
#pragma once

#include <cstdint>
#include <filesystem>

#include "json/result.hpp"

namespace vl::core {

// The size that the file system reports for the path (links followed); the content is not
// read. Else "Failed to get metadata for {}: {}".
Result<std::uint64_t> read_file_metadata(const std::filesystem::path& path);

// 0 when the last component begins with "emails", 1 with "files", 2 with "knowledge" (case
// kept); 3 otherwise, and for a path without a last component or one that is not UTF-8.
int combined_category_rank(const std::filesystem::path& path);

}  // namespace vl::core
