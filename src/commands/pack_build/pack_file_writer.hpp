// How a build writes a file into its pack (individual documents, combined parts, the navigation,
// the index, manifests): whole, created or replaced in place, and never through a link.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "json/result.hpp"

namespace vl::commands::build {

// Whole file, created or replaced in place. Error: the system's text.
Result<void> write_pack_file(const std::filesystem::path& path, std::string_view text);
// The same, the file being the pieces one after another.
Result<void> write_pack_file_pieces(const std::filesystem::path& path, std::span<const std::string_view> pieces);

}  // namespace vl::commands::build
