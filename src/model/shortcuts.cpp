// Writers of the folder shortcut list.
#include "model/shortcuts.hpp"

namespace vl::model {

std::string shortcut_list_to_json(const std::vector<ProjectShortcut>& shortcuts) {
  return json::to_compact(shortcuts);
}

std::string shortcuts_file_to_json(const ShortcutsFile& file) { return json::to_indented(file); }

}  // namespace vl::model
