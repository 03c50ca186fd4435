// The pack folder of a project (library root / internal folder name) with its two working
// folders "combined" and "individual", and revealing an exported file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "platform/reveal.hpp"

namespace vl::commands::build {

// The pack folder, "combined" and "individual" are each either missing or a folder of their own,
// never a link or a file (examined without following links); else an error naming the path.
Result<void> check_pack_folders(std::string_view internal_folder_name);
// Removes the "*.zip" files directly inside the pack folder; a failure is a warning line.
void remove_pack_zips(const std::filesystem::path& pack_folder);
// Creates the three folders; fails as check_pack_folders does before and after.
Result<std::filesystem::path> prepare_pack_folders(std::string_view internal_folder_name);

// The pack's "tmp" folder for downloaded items and attachments, made when missing; a link or a
// file in its place is refused, so no temporary file is written or removed through it.
Result<std::filesystem::path> pack_temp_folder(const std::filesystem::path& pack_folder);

// Opens the project's folder in the library (the one that holds its pack folder) with the
// system's file manager.
using FolderOpener = std::function<Result<void>(const std::filesystem::path&)>;
Result<void> open_project_folder(std::string_view project_id, const FolderOpener& open);
Result<void> open_project_folder(std::string_view project_id);

Result<void> reveal_in_explorer(const std::filesystem::path& file,
                                const platform::ProcessRunner& run = platform::run_process);

}  // namespace vl::commands::build
