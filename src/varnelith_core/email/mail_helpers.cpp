// Gmail and Microsoft Graph records to the texts and records of the mail commands and the build.
#include "varnelith_core/email/mail_helpers.hpp"

#include <re2/re2.h>

#include <cassert>

#include <fmt/format.h>

#include "context_pack/text.hpp"
#include "utils/base64.hpp"
#include "utils/folder_stamp.hpp"
#include "utils/log.hpp"
#include "utils/url.hpp"
#include "utils/text.hpp"
#include "utils/text_encoding.hpp"
#include "varnelith_core/email/inline_texts.hpp"
#include "varnelith_core/email/mime_message.hpp"
#include "varnelith_core/email/patterns.hpp"

namespace vl::core {

namespace {

struct BodyKind {
  std::string_view mime_type;
  std::string_view word;  // "HTML" or "plaintext" in the diagnostics
};
constexpr BodyKind html_kind{"text/html", "HTML"};
constexpr BodyKind plain_kind{"text/plain", "plaintext"};

// The charset parameter of the part's Content-Type header; "" when it names none.
std::string part_charset(const std::optional<std::vector<GmailHeader>>& headers) {
  if (!headers) return {};
  const auto content_type = find_gmail_header(*headers, "Content-Type");
  return content_type ? text::header_parameter(*content_type, "charset") : std::string();
}

// Base64 in the URL-safe alphabet, else the standard one, padding optional, then read in the
// part's charset. Gmail has already undone the transfer encoding (quoted-printable or base64) that
// the part's headers still name, so `data` holds the part's bytes in its charset. `where` is ""
// for a nested part and "root " for the payload's own body.
std::optional<std::string> decode_body_data(const std::string& data, std::string_view charset, const BodyKind& kind,
                                            std::string_view where) {
  auto bytes = utils::decode_base64_padding_optional(data, utils::Base64Alphabet::url_safe);
  if (!bytes) bytes = utils::decode_base64_padding_optional(data, utils::Base64Alphabet::standard);
  if (!bytes) {
    utils::log_error(fmt::format("[gmail] Failed to decode {}base64 {} data: len={}, mimeType={}", where, kind.word,
                                 data.size(), kind.mime_type));
    return std::nullopt;
  }
  return decode_mime_text(*bytes, "", charset);
}

bool is_attachment(const std::optional<GmailBody>& body) { return body && body->attachment_id; }

// Calls visit(part) for every part depth-first in document order, each before its own parts;
// visit answers whether to go below the part, or stops the walk by returning none. The walk
// keeps its own stack, so a deep part tree costs no recursion.
template <class Visit>
void walk_parts(const std::vector<GmailPart>& parts, Visit&& visit) {
  struct Frame {
    const std::vector<GmailPart>* parts;
    std::size_t next;
  };
  std::vector<Frame> stack{{&parts, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.parts->size()) {
      stack.pop_back();
      continue;
    }
    const GmailPart& part = (*frame.parts)[frame.next++];
    const std::optional<bool> descend = visit(part);
    if (!descend) return;
    if (*descend && part.parts) stack.push_back({&*part.parts, 0});
  }
}

// Deeper nesting than any mail program writes; parts below it give no body text.
constexpr int max_body_depth = 32;

// The inline texts found below one container part, with `failed` set when a text part had data
// that did not decode.
struct BodyTexts {
  std::vector<InlineText> texts;
  bool failed = false;
};

const BodyKind* text_kind(const std::optional<std::string>& mime_type) {
  if (mime_type == html_kind.mime_type) return &html_kind;
  if (mime_type == plain_kind.mime_type) return &plain_kind;
  return nullptr;
}

// A mixed, related or other multipart container keeps every inline text; an alternative one,
// and a container of no multipart type, gives one of its children's.
bool keeps_every_text(const std::optional<std::string>& container_type) {
  const std::string type = text::ascii_lower(container_type.value_or(""));
  return type.starts_with("multipart/") && type != "multipart/alternative";
}

void collect_part_texts(const GmailPart& part, int depth, BodyTexts& out);

void collect_child_texts(const std::optional<std::string>& container_type, const std::vector<GmailPart>& parts,
                         int depth, BodyTexts& out) {
  if (depth >= max_body_depth) return;
  if (keeps_every_text(container_type)) {
    for (const GmailPart& child : parts) collect_part_texts(child, depth + 1, out);
    return;
  }
  std::vector<std::vector<InlineText>> choices;
  for (const GmailPart& child : parts) {
    BodyTexts one;
    collect_part_texts(child, depth + 1, one);
    out.failed = out.failed || one.failed;
    choices.push_back(std::move(one.texts));
  }
  for (InlineText& text : choose_alternative(std::move(choices))) out.texts.push_back(std::move(text));
}

// 1. An attachment gives nothing, nor does anything below it.
// 2. A text part with data gives its decoded text.
// 3. A part with parts of its own gives what its children give.
void collect_part_texts(const GmailPart& part, int depth, BodyTexts& out) {
  if (is_attachment(part.body)) return;
  const BodyKind* kind = text_kind(part.mime_type);
  if (kind && part.body && part.body->data) {
    if (auto text = decode_body_data(*part.body->data, part_charset(part.headers), *kind, "")) {
      out.texts.push_back({kind == &html_kind, std::move(*text)});
    } else {
      out.failed = true;
    }
    return;
  }
  if (part.parts) collect_child_texts(part.mime_type, *part.parts, depth, out);
}

const RE2& html_tag_regex() {
  static const RE2 pattern("(?s)<[^>]+>");
  assert(pattern.ok() && "html tag regex compiles");
  return pattern;
}

}  // namespace

GmailMessageBody decode_gmail_message_body(const GmailPayload* payload) {
  if (!payload) return {};
  if (payload->parts) {
    BodyTexts found;
    collect_child_texts(payload->mime_type, *payload->parts, 0, found);
    return {join_inline_texts(found.texts), found.texts.empty() && found.failed};
  }
  if (!payload->body || is_attachment(payload->body) || !payload->body->data) return {};
  for (const BodyKind* kind : {&html_kind, &plain_kind}) {
    if (payload->mime_type == kind->mime_type) {
      auto text = decode_body_data(*payload->body->data, part_charset(payload->headers), *kind, "root ");
      if (!text) return {{}, true};
      return {std::move(*text), false};
    }
  }
  return {};
}

std::optional<std::string> find_gmail_header(const std::vector<GmailHeader>& headers, std::string_view name) {
  const std::string wanted = text::ascii_lower(name);
  for (const auto& header : headers) {
    if (text::ascii_lower(header.name) == wanted) return header.value;
  }
  return std::nullopt;
}

std::vector<model::AttachmentInfo> collect_gmail_attachments(const std::optional<std::vector<GmailPart>>& parts) {
  std::vector<model::AttachmentInfo> out;
  if (!parts) return out;
  walk_parts(*parts, [&](const GmailPart& part) -> std::optional<bool> {
    if (is_attachment(part.body)) {
      out.push_back({part.body->attachment_id, part.filename,
                     part.mime_type.value_or(std::string(model::default_attachment_content_type)), part.body->size});
    }
    return true;
  });
  return out;
}

std::string graph_body_to_text(const GraphBody& body) {
  const std::string type = text::ascii_lower(body.content_type.value_or(""));
  const std::string_view content = body.content ? std::string_view(*body.content) : std::string_view();
  if (type.find("html") == std::string::npos) return std::string(text::trim(content));
  const std::string spaced = replace_matches(content, html_tag_regex(), [](std::string& out, const std::string_view*) {
    out += ' ';
  });
  return context_pack::collapse_white_space(spaced);
}

std::optional<std::string> format_email_address(const std::optional<GraphEmailAddress>& address) {
  if (!address) return std::nullopt;
  const std::string_view name = text::trim(address->name ? std::string_view(*address->name) : "");
  const std::string_view mail = text::trim(address->address ? std::string_view(*address->address) : "");
  if (!name.empty() && !mail.empty()) return fmt::format("{} <{}>", name, mail);
  if (!name.empty()) return std::string(name);
  if (!mail.empty()) return std::string(mail);
  return std::nullopt;
}

std::optional<std::string> join_email_addresses(const std::optional<std::vector<GraphFromWrapper>>& recipients) {
  if (!recipients) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& recipient : *recipients) {
    if (auto text = format_email_address(recipient.email_address)) parts.push_back(std::move(*text));
  }
  if (parts.empty()) return std::nullopt;
  return text::join(parts, ", ");
}

