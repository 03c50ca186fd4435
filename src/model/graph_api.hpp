// The answers of Microsoft Graph v1.0 as the program reads them: OneDrive items, OneNote pages,
// mail folders, message lists, single messages, the messages of a conversation and attachments.
// Read strictly by name from the whole body (keys exact and case-sensitive, unknown keys — the
// "@odata." annotations among them — skipped, a repeated key fails); never written back.
// Optional fields are none when absent or null; nothing has another default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"
#include "json/value.hpp"

namespace vl::model {

// One page of a Graph collection: `value` (required) and `@odata.nextLink`, the whole address of
// the next page (none on the last one). Each kind of page is its own record, so that reading
// errors name it.
template <class Item>
struct ODataPage {
  std::vector<Item> value;
  std::optional<std::string> next_link;  // `@odata.nextLink`
  friend bool operator==(const ODataPage&, const ODataPage&) = default;
};

// --- Senders, recipients and bodies ---

struct GraphEmailAddress {
  std::optional<std::string> name;
  std::optional<std::string> address;
  friend bool operator==(const GraphEmailAddress&, const GraphEmailAddress&) = default;
};

struct GraphFromWrapper {
  std::optional<GraphEmailAddress> email_address;  // `emailAddress`
  friend bool operator==(const GraphFromWrapper&, const GraphFromWrapper&) = default;
};

struct GraphBody {
  std::optional<std::string> content_type;  // `contentType`: "html" or "text"
  std::optional<std::string> content;
  friend bool operator==(const GraphBody&, const GraphBody&) = default;
};

// --- Messages ---

// One message of a folder list, a search or a conversation query (the six fields they select).
struct GraphMessageListItem {
  std::string id;
  std::optional<std::string> conversation_id;     // `conversationId`
  std::optional<std::string> subject;
  std::optional<std::string> body_preview;        // `bodyPreview`
  std::optional<std::string> received_date_time;  // `receivedDateTime`, as Graph writes it
  std::optional<GraphFromWrapper> from;
  friend bool operator==(const GraphMessageListItem&, const GraphMessageListItem&) = default;
};

// The ten fields of one whole message. `GraphMessageDetail` is a message read alone,
// `GraphMessageThreadItem` an element of a conversation page.
struct GraphMessageFields {
  std::string id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> subject;
  std::optional<std::string> body_preview;
  std::optional<std::string> received_date_time;
  std::optional<GraphFromWrapper> from;
  std::optional<std::vector<GraphFromWrapper>> to_recipients;  // `toRecipients`
  std::optional<std::vector<GraphFromWrapper>> cc_recipients;  // `ccRecipients`
  std::optional<GraphBody> body;
  std::optional<bool> has_attachments;  // `hasAttachments`
  friend bool operator==(const GraphMessageFields&, const GraphMessageFields&) = default;
};
struct GraphMessageDetail : GraphMessageFields {};
struct GraphMessageThreadItem : GraphMessageFields {};

struct ODataMessageList : ODataPage<GraphMessageListItem> {};
struct ODataThreadMessageList : ODataPage<GraphMessageThreadItem> {};

// --- Attachments ---

struct GraphAttachmentItem {
  std::string odata_type;  // `@odata.type`: file, item or reference attachment
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> content_type;  // `contentType`
  std::optional<std::int32_t> size;
  std::optional<bool> is_inline;            // `isInline`
  std::optional<std::string> source_url;    // `sourceUrl`, of a reference attachment
  friend bool operator==(const GraphAttachmentItem&, const GraphAttachmentItem&) = default;
};

// No next page: a `@odata.nextLink` here is skipped, so only the first answer's items are seen.
struct GraphAttachmentListResponse {
  std::vector<GraphAttachmentItem> value;
  friend bool operator==(const GraphAttachmentListResponse&, const GraphAttachmentListResponse&) = default;
};

// One file attachment asked for with "$select=contentBytes,size".
struct GraphFileAttachmentDetail {
  std::optional<std::string> content_bytes;  // `contentBytes`: standard base64
  std::optional<std::int32_t> size;
  friend bool operator==(const GraphFileAttachmentDetail&, const GraphFileAttachmentDetail&) = default;
};

// --- OneDrive ---

struct GraphDriveFileFacet {
  std::optional<std::string> mime_type;  // `mimeType`
  friend bool operator==(const GraphDriveFileFacet&, const GraphDriveFileFacet&) = default;
};
struct GraphPackage {
  std::optional<std::string> type;  // "oneNote" for a notebook
  friend bool operator==(const GraphPackage&, const GraphPackage&) = default;
};
struct GraphParentReference {
  std::optional<std::string> id;
  friend bool operator==(const GraphParentReference&, const GraphParentReference&) = default;
};

// The eight fields of one drive item. `GraphDriveItem` is an element of a folder listing,
// `GraphDriveItemSingle` an item read alone.
struct GraphDriveItemFields {
  std::string id;
  std::string name;
  std::optional<std::int64_t> size;
  std::optional<std::string> last_modified_date_time;  // `lastModifiedDateTime`
  // Any value but null marks a folder (an empty object and false alike); it is not examined.
  std::optional<json::Value> folder;
  std::optional<GraphDriveFileFacet> file;
  std::optional<GraphPackage> package;
  std::optional<GraphParentReference> parent_reference;  // `parentReference`; read, not used
  friend bool operator==(const GraphDriveItemFields&, const GraphDriveItemFields&) = default;
};
struct GraphDriveItem : GraphDriveItemFields {};
struct GraphDriveItemSingle : GraphDriveItemFields {};

struct ODataDriveItemList : ODataPage<GraphDriveItem> {};

// --- OneNote ---

struct GraphOnenoteParentSection {
  std::optional<std::string> display_name;  // `displayName`
  friend bool operator==(const GraphOnenoteParentSection&, const GraphOnenoteParentSection&) = default;
};
struct GraphOnenotePageListItem {
  std::string id;
  std::optional<std::string> title;
  std::optional<GraphOnenoteParentSection> parent_section;  // `parentSection`
  friend bool operator==(const GraphOnenotePageListItem&, const GraphOnenotePageListItem&) = default;
};
struct ODataOnenotePageList : ODataPage<GraphOnenotePageListItem> {};

// One page's metadata; the `id` that the request also selects is skipped.
struct GraphOnenotePageDetail {
  std::optional<std::string> title;
  std::optional<std::string> last_modified_date_time;
  friend bool operator==(const GraphOnenotePageDetail&, const GraphOnenotePageDetail&) = default;
};

// --- Mail folders ---

struct GraphMailFolder {
  std::string id;
  std::optional<std::string> display_name;      // `displayName`
  std::optional<std::string> parent_folder_id;  // `parentFolderId`
  friend bool operator==(const GraphMailFolder&, const GraphMailFolder&) = default;
};
struct ODataFolderList : ODataPage<GraphMailFolder> {};

// Whole reply bodies; a failure is the reader's message with its position ("missing field `id` at
// line 1 column 2"), to which callers put their own words in front. Every other record of this file
// is read the same way with json::read_text.
Result<GraphMessageDetail> parse_graph_message_detail(std::string_view body);
Result<ODataThreadMessageList> parse_graph_thread_message_list(std::string_view body);
Result<GraphAttachmentListResponse> parse_graph_attachment_list(std::string_view body);
Result<GraphFileAttachmentDetail> parse_graph_file_attachment_detail(std::string_view body);

}  // namespace vl::model

