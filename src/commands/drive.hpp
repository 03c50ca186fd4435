// Google Drive commands.
#pragma once

#include <optional>
#include <string>

#include "commands/context.hpp"

namespace vl::commands {

// Declares the Drive commands: each needs a context and an account id; folder, query and page
// token may be absent, a file id may not.
Reply list_drive_files(Context&, std::string account_id, std::optional<std::string> folder_id,
                       std::optional<std::string> query, std::optional<std::string> page_token);
Reply list_shared_drive_files(Context&, std::string account_id, std::optional<std::string> page_token);
Reply get_drive_file(Context&, std::string account_id, std::string file_id);

}  // namespace vl::commands
