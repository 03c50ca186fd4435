// Replies of the cloud-file browser: Google Drive and OneDrive items and pages, OneNote pages.
// Written only, compact, every key always present (absent values as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

struct DriveFileInfo {
  std::string id;
  std::string name;
  std::string mime_type;
  std::optional<std::int64_t> size;  // bytes; see parse_drive_size
  std::optional<std::string> modified_time;  // as the provider writes it
  std::vector<std::string> parents;
  std::optional<std::string> web_view_link;
  std::optional<std::string> icon_link;
  std::optional<std::string> thumbnail_link;
  friend bool operator==(const DriveFileInfo&, const DriveFileInfo&) = default;
};

struct DriveFilePage {
  std::vector<DriveFileInfo> files;
  std::optional<std::string> next_page_token;
  // OneDrive: the items of the page left out of `files` because they are OneNote files; null for
  // Google Drive pages.
  std::optional<std::uint32_t> omitted_count;
  friend bool operator==(const DriveFilePage&, const DriveFilePage&) = default;
};

struct OneNotePageInfo {
  std::string id;
  std::string title;          // "Untitled page" when the page has none
  std::string display_label;  // see onenote_display_label
  friend bool operator==(const OneNotePageInfo&, const OneNotePageInfo&) = default;
};

struct OneNotePageList {
  std::vector<OneNotePageInfo> pages;  // in Graph's order
  std::optional<std::string> next_page_token;
  friend bool operator==(const OneNotePageList&, const OneNotePageList&) = default;
};

// Drive writes sizes as decimal text: an optional "+" or "-" and one or more digits within 64 bits;
// anything else, and no size at all, is none.
std::optional<std::int64_t> parse_drive_size(const std::optional<std::string>& text);

// A OneNote notebook file stored in OneDrive: the name ends with ".one" in any letter case.
bool is_onenote_file_name(std::string_view name);

inline constexpr std::string_view untitled_page_title = "Untitled page";
inline constexpr std::string_view default_section_name = "Section";

// Section name, " — " (U+2014 between two spaces) and the title; "Section" when the page's section
// or its name is missing.
std::string onenote_display_label(const std::optional<std::string>& section_name, std::string_view title);
// `title` and `section_name` as Graph gives them (`title`, `parentSection.displayName`).
OneNotePageInfo onenote_page_info(std::string id, const std::optional<std::string>& title,
                                  const std::optional<std::string>& section_name);

}  // namespace vl::model

#define VL_DFI_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::DriveFileInfo::key, vl::json::Presence::presence)
VL_RECORD(vl::model::DriveFileInfo,
          VL_DFI_FIELD(id, required),
          VL_DFI_FIELD(name, required),
          VL_DFI_FIELD(mime_type, required),
          VL_DFI_FIELD(size, optional),
          VL_DFI_FIELD(modified_time, optional),
          VL_DFI_FIELD(parents, required),
          VL_DFI_FIELD(web_view_link, optional),
          VL_DFI_FIELD(icon_link, optional),
          VL_DFI_FIELD(thumbnail_link, optional))
#undef VL_DFI_FIELD

VL_RECORD(vl::model::DriveFilePage,
          vl::json::field("files", &vl::model::DriveFilePage::files, vl::json::Presence::required),
          vl::json::field("next_page_token", &vl::model::DriveFilePage::next_page_token, vl::json::Presence::optional),
          vl::json::field("omitted_count", &vl::model::DriveFilePage::omitted_count, vl::json::Presence::optional))

VL_RECORD(vl::model::OneNotePageInfo,
          vl::json::field("id", &vl::model::OneNotePageInfo::id, vl::json::Presence::required),
          vl::json::field("title", &vl::model::OneNotePageInfo::title, vl::json::Presence::required),
          vl::json::field("display_label", &vl::model::OneNotePageInfo::display_label, vl::json::Presence::required))

VL_RECORD(vl::model::OneNotePageList,
          vl::json::field("pages", &vl::model::OneNotePageList::pages, vl::json::Presence::required),
          vl::json::field("next_page_token", &vl::model::OneNotePageList::next_page_token,
                          vl::json::Presence::optional))