#define VL_GRAPH_FIELD(T, key, member, presence) \
  vl::json::field(key, &vl::model::T::member, vl::json::Presence::presence)

#define VL_ODATA_PAGE(T)                                                  \
  VL_RECORD(vl::model::T, VL_GRAPH_FIELD(T, "value", value, required),    \
            VL_GRAPH_FIELD(T, "@odata.nextLink", next_link, optional))

VL_RECORD(vl::model::GraphEmailAddress, VL_GRAPH_FIELD(GraphEmailAddress, "name", name, optional),
          VL_GRAPH_FIELD(GraphEmailAddress, "address", address, optional))
VL_RECORD(vl::model::GraphFromWrapper, VL_GRAPH_FIELD(GraphFromWrapper, "emailAddress", email_address, optional))
VL_RECORD(vl::model::GraphBody, VL_GRAPH_FIELD(GraphBody, "contentType", content_type, optional),
          VL_GRAPH_FIELD(GraphBody, "content", content, optional))

VL_RECORD(vl::model::GraphMessageListItem, VL_GRAPH_FIELD(GraphMessageListItem, "id", id, required),
          VL_GRAPH_FIELD(GraphMessageListItem, "conversationId", conversation_id, optional),
          VL_GRAPH_FIELD(GraphMessageListItem, "subject", subject, optional),
          VL_GRAPH_FIELD(GraphMessageListItem, "bodyPreview", body_preview, optional),
          VL_GRAPH_FIELD(GraphMessageListItem, "receivedDateTime", received_date_time, optional),
          VL_GRAPH_FIELD(GraphMessageListItem, "from", from, optional))

// One table for both message records.
#define VL_GRAPH_MESSAGE_FIELDS                                                            \
  VL_GRAPH_FIELD(GraphMessageFields, "id", id, required),                                  \
      VL_GRAPH_FIELD(GraphMessageFields, "conversationId", conversation_id, optional),     \
      VL_GRAPH_FIELD(GraphMessageFields, "subject", subject, optional),                    \
      VL_GRAPH_FIELD(GraphMessageFields, "bodyPreview", body_preview, optional),           \
      VL_GRAPH_FIELD(GraphMessageFields, "receivedDateTime", received_date_time, optional), \
      VL_GRAPH_FIELD(GraphMessageFields, "from", from, optional),                          \
      VL_GRAPH_FIELD(GraphMessageFields, "toRecipients", to_recipients, optional),         \
      VL_GRAPH_FIELD(GraphMessageFields, "ccRecipients", cc_recipients, optional),         \
      VL_GRAPH_FIELD(GraphMessageFields, "body", body, optional),                          \
      VL_GRAPH_FIELD(GraphMessageFields, "hasAttachments", has_attachments, optional)
