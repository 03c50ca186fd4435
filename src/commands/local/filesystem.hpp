// File-system commands: browsing, path checks, selection previews and scans, new-file detection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/context.hpp"

namespace vl::commands {

// Declares the handlers that browse and check local paths and that preview or scan a selection of
// them. Each takes the shared Context first and its other arguments by value, and returns a Reply
// that carries either the answer or an error.
Reply read_directory_tree(Context&, std::string root_path);
Reply list_directory_contents(Context&, std::string dir_path, std::optional<bool> show_hidden);
Reply get_home_directory(Context&);
Reply get_parent_directory(Context&, std::string path_str);
Reply validate_paths(Context&, std::vector<std::string> paths);
Reply check_path_types(Context&, std::vector<std::string> paths);
Reply count_directory_selection_preview(Context&, std::string root_path, bool convert_markdown_sources);
Reply scan_selected_files(Context&, std::vector<std::string> selected_paths);
Reply check_for_new_files_in_directories(Context&, std::string project_id);

}  // namespace vl::commands
