// Replies of the mail browser: labels and Outlook folders, message pages, single messages and
// Gmail threads; and the mappings from Microsoft Graph folders and attachments. Every optional value
// is written as null, except `well_known_name`, which is left out when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "model/graph_api.hpp"

namespace vl::model {

// A Gmail label or an Outlook mail folder. Also read from the Gmail API's label list.
struct GmailLabel {
  std::string id;
  std::string name;
  // "inbox" on the Outlook inbox; on a Gmail label whatever Google's answer holds.
  std::optional<std::string> well_known_name;
  friend bool operator==(const GmailLabel&, const GmailLabel&) = default;
};

struct AttachmentInfo {
  std::optional<std::string> id;
  std::string filename;
  std::string mime_type;
  std::optional<std::int64_t> size;  // bytes, when known
  friend bool operator==(const AttachmentInfo&, const AttachmentInfo&) = default;
};

// One message of a list, or one message opened alone (no `cc`, no `body`).
struct MessageSummary {
  std::string id;
  std::optional<std::string> thread_id;  // Gmail thread or Outlook conversation
  std::optional<std::string> snippet;
  std::optional<std::string> subject;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> date;              // as the provider gives it
  std::optional<std::int64_t> internal_date;    // Gmail: milliseconds since 1970-01-01 UTC
  std::vector<std::string> label_ids;
  std::vector<AttachmentInfo> attachments;
  friend bool operator==(const MessageSummary&, const MessageSummary&) = default;
};

// One message of an opened thread; its keys come in another order than MessageSummary's.
struct MessageDetail {
  std::string id;
  std::optional<std::string> thread_id;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> cc;
  std::optional<std::string> subject;
  std::optional<std::string> date;
  std::optional<std::int64_t> internal_date;
  std::optional<std::string> snippet;
  std::string body;
  std::vector<AttachmentInfo> attachments;
  // Carried in memory into the pack build's thread value; not part of the JSON form.
  bool has_attachments = false;
  bool body_unavailable = false;
  friend bool operator==(const MessageDetail&, const MessageDetail&) = default;
};

struct MessagePage {
  std::vector<MessageSummary> messages;
  // Passed back as `pageToken` (for Outlook the whole next-page address); none on the last page.
  std::optional<std::string> next_page_token;
  // True when some listed messages could not be loaded (the service refused or failed them); left
  // out of the JSON form otherwise.
  std::optional<bool> incomplete;
  friend bool operator==(const MessagePage&, const MessagePage&) = default;
};

struct MailThreadDetail {
  std::string thread_id;
  std::vector<MessageDetail> messages;  // in the provider's order
  friend bool operator==(const MailThreadDetail&, const MailThreadDetail&) = default;
};

// Outlook mail folders as labels.
inline constexpr std::string_view inbox_well_known_name = "inbox";
inline constexpr std::string_view unnamed_folder_name = "(folder)";

// Folders the mailbox keeps for itself, hidden from the user: the display name trimmed and
// lower-cased is "msgfolderroot" or contains "recoverable".
bool is_hidden_folder(std::string_view display_name);

// The label of one Graph mail folder, or none for the hidden root and recoverable-items folders.
// `display_name` is Graph's `displayName`; `inbox_id` the id of the inbox folder.
std::optional<GmailLabel> outlook_folder_label(std::string_view id, const std::optional<std::string>& display_name,
                                               std::string_view inbox_id);
// The label of the inbox folder itself, always marked "inbox".
GmailLabel outlook_inbox_label(std::string_view id, const std::optional<std::string>& display_name);

// Outlook attachments for the pack build; in memory only, never written.
enum class OutlookAttachmentKind : std::uint8_t { file, item, reference };

struct OutlookAttachmentEntry {
  std::string message_id;
  std::string id;
  std::string name;
  std::string content_type;
  std::optional<std::int64_t> size;
  bool is_inline = false;
  std::optional<std::string> source_url;
  OutlookAttachmentKind kind = OutlookAttachmentKind::file;
  friend bool operator==(const OutlookAttachmentEntry&, const OutlookAttachmentEntry&) = default;
};

inline constexpr std::string_view default_attachment_name = "attachment";
inline constexpr std::string_view default_attachment_content_type = "application/octet-stream";
// Raised when a downloaded file attachment carries no content.
inline constexpr std::string_view missing_content_bytes_error = "Microsoft file attachment missing contentBytes";

// Case-sensitive substring tests in the order file, item, reference; file when none matches.
OutlookAttachmentKind outlook_attachment_kind(std::string_view odata_type);
OutlookAttachmentEntry outlook_attachment_entry(std::string_view message_id, const GraphAttachmentItem& item);

}  // namespace vl::model

VL_RECORD(vl::model::GmailLabel,
          vl::json::field("id", &vl::model::GmailLabel::id, vl::json::Presence::required),
          vl::json::field("name", &vl::model::GmailLabel::name, vl::json::Presence::required),
          vl::json::field("well_known_name", &vl::model::GmailLabel::well_known_name, vl::json::Presence::optional,
                          vl::json::omit_when_empty))

VL_RECORD(vl::model::AttachmentInfo,
          vl::json::field("id", &vl::model::AttachmentInfo::id, vl::json::Presence::optional),
          vl::json::field("filename", &vl::model::AttachmentInfo::filename, vl::json::Presence::required),
          vl::json::field("mime_type", &vl::model::AttachmentInfo::mime_type, vl::json::Presence::required),
          vl::json::field("size", &vl::model::AttachmentInfo::size, vl::json::Presence::optional))

#define VL_MS_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::MessageSummary::key, vl::json::Presence::presence)
VL_RECORD(vl::model::MessageSummary,
          VL_MS_FIELD(id, required),
          VL_MS_FIELD(thread_id, optional),
          VL_MS_FIELD(snippet, optional),
          VL_MS_FIELD(subject, optional),
          VL_MS_FIELD(from, optional),
          VL_MS_FIELD(to, optional),
          VL_MS_FIELD(date, optional),
          VL_MS_FIELD(internal_date, optional),
          VL_MS_FIELD(label_ids, required),
          VL_MS_FIELD(attachments, required))
#undef VL_MS_FIELD

#define VL_MD_FIELD(key, presence) vl::json::field(#key, &vl::model::MessageDetail::key, vl::json::Presence::presence)
VL_RECORD(vl::model::MessageDetail,
          VL_MD_FIELD(id, required),
          VL_MD_FIELD(thread_id, optional),
          VL_MD_FIELD(from, optional),
          VL_MD_FIELD(to, optional),
          VL_MD_FIELD(cc, optional),
          VL_MD_FIELD(subject, optional),
          VL_MD_FIELD(date, optional),
          VL_MD_FIELD(internal_date, optional),
          VL_MD_FIELD(snippet, optional),
          VL_MD_FIELD(body, required),
          VL_MD_FIELD(attachments, required))
#undef VL_MD_FIELD

VL_RECORD(vl::model::MessagePage,
          vl::json::field("messages", &vl::model::MessagePage::messages, vl::json::Presence::required),
          vl::json::field("next_page_token", &vl::model::MessagePage::next_page_token, vl::json::Presence::optional),
          vl::json::field("incomplete", &vl::model::MessagePage::incomplete, vl::json::Presence::optional,
                          vl::json::omit_when_empty))

VL_RECORD(vl::model::MailThreadDetail,
          vl::json::field("thread_id", &vl::model::MailThreadDetail::thread_id, vl::json::Presence::required),
          vl::json::field("messages", &vl::model::MailThreadDetail::messages, vl::json::Presence::required))
