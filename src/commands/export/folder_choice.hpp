// The export folder: the parent folder joined with the project's sanitised name, created when new;
// when it exists the user chooses through native dialogs to replace it, pick another parent
// folder, or cancel.
#pragma once

#include <filesystem>
#include <string_view>

#include "commands/context.hpp"
#include "json/result.hpp"
#include "platform/native_dialogs.hpp"

namespace vl::commands::exporting {

inline constexpr std::string_view export_cancelled_text = "Export cancelled by user.";
inline constexpr std::string_view provenance_kit_name = "project_provenance_kit.zip";
inline constexpr std::string_view folder_exists_title = "Export folder exists";
inline constexpr std::string_view folder_picker_title = "Choose folder for exported context";
inline constexpr std::string_view replace_label = "Replace";
inline constexpr std::string_view other_location_label = "Other location\xE2\x80\xA6";
inline constexpr std::string_view cancel_label = "Cancel";

// The existing, empty export folder, or an error text. No dialogs (`dialogs` null) answer as a
// cancel. Replace deletes only a folder that holds nothing but an earlier export of this name
// (its bundle files and the provenance kit); anything else there is the user's, so the choice
// ends as a cancel after "qv://export-warning" naming the file.
Result<std::filesystem::path> choose_export_folder(platform::NativeDialogs* dialogs, EventSink& events,
                                                   std::filesystem::path parent, std::string_view project_name);

}  // namespace vl::commands::exporting
