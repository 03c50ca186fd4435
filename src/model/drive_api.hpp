// The answers of the Google Drive API v3 as the program reads them: one file, and one page of a
// file listing. Read strictly by name from the whole body; never written back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"
#include "model/drive_replies.hpp"

namespace vl::model {

// What a shortcut points to (`shortcutDetails`).
struct DriveApiShortcut {
  std::string target_id;                       // `targetId`
  std::optional<std::string> target_mime_type;  // `targetMimeType`
  friend bool operator==(const DriveApiShortcut&, const DriveApiShortcut&) = default;
};

inline constexpr std::string_view drive_shortcut_mime = "application/vnd.google-apps.shortcut";

struct DriveApiFile {
  std::string id;
  std::string name;
  std::string mime_type;  // `mimeType`; "application/vnd.google-apps.folder" marks a folder
  std::optional<std::string> size;  // decimal text; a JSON number fails the read
  std::optional<std::string> modified_time;   // `modifiedTime`, as the API writes it
  std::optional<std::vector<std::string>> parents;
  std::optional<std::string> web_view_link;   // `webViewLink`
  std::optional<std::string> icon_link;       // `iconLink`
  std::optional<std::string> thumbnail_link;  // `thumbnailLink`
  std::optional<DriveApiShortcut> shortcut_details;  // `shortcutDetails`, of a shortcut only
  friend bool operator==(const DriveApiFile&, const DriveApiFile&) = default;
};

struct DriveApiFileList {
  std::optional<std::vector<DriveApiFile>> files;  // none: an empty page
  std::optional<std::string> next_page_token;      // `nextPageToken`; none on the last page
  friend bool operator==(const DriveApiFileList&, const DriveApiFileList&) = default;
};

// Whole reply bodies; a failure is the reader's message with its position. One bad file fails the
// whole page.
Result<DriveApiFileList> parse_drive_file_list(std::string_view body);
Result<DriveApiFile> parse_drive_file(std::string_view body);

// The front end's record of one file: the size read by parse_drive_size, parents never none.
DriveFileInfo drive_file_info_from_api(DriveApiFile file);

}  // namespace vl::model

VL_RECORD(vl::model::DriveApiShortcut,
          vl::json::field("targetId", &vl::model::DriveApiShortcut::target_id, vl::json::Presence::required),
          vl::json::field("targetMimeType", &vl::model::DriveApiShortcut::target_mime_type,
                          vl::json::Presence::optional))
#define VL_DRIVE_FIELD(key, member, presence) \
  vl::json::field(key, &vl::model::DriveApiFile::member, vl::json::Presence::presence)
VL_RECORD(vl::model::DriveApiFile, VL_DRIVE_FIELD("id", id, required), VL_DRIVE_FIELD("name", name, required),
          VL_DRIVE_FIELD("mimeType", mime_type, required), VL_DRIVE_FIELD("size", size, optional),
          VL_DRIVE_FIELD("modifiedTime", modified_time, optional), VL_DRIVE_FIELD("parents", parents, optional),
          VL_DRIVE_FIELD("webViewLink", web_view_link, optional), VL_DRIVE_FIELD("iconLink", icon_link, optional),
          VL_DRIVE_FIELD("thumbnailLink", thumbnail_link, optional),
          VL_DRIVE_FIELD("shortcutDetails", shortcut_details, optional))
#undef VL_DRIVE_FIELD
VL_RECORD(vl::model::DriveApiFileList,
          vl::json::field("files", &vl::model::DriveApiFileList::files, vl::json::Presence::optional),
          vl::json::field("nextPageToken", &vl::model::DriveApiFileList::next_page_token,
                          vl::json::Presence::optional))
