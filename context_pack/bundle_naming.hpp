// Names of bundle files: "{name}_context_{date}-v{version}.md", or with "_part{k}" before ".md"
// for each part of a pack of several parts; versions count per sanitised name and date.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::context_pack {

// Safe as one file or folder name: white space collapsed, reserved characters and controls made
// "-", trailing dots and spaces gone, device names prefixed with "_", at most 100 characters,
// never empty ("ContextExport").
std::string sanitize_bundle_name(std::string_view project_name);
std::filesystem::path sanitized_export_name(const std::filesystem::path& folder, std::string_view project_name);
std::string bundle_base_name(std::string_view sanitized_name, std::string_view date, std::uint32_t version);
// Two or more parts give the "_part{k}" form for every part.
std::string bundle_file_name(std::string_view base_name, std::uint64_t part_count, std::uint64_t part);
// One more than the highest version of this name and date among the folder's entries.
Result<std::uint32_t> next_bundle_version(const std::filesystem::path& export_folder, std::string_view sanitized_name,
                                          std::string_view date);
bool is_bundle_file_name(std::string_view file_name);

}  // namespace vl::context_pack
