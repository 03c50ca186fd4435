// Folder shortcuts of the file browser and the file `global_shortcuts.json` that lists them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

struct ProjectShortcut {
  std::string id;    // a version-4 UUID from the front end; neither checked nor required unique here
  std::string path;  // a local folder, or a cloud drive folder in the front end's own form
  std::string type;  // "local" or "drive"; only setting the list refuses other values
  std::optional<std::string> label;  // left out of the JSON when absent; an empty label is kept
  friend bool operator==(const ProjectShortcut&, const ProjectShortcut&) = default;
};

// The content of `global_shortcuts.json`.
struct ShortcutsFile {
  std::vector<ProjectShortcut> shortcuts;
  friend bool operator==(const ShortcutsFile&, const ShortcutsFile&) = default;
};

// Command replies carry the list as a bare compact array.
std::string shortcut_list_to_json(const std::vector<ProjectShortcut>& shortcuts);
// The file's text: the object with its `shortcuts` key, indented.
std::string shortcuts_file_to_json(const ShortcutsFile& file);

}  // namespace vl::model

VL_RECORD(vl::model::ProjectShortcut,
          vl::json::field("id", &vl::model::ProjectShortcut::id, vl::json::Presence::required),
          vl::json::field("path", &vl::model::ProjectShortcut::path, vl::json::Presence::required),
          vl::json::field("type", &vl::model::ProjectShortcut::type, vl::json::Presence::required),
          vl::json::field("label", &vl::model::ProjectShortcut::label, vl::json::Presence::default_value,
                          vl::json::omit_when_empty))

VL_RECORD(vl::model::ShortcutsFile,
          vl::json::field("shortcuts", &vl::model::ShortcutsFile::shortcuts, vl::json::Presence::required))
