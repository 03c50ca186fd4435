// Settings and global shortcut commands.
#include "commands/projects/settings.hpp"

#include "json/record.hpp"
#include "store/global_shortcuts.hpp"
#include "store/settings_store.hpp"

namespace vl::commands {

Reply get_settings(Context&) {
  // A failed load leaves the function here and becomes the reply, so the line below sees only
  // loaded settings.
  VL_TRY(model::GlobalSettings settings, store::load_global_settings());
  return json::to_value(settings);
}

// The given record replaces the stored one whole.
Reply update_settings(Context&, model::GlobalSettings new_settings) {
  VL_TRY_VOID(store::save_global_settings(new_settings));
  return json::Value();
}

Reply get_global_shortcuts(Context&) {
  VL_TRY(auto shortcuts, store::get_global_shortcuts_body());
  return json::to_value(shortcuts);
}

Reply set_global_shortcuts(Context&, std::vector<model::ProjectShortcut> list) {
  // The list is moved away, and the reply is built from what the store hands back, not from the
  // list as it was received.
  VL_TRY(auto stored, store::shortcut_list_from_arg(std::move(list)));
  return json::to_value(stored);
}

}  // namespace vl::commands
