// Settings and global shortcut commands.
#include "commands/settings.hpp"

namespace vl::commands {

Reply get_settings(Context&) { return not_built("get_settings"); }
// The record and the shortcut list arrive as plain JSON values and are not decoded, so their shape
// cannot cause an error.
Reply update_settings(Context&, json::Value) { return not_built("update_settings"); }
Reply get_global_shortcuts(Context&) { return not_built("get_global_shortcuts"); }
Reply set_global_shortcuts(Context&, json::Value) { return not_built("set_global_shortcuts"); }

}  // namespace vl::commands
