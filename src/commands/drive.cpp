// Google Drive commands.
#include "commands/drive.hpp"

namespace vl::commands {

// Answers each Drive command with not_built and that command's own name; the parameters are
// unnamed because no argument, the context included, is read.
Reply list_drive_files(Context&, std::string, std::optional<std::string>, std::optional<std::string>,
                       std::optional<std::string>) {
  return not_built("list_drive_files");
}
Reply list_shared_drive_files(Context&, std::string, std::optional<std::string>) {
  return not_built("list_shared_drive_files");
}
Reply get_drive_file(Context&, std::string, std::string) { return not_built("get_drive_file"); }

}  // namespace vl::commands
