// Provider-side mail helpers: the body of a Gmail message out of its MIME part tree, Gmail
// headers and attachments, Outlook bodies and addresses, the mapping of Graph message and drive
// items to the program's records, the Graph conversation request, and the OneNote and hidden
// folder tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/drive_replies.hpp"
#include "model/gmail_api.hpp"
#include "model/graph_api.hpp"
#include "model/mail_replies.hpp"

namespace vl::core {

// The answer records these helpers read, declared with their field tables in model.
using model::GmailBody;
using model::GmailHeader;
using model::GmailPart;
using model::GmailPayload;
using model::GraphBody;
using model::GraphDriveItem;
using model::GraphDriveItemFields;
using model::GraphEmailAddress;
using model::GraphFromWrapper;
using model::GraphMailFolder;
using model::GraphMessageListItem;
using model::GraphMessageThreadItem;

struct GmailMessageBody {
  std::string text;          // UTF-8, read in each part's charset (windows-1252 for bytes that are not UTF-8 and name none)
  bool undecodable = false;  // a body part was there but none of them could be decoded
};

// The message's body text: every inline text part of a mixed or related container in document
// order, and of each alternative container its HTML part before its plain one; empty when no
// part qualifies. Parts that fail to decode are reported on standard error and passed over.
GmailMessageBody decode_gmail_message_body(const GmailPayload* payload);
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
// The request address of one conversation's messages; `graph_base` is the service's scheme and
// host (RemoteEndpoints::graph).
std::string build_graph_conversation_url(std::string_view graph_base, std::string_view conversation_id);

// Either drive item record; `parent_id` empty or "root" gives the parent "root".
model::DriveFileInfo graph_item_to_drive_file(const GraphDriveItemFields& item, std::string_view parent_id);
bool is_onenote_file_name(const GraphDriveItemFields& item);
bool is_hidden_mail_folder(const GraphMailFolder& folder);

}  // namespace vl::core
