// Reading a source file whole, for the converters that take text files.
#pragma once

#include <filesystem>
#include <string>

#include "json/result.hpp"

namespace vl::core {

// The file's bytes, or "failed to read {path}: {system error}" with the path as passed.
Result<std::string> read_source_bytes(const std::filesystem::path& path);

}  // namespace vl::core
