// What the front end learns about a selection before a build: which selected files and folders
// hold convertible files (with the reasons for those that are not), and whether the folders of the
// last build have gained a file since.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "model/project.hpp"
#include "model/selection_replies.hpp"

namespace vl::commands::build {

// `scan_selected_files`: every selected text in order; a selected file is tested by its type
// alone, a selected folder is walked (links not followed, ignored names below it skipped) and
// its files are also tested against the size limit. Markdown counts as unsupported here, since
// this scan takes no setting. Missing or unreadable paths count nowhere.
model::SelectionScanResult scan_selection(const std::vector<std::string>& selected_paths);

// The work of `check_for_new_files_in_directories`, prepared from the project record.
struct NewFileCheck {
  std::vector<std::filesystem::path> folders;      // selected folders that the last build also had
  std::vector<std::string> excluded;               // normalised, empty ones dropped
  std::map<std::string, std::string> checksums;    // by local path key, as the build stores them
  bool convert_markdown_sources = true;
};
// No folders when the project has no completed build to compare with (no synced paths, no
// processing time or no checksums), or when no selected folder is also a synced one that exists
// and is not excluded.
NewFileCheck new_file_check_for(const model::ProjectMetadata& project);
// True at the first supported file within the size limit, under a folder of the check, that has
// no stored checksum. Ignored names are tested below each folder, exclusions on the whole path.
bool check_new_files_in_selection(const NewFileCheck& check);

}  // namespace vl::commands::build
