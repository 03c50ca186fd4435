// Settings and global shortcut commands.
#pragma once

#include <vector>

#include "commands/context.hpp"
#include "model/settings.hpp"
#include "model/shortcuts.hpp"

namespace vl::commands {

Reply get_settings(Context&);
// There is no merging with the stored record, so a caller that changes one field must send the
// others as well.
Reply update_settings(Context&, vl::model::GlobalSettings new_settings);
Reply get_global_shortcuts(Context&);
Reply set_global_shortcuts(Context&, std::vector<vl::model::ProjectShortcut> list);

}  // namespace vl::commands
