// File-system commands.
#include "commands/filesystem.hpp"

namespace vl::commands {

// Answers each of these path and directory commands at once with not_built, handing it the
// command's own name as text. The parameters are unnamed because no body reads them, so the
// context stays untouched and no path reaches the disk. The signatures alone fix the arguments a
// caller has to pass.
Reply read_directory_tree(Context&, std::string) { return not_built("read_directory_tree"); }
Reply list_directory_contents(Context&, std::string, std::optional<bool>) { return not_built("list_directory_contents"); }
Reply get_home_directory(Context&) { return not_built("get_home_directory"); }
Reply get_parent_directory(Context&, std::string) { return not_built("get_parent_directory"); }
Reply validate_paths(Context&, std::vector<std::string>) { return not_built("validate_paths"); }
Reply check_path_types(Context&, std::vector<std::string>) { return not_built("check_path_types"); }
Reply count_directory_selection_preview(Context&, std::string, bool) {
  return not_built("count_directory_selection_preview");
}
Reply scan_selected_files(Context&, std::vector<std::string>) { return not_built("scan_selected_files"); }
Reply check_for_new_files_in_directories(Context&, std::string) {
  return not_built("check_for_new_files_in_directories");
}

}  // namespace vl::commands
