// Settings and global shortcut commands.
#pragma once

#include <string>

#include "commands/context.hpp"

namespace vl::commands {

Reply get_settings(Context&);
Reply update_settings(Context&, json::Value new_settings);
Reply get_global_shortcuts(Context&);
Reply set_global_shortcuts(Context&, json::Value list);

}  // namespace vl::commands
