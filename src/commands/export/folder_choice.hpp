// The export folder: the parent folder joined with the project's sanitised name; when it exists
// the user chooses through native dialogs to replace it, pick another parent folder, or cancel.
// The export is written into a hidden sibling and moved into place only when it is complete, so
// a stopped export never leaves a folder that looks finished, and a replaced export stays until
// its successor is there.
#pragma once

#include <filesystem>
#include <string_view>

#include "commands/context.hpp"
#include "json/result.hpp"
#include "platform/native_dialogs.hpp"
#include "utils/file_io.hpp"

namespace vl::commands::exporting {

inline constexpr std::string_view export_cancelled_text = "Export cancelled by user.";
inline constexpr std::string_view provenance_kit_name = "project_provenance_kit.zip";
inline constexpr std::string_view folder_exists_title = "Export folder exists";
inline constexpr std::string_view folder_picker_title = "Choose folder for exported context";
inline constexpr std::string_view replace_label = "Replace";
inline constexpr std::string_view other_location_label = "Other location\xE2\x80\xA6";
inline constexpr std::string_view cancel_label = "Cancel";

struct ExportFolderChoice {
  std::filesystem::path folder;  // where the export ends up; nothing is created or removed yet
  bool replaces = false;         // an earlier export of this name is there and goes when this one lands
};

// The chosen export folder, or an error text. No dialogs (`dialogs` null) answer as a cancel.
// Replace is chosen only for a folder that holds nothing but an earlier export of this name (its
// bundle files and the provenance kit); anything else there is the user's, so the choice ends in
// an error naming the file (also sent as "qv://export-warning").
Result<ExportFolderChoice> choose_export_folder(platform::NativeDialogs* dialogs, EventSink& events,
                                                std::filesystem::path parent, std::string_view project_name);

// The hidden sibling an export is written into. It is removed when the object goes, unless
// `move_into_place` has put it where the choice said.
class StagedExportFolder {
 public:
  static Result<StagedExportFolder> create(ExportFolderChoice choice);
  StagedExportFolder(StagedExportFolder&& other) noexcept;
  StagedExportFolder& operator=(StagedExportFolder&&) = delete;
  StagedExportFolder(const StagedExportFolder&) = delete;
  StagedExportFolder& operator=(const StagedExportFolder&) = delete;
  ~StagedExportFolder();

  const std::filesystem::path& staging() const { return staging_; }
  const std::filesystem::path& final_folder() const { return choice_.folder; }
  // Moves the finished export to its folder; an earlier export there is removed only after.
  Result<void> move_into_place();

 private:
  StagedExportFolder(ExportFolderChoice choice, std::filesystem::path staging, utils::FileDescriptor held)
      : choice_(std::move(choice)), staging_(std::move(staging)), held_(std::move(held)) {}
  ExportFolderChoice choice_;
  std::filesystem::path staging_;  // empty once moved or handed over
  // The staging folder, locked while this export lives: a later export removes only the staging
  // folders that no export holds, those that killed exports left behind.
  utils::FileDescriptor held_;
};

// Removes the hidden staging folders of exports to `target` that no running export holds, and
// the earlier exports set aside by a replacing export that was stopped after its new one was in
// place. Those of a running export, and an earlier export whose successor never arrived, stay.
void remove_abandoned_export_folders(const std::filesystem::path& target);

}  // namespace vl::commands::exporting
