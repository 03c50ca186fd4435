// The pack folder of a project (library root / internal folder name) with its two working
// folders "combined" and "individual", and revealing an exported file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "platform/reveal.hpp"

namespace vl::commands::build {

// Empties both working folders and removes "*.zip" files directly inside the pack folder.
// Nothing else of the pack folder is touched.
Result<void> clear_pack_outputs(std::string_view internal_folder_name);
Result<std::filesystem::path> prepare_pack_folders(std::string_view internal_folder_name);

Result<void> reveal_in_explorer(const std::filesystem::path& file,
                                const platform::ProcessRunner& run = platform::run_process);

}  // namespace vl::commands::build