namespace {
std::optional<std::int64_t> received_millis(const std::optional<std::string>& received) {
  return received ? utils::parse_rfc3339_unix_millis(*received) : std::nullopt;
}
std::optional<std::string> sender(const std::optional<GraphFromWrapper>& from) {
  return from ? format_email_address(from->email_address) : std::nullopt;
}
}  // namespace

model::MessageSummary graph_list_item_to_summary(const GraphMessageListItem& item, std::string_view label) {
  model::MessageSummary summary;
  summary.id = item.id;
  summary.thread_id = item.conversation_id;
  summary.subject = item.subject;
  summary.snippet = item.body_preview;
  summary.from = sender(item.from);
  summary.date = item.received_date_time;
  summary.internal_date = received_millis(item.received_date_time);
  summary.label_ids = {std::string(label)};
  return summary;
}

model::MessageDetail graph_message_to_thread_message(const GraphMessageThreadItem& item,
                                                     std::string_view conversation_id, std::string body,
                                                     bool body_unavailable) {
  model::MessageDetail detail;
  detail.id = item.id;
  detail.thread_id = item.conversation_id ? *item.conversation_id : std::string(conversation_id);
  detail.body = std::move(body);
  detail.from = sender(item.from);
  detail.to = join_email_addresses(item.to_recipients);
  detail.cc = join_email_addresses(item.cc_recipients);
  detail.subject = item.subject;
  detail.date = item.received_date_time;
  detail.internal_date = received_millis(item.received_date_time);
  detail.snippet = item.body_preview;
  detail.has_attachments = item.has_attachments.value_or(false);
  detail.body_unavailable = body_unavailable;
  return detail;
}

