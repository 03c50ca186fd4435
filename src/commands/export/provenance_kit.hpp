// "project_provenance_kit.zip": the project's provenance records beside an export, each entry
// present only when its source yields a value.
#pragma once

#include <ctime>
#include <filesystem>
#include <string_view>

#include "json/result.hpp"

namespace vl::commands::exporting {

// Entries, in byte order of their names: "anonymization_rules.json", "contribution-manifest.json"
// (the pack's file byte for byte), "redaction_map.json", "version_metadata.json"; deflate, mode
// 0644, modified at `mtime` written as its UTC wall clock.
Result<void> write_provenance_kit(const std::filesystem::path& export_folder, const std::filesystem::path& combined,
                                  std::string_view project_id, std::time_t mtime);

}  // namespace vl::commands::exporting
