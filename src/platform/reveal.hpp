// Showing a file in the desktop's file manager. Programs are started with an argument vector,
// never through a shell, so no path text can become a command.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "json/result.hpp"

namespace vl::platform {

// Starts argv[0] (looked up on PATH) with the given arguments and waits for it; the exit status,
// or the reason it could not be started.
using ProcessRunner = std::function<Result<int>(const std::vector<std::string>& argv)>;
Result<int> run_process(const std::vector<std::string>& argv);

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri_for(const std::filesystem::path& path);

// The file manager's D-Bus ShowItems for the file; when that is not answered, the parent folder
// opened with xdg-open. Fails with the reason of the last attempt.
Result<void> show_in_file_manager(const std::filesystem::path& file, const ProcessRunner& run = run_process);

}  // namespace vl::platform
