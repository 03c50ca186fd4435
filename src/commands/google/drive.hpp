// Google Drive browsing: one page of a folder's children (or of a raw Drive query), one page of
// the files shared with the user, and one file's description. One GET below "/drive/v3" per call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"

namespace vl::commands {

inline constexpr int drive_page_size = 100;
inline constexpr std::string_view drive_order_by = "folder,name";
inline constexpr std::string_view drive_file_fields =
    "id,name,mimeType,size,modifiedTime,parents,webViewLink,iconLink,thumbnailLink";

// The `q` of a folder listing: the query as given when there is one; else the children of the
// folder (the drive's top for none or "root") that are not in the trash, the folder id quoted with
// a backslash before each backslash and single quote.
std::string drive_list_expression(const std::optional<std::string>& folder_id, const std::optional<std::string>& query);

Reply list_drive_files(Context&, std::string account_id, std::optional<std::string> folder_id,
                       std::optional<std::string> query, std::optional<std::string> page_token);
Reply list_shared_drive_files(Context&, std::string account_id, std::optional<std::string> page_token);
Reply get_drive_file(Context&, std::string account_id, std::string file_id);

}  // namespace vl::commands
