// Provider-side mail helpers: the body of a Gmail message out of its MIME part tree, Gmail
// headers and attachments, Outlook bodies and addresses, the mapping of Graph message and drive
// items to the program's records, the Graph conversation request, and the OneNote and hidden
// folder tests. The response records they read are declared here with their field tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "model/drive_replies.hpp"
#include "model/mail_replies.hpp"

namespace vl::core {

struct GmailHeader {
  std::string name;
  std::string value;
};

struct GmailBody {
  std::optional<std::int64_t> size;
  std::optional<std::string> attachment_id;  // `attachmentId`
  std::optional<std::string> data;           // base64url
};

struct GmailPart {
  std::string filename;
  std::optional<std::string> mime_type;  // `mimeType`
  std::optional<std::string> part_id;    // `partId`
  std::optional<GmailBody> body;
  std::optional<std::vector<GmailPart>> parts;
};

struct GmailPayload {
  std::optional<std::vector<GmailHeader>> headers;
  std::optional<std::vector<GmailPart>> parts;
  std::optional<std::string> mime_type;
  std::optional<std::string> filename;
  std::optional<GmailBody> body;
};

struct GraphBody {
  std::optional<std::string> content_type;  // `contentType`
  std::optional<std::string> content;
};

struct GraphEmailAddress {
  std::optional<std::string> name;
  std::optional<std::string> address;
};

struct GraphFromWrapper {
  std::optional<GraphEmailAddress> email_address;  // `emailAddress`
};

struct GraphMessageListItem {
  std::string id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> subject;
  std::optional<std::string> body_preview;
  std::optional<std::string> received_date_time;
  std::optional<GraphFromWrapper> from;
};

struct GraphMessageThreadItem {
  std::string id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> subject;
  std::optional<std::string> body_preview;
  std::optional<std::string> received_date_time;
  std::optional<GraphFromWrapper> from;
  std::optional<std::vector<GraphFromWrapper>> to_recipients;
  std::optional<std::vector<GraphFromWrapper>> cc_recipients;
  std::optional<bool> has_attachments;
  std::optional<GraphBody> body;
};

struct GraphMailFolder {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> parent_folder_id;
};

struct GraphFileFacet {
  std::optional<std::string> mime_type;
};
struct GraphPackageFacet {
  std::optional<std::string> type;
};
struct GraphFolderFacet {
  std::optional<std::int64_t> child_count;
};

struct GraphDriveItem {
  std::string id;
  std::string name;
  std::optional<std::int64_t> size;
  std::optional<std::string> last_modified_date_time;
  std::optional<GraphFolderFacet> folder;
  std::optional<GraphFileFacet> file;
  std::optional<GraphPackageFacet> package;
};

// The message's body text, HTML before plain text; empty when no part qualifies. Parts that fail
// to decode are reported on standard error and passed over.
std::string decode_gmail_message_body(const GmailPayload* payload);
// The value of the first header whose name equals `name`, ASCII case ignored.
std::optional<std::string> find_gmail_header(const std::vector<GmailHeader>& headers, std::string_view name);
// Every part with an attachment id, depth-first in document order.
std::vector<model::AttachmentInfo> collect_gmail_attachments(const std::optional<std::vector<GmailPart>>& parts);

// HTML: tags replaced by blanks and white space collapsed; otherwise the content trimmed.
std::string graph_body_to_text(const GraphBody& body);
// "name <address>", or the one that is not empty, or none.
std::optional<std::string> format_email_address(const std::optional<GraphEmailAddress>& address);
std::optional<std::string> join_email_addresses(const std::optional<std::vector<GraphFromWrapper>>& recipients);

model::MessageSummary graph_list_item_to_summary(const GraphMessageListItem& item, std::string_view label);
model::MessageDetail graph_message_to_thread_message(const GraphMessageThreadItem& item,
                                                     std::string_view conversation_id, std::string body,
                                                     bool body_unavailable);
// The request address of one conversation's messages below the Graph v1.0 root.
std::string build_graph_conversation_url(std::string_view conversation_id);
inline constexpr std::string_view graph_service_root = "https://graph.microsoft.com/v1.0";

model::DriveFileInfo graph_item_to_drive_file(const GraphDriveItem& item, std::string_view parent_id);
bool is_onenote_file_name(const GraphDriveItem& item);
bool is_hidden_mail_folder(const GraphMailFolder& folder);

}  // namespace vl::core

