// The two remote steps of a cloud item in a pack build: its metadata, and its bytes with the
// extension under which they are converted. Google Drive files are exported (Workspace
// documents) or downloaded; OneDrive files downloaded (presentations as PDF); OneNote pages read
// as HTML.
#pragma once

#include <functional>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "model/converter_routing.hpp"
#include "model/drive_replies.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/endpoints.hpp"
#include "utils/http.hpp"

namespace vl::commands::build {

// What bounds every request of one item: the build's cancel, a deadline for the whole exchange,
// and a cap on the content (JSON answers keep the usual cap).
struct CloudRequestBounds {
  std::function<bool()> interrupted;
  std::chrono::milliseconds deadline{120'000};
  std::uint64_t max_content_bytes = 209'715'200;
};

// An item's record as the pipeline reads it.
struct CloudItemRecord {
  model::DriveFileInfo info;
  bool is_onenote_package = false;          // OneDrive only
  std::optional<std::string> onenote_page;  // the decoded page id of a OneNote page
  // Drive: the id whose content is fetched when the item is a shortcut (its target's); none: the
  // item's own.
  std::optional<std::string> drive_target;
};

struct CloudContent {
  std::string bytes;
  std::string extension;  // without the dot; empty only for a Drive file without one
};

// The Drive export of a Google Workspace type: its MIME type and extension; none for any
// other type.
struct DriveExport {
  std::string_view mime_type;
  std::string_view extension;
};
std::optional<DriveExport> drive_export_for(std::string_view mime_type);

// The record of the item, or the provider's error text (Drive: "Failed to get Drive file: …",
// Graph: the request texts, "Parse OneDrive item: …", "OneNote page metadata forbidden (403). …").
Result<CloudItemRecord> fetch_cloud_metadata(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                             const CloudRequestBounds& bounds);

// The bytes and extension, or the whole warning line of the failure ("[varnelith] Failed to
// export Google Workspace file {name}: {e}", "[varnelith] Failed to download Google Drive file
// {name}: {e}", "[varnelith] Failed to fetch OneNote page HTML for {uri}: {e}", "[varnelith]
// Failed to fetch Microsoft drive content for {uri}: {e}").
Result<CloudContent> fetch_cloud_content(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                         std::string_view uri, const CloudItemRecord& record,
                                         const CloudRequestBounds& bounds);

// The extension of a name as a file name: the text after its last ".", none when there is no dot
// or the only dot is the first character.
std::string file_name_extension(std::string_view name);

}  // namespace vl::commands::build