VL_RECORD(vl::model::GraphMessageDetail, VL_GRAPH_MESSAGE_FIELDS)
VL_RECORD(vl::model::GraphMessageThreadItem, VL_GRAPH_MESSAGE_FIELDS)
#undef VL_GRAPH_MESSAGE_FIELDS
VL_ODATA_PAGE(ODataMessageList)
VL_ODATA_PAGE(ODataThreadMessageList)

VL_RECORD(vl::model::GraphAttachmentItem, VL_GRAPH_FIELD(GraphAttachmentItem, "@odata.type", odata_type, required),
          VL_GRAPH_FIELD(GraphAttachmentItem, "id", id, required),
          VL_GRAPH_FIELD(GraphAttachmentItem, "name", name, optional),
          VL_GRAPH_FIELD(GraphAttachmentItem, "contentType", content_type, optional),
          VL_GRAPH_FIELD(GraphAttachmentItem, "size", size, optional),
          VL_GRAPH_FIELD(GraphAttachmentItem, "isInline", is_inline, optional),
          VL_GRAPH_FIELD(GraphAttachmentItem, "sourceUrl", source_url, optional))
VL_RECORD(vl::model::GraphAttachmentListResponse, VL_GRAPH_FIELD(GraphAttachmentListResponse, "value", value, required))
VL_RECORD(vl::model::GraphFileAttachmentDetail,
          VL_GRAPH_FIELD(GraphFileAttachmentDetail, "contentBytes", content_bytes, optional),
          VL_GRAPH_FIELD(GraphFileAttachmentDetail, "size", size, optional))

VL_RECORD(vl::model::GraphDriveFileFacet, VL_GRAPH_FIELD(GraphDriveFileFacet, "mimeType", mime_type, optional))
VL_RECORD(vl::model::GraphPackage, VL_GRAPH_FIELD(GraphPackage, "type", type, optional))
VL_RECORD(vl::model::GraphParentReference, VL_GRAPH_FIELD(GraphParentReference, "id", id, optional))
// One table for both drive item records.
#define VL_GRAPH_DRIVE_ITEM_FIELDS                                                                   \
  VL_GRAPH_FIELD(GraphDriveItemFields, "id", id, required),                                          \
      VL_GRAPH_FIELD(GraphDriveItemFields, "name", name, required),                                  \
      VL_GRAPH_FIELD(GraphDriveItemFields, "size", size, optional),                                  \
      VL_GRAPH_FIELD(GraphDriveItemFields, "lastModifiedDateTime", last_modified_date_time, optional), \
      VL_GRAPH_FIELD(GraphDriveItemFields, "folder", folder, optional),                              \
      VL_GRAPH_FIELD(GraphDriveItemFields, "file", file, optional),                                  \
      VL_GRAPH_FIELD(GraphDriveItemFields, "package", package, optional),                            \
      VL_GRAPH_FIELD(GraphDriveItemFields, "parentReference", parent_reference, optional)
VL_RECORD(vl::model::GraphDriveItem, VL_GRAPH_DRIVE_ITEM_FIELDS)
VL_RECORD(vl::model::GraphDriveItemSingle, VL_GRAPH_DRIVE_ITEM_FIELDS)
#undef VL_GRAPH_DRIVE_ITEM_FIELDS
VL_ODATA_PAGE(ODataDriveItemList)

VL_RECORD(vl::model::GraphOnenoteParentSection,
          VL_GRAPH_FIELD(GraphOnenoteParentSection, "displayName", display_name, optional))
VL_RECORD(vl::model::GraphOnenotePageListItem, VL_GRAPH_FIELD(GraphOnenotePageListItem, "id", id, required),
          VL_GRAPH_FIELD(GraphOnenotePageListItem, "title", title, optional),
          VL_GRAPH_FIELD(GraphOnenotePageListItem, "parentSection", parent_section, optional))
VL_ODATA_PAGE(ODataOnenotePageList)
VL_RECORD(vl::model::GraphOnenotePageDetail, VL_GRAPH_FIELD(GraphOnenotePageDetail, "title", title, optional),
          VL_GRAPH_FIELD(GraphOnenotePageDetail, "lastModifiedDateTime", last_modified_date_time, optional))

VL_RECORD(vl::model::GraphMailFolder, VL_GRAPH_FIELD(GraphMailFolder, "id", id, required),
          VL_GRAPH_FIELD(GraphMailFolder, "displayName", display_name, optional),
          VL_GRAPH_FIELD(GraphMailFolder, "parentFolderId", parent_folder_id, optional))
VL_ODATA_PAGE(ODataFolderList)

#undef VL_ODATA_PAGE
#undef VL_GRAPH_FIELD