#define VL_F(T, key, member, presence) vl::json::field(key, &vl::core::T::member, vl::json::Presence::presence)
VL_RECORD(vl::core::GmailHeader, VL_F(GmailHeader, "name", name, required), VL_F(GmailHeader, "value", value, required))
VL_RECORD(vl::core::GmailBody, VL_F(GmailBody, "size", size, optional),
          VL_F(GmailBody, "attachmentId", attachment_id, optional), VL_F(GmailBody, "data", data, optional))
VL_RECORD(vl::core::GmailPart, VL_F(GmailPart, "filename", filename, required),
          VL_F(GmailPart, "mimeType", mime_type, optional), VL_F(GmailPart, "partId", part_id, optional),
          VL_F(GmailPart, "body", body, optional), VL_F(GmailPart, "parts", parts, optional))
VL_RECORD(vl::core::GmailPayload, VL_F(GmailPayload, "headers", headers, optional),
          VL_F(GmailPayload, "parts", parts, optional), VL_F(GmailPayload, "mimeType", mime_type, optional),
          VL_F(GmailPayload, "filename", filename, optional), VL_F(GmailPayload, "body", body, optional))
VL_RECORD(vl::core::GraphBody, VL_F(GraphBody, "contentType", content_type, optional),
          VL_F(GraphBody, "content", content, optional))
VL_RECORD(vl::core::GraphEmailAddress, VL_F(GraphEmailAddress, "name", name, optional),
          VL_F(GraphEmailAddress, "address", address, optional))
VL_RECORD(vl::core::GraphFromWrapper, VL_F(GraphFromWrapper, "emailAddress", email_address, optional))
VL_RECORD(vl::core::GraphMessageListItem, VL_F(GraphMessageListItem, "id", id, required),
          VL_F(GraphMessageListItem, "conversationId", conversation_id, optional),
          VL_F(GraphMessageListItem, "subject", subject, optional),
          VL_F(GraphMessageListItem, "bodyPreview", body_preview, optional),
          VL_F(GraphMessageListItem, "receivedDateTime", received_date_time, optional),
          VL_F(GraphMessageListItem, "from", from, optional))
VL_RECORD(vl::core::GraphMessageThreadItem, VL_F(GraphMessageThreadItem, "id", id, required),
          VL_F(GraphMessageThreadItem, "conversationId", conversation_id, optional),
          VL_F(GraphMessageThreadItem, "subject", subject, optional),
          VL_F(GraphMessageThreadItem, "bodyPreview", body_preview, optional),
          VL_F(GraphMessageThreadItem, "receivedDateTime", received_date_time, optional),
          VL_F(GraphMessageThreadItem, "from", from, optional),
          VL_F(GraphMessageThreadItem, "toRecipients", to_recipients, optional),
          VL_F(GraphMessageThreadItem, "ccRecipients", cc_recipients, optional),
          VL_F(GraphMessageThreadItem, "hasAttachments", has_attachments, optional),
          VL_F(GraphMessageThreadItem, "body", body, optional))
VL_RECORD(vl::core::GraphMailFolder, VL_F(GraphMailFolder, "id", id, required),
          VL_F(GraphMailFolder, "displayName", display_name, optional),
          VL_F(GraphMailFolder, "parentFolderId", parent_folder_id, optional))
VL_RECORD(vl::core::GraphFileFacet, VL_F(GraphFileFacet, "mimeType", mime_type, optional))
VL_RECORD(vl::core::GraphPackageFacet, VL_F(GraphPackageFacet, "type", type, optional))
VL_RECORD(vl::core::GraphFolderFacet, VL_F(GraphFolderFacet, "childCount", child_count, optional))
VL_RECORD(vl::core::GraphDriveItem, VL_F(GraphDriveItem, "id", id, required), VL_F(GraphDriveItem, "name", name, required),
          VL_F(GraphDriveItem, "size", size, optional),
          VL_F(GraphDriveItem, "lastModifiedDateTime", last_modified_date_time, optional),
          VL_F(GraphDriveItem, "folder", folder, optional), VL_F(GraphDriveItem, "file", file, optional),
          VL_F(GraphDriveItem, "package", package, optional))
#undef VL_F
