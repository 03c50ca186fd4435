// Settings and global shortcut commands.
#include "commands/projects/settings.hpp"

#include "json/record.hpp"
#include "utils/global_shortcuts.hpp"
#include "utils/settings_store.hpp"

namespace vl::commands {

Reply get_settings(Context&) {
  VL_TRY(model::GlobalSettings settings, utils::load_global_settings());
  return json::to_value(settings);
}

// The given record replaces the stored one whole.
Reply update_settings(Context&, model::GlobalSettings new_settings) {
  VL_TRY_VOID(utils::save_global_settings(new_settings));
  return json::Value();
}

Reply get_global_shortcuts(Context&) {
  VL_TRY(auto shortcuts, utils::get_global_shortcuts_body());
  return json::to_value(shortcuts);
}

Reply set_global_shortcuts(Context&, std::vector<model::ProjectShortcut> list) {
  VL_TRY(auto stored, utils::shortcut_list_from_arg(std::move(list)));
  return json::to_value(stored);
}

}  // namespace vl::commands