std::string build_graph_conversation_url(std::string_view graph_base, std::string_view conversation_id) {
  const std::string filter = "conversationId eq '" + text::replace_all(conversation_id, "'", "''") + "'";
  return fmt::format(
      "{}/v1.0/me/messages?$filter={}&$top=50&$select=id,conversationId,subject,bodyPreview,receivedDateTime,from,"
      "toRecipients,ccRecipients,body,hasAttachments",
      graph_base, utils::percent_encode(filter));
}

model::DriveFileInfo graph_item_to_drive_file(const GraphDriveItemFields& item, std::string_view parent_id) {
  model::DriveFileInfo info;
  info.id = item.id;
  info.name = item.name;
  info.size = item.size;
  info.modified_time = item.last_modified_date_time;
  if (item.folder) {
    info.mime_type = "application/vnd.microsoft.graph.folder";
  } else if (item.file && item.file->mime_type) {
    info.mime_type = *item.file->mime_type;
  } else {
    info.mime_type = std::string(model::default_attachment_content_type);
  }
  info.parents = {parent_id.empty() ? std::string("root") : std::string(parent_id)};
  return info;
}

bool is_onenote_file_name(const GraphDriveItemFields& item) {
  if (text::ascii_lower(item.name).ends_with(".one")) return true;
  return item.package && item.package->type && text::ascii_lower(*item.package->type) == "onenote";
}

bool is_hidden_mail_folder(const GraphMailFolder& folder) {
  return model::is_hidden_folder(folder.display_name.value_or(""));
}

}  // namespace vl::core
