// The answers of the Gmail API v1 as the program reads them: labels, message list pages, single
// messages with their MIME part tree, threads and attachment bodies. Read strictly by name from
// the whole body (keys exact and case-sensitive, unknown keys skipped, a repeated key fails);
// never written back. Optional fields are none when absent or null; nothing has another default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"
#include "model/mail_replies.hpp"

namespace vl::model {

struct GmailHeader {
  std::string name;  // as sent; looked up without regard to ASCII case
  std::string value;
  friend bool operator==(const GmailHeader&, const GmailHeader&) = default;
};

// A body inline (`data`, base64url) or a reference to bytes fetched apart (`attachmentId`).
struct GmailBody {
  std::optional<std::int64_t> size;
  std::optional<std::string> attachment_id;  // `attachmentId`
  std::optional<std::string> data;
  friend bool operator==(const GmailBody&, const GmailBody&) = default;
};

// A nested MIME part: it has `partId` and a required `filename`; its headers carry the charset of
// its body.
struct GmailPart {
  std::string filename;
  std::optional<std::string> mime_type;  // `mimeType`
  std::optional<std::string> part_id;    // `partId`
  std::optional<GmailBody> body;
  std::optional<std::vector<GmailPart>> parts;
  std::optional<std::vector<GmailHeader>> headers;
  friend bool operator==(const GmailPart&, const GmailPart&) = default;
};

// The top MIME part of a message: headers, and an optional `filename`; a `partId` is skipped.
struct GmailPayload {
  std::optional<std::vector<GmailHeader>> headers;
  std::optional<std::vector<GmailPart>> parts;
  std::optional<std::string> mime_type;
  std::optional<std::string> filename;
  std::optional<GmailBody> body;
  friend bool operator==(const GmailPayload&, const GmailPayload&) = default;
};

struct GmailMessageFull {
  std::string id;
  std::optional<std::string> thread_id;      // `threadId`
  std::optional<std::string> snippet;
  // Milliseconds since 1970 as decimal text inside a JSON string; a bare number fails the read.
  std::optional<std::string> internal_date;  // `internalDate`
  std::optional<std::vector<std::string>> label_ids;  // `labelIds`
  std::optional<GmailPayload> payload;
  friend bool operator==(const GmailMessageFull&, const GmailMessageFull&) = default;
};

struct GmailThreadResponse {
  std::string id;
  std::optional<std::vector<GmailMessageFull>> messages;
  friend bool operator==(const GmailThreadResponse&, const GmailThreadResponse&) = default;
};

struct GmailMessageStub {
  std::string id;
  std::optional<std::string> thread_id;  // read and not used
  friend bool operator==(const GmailMessageStub&, const GmailMessageStub&) = default;
};

struct GmailListResponse {
  std::optional<std::vector<GmailMessageStub>> messages;
  std::optional<std::string> next_page_token;  // `nextPageToken`
  friend bool operator==(const GmailListResponse&, const GmailListResponse&) = default;
};

// The labels are `GmailLabel` records (model/mail_replies.hpp), which the label listing answers
// with as they are read.
struct GmailLabelListResponse {
  std::optional<std::vector<GmailLabel>> labels;
  friend bool operator==(const GmailLabelListResponse&, const GmailLabelListResponse&) = default;
};

struct GmailAttachmentResponse {
  std::optional<std::int64_t> size;  // not used
  std::optional<std::string> data;   // base64url
  friend bool operator==(const GmailAttachmentResponse&, const GmailAttachmentResponse&) = default;
};


}  // namespace vl::model

#define VL_GMAIL_FIELD(T, key, member, presence) \
  vl::json::field(key, &vl::model::T::member, vl::json::Presence::presence)

VL_RECORD(vl::model::GmailHeader, VL_GMAIL_FIELD(GmailHeader, "name", name, required),
          VL_GMAIL_FIELD(GmailHeader, "value", value, required))
VL_RECORD(vl::model::GmailBody, VL_GMAIL_FIELD(GmailBody, "size", size, optional),
          VL_GMAIL_FIELD(GmailBody, "attachmentId", attachment_id, optional),
          VL_GMAIL_FIELD(GmailBody, "data", data, optional))
VL_RECORD(vl::model::GmailPart, VL_GMAIL_FIELD(GmailPart, "filename", filename, required),
          VL_GMAIL_FIELD(GmailPart, "mimeType", mime_type, optional),
          VL_GMAIL_FIELD(GmailPart, "partId", part_id, optional), VL_GMAIL_FIELD(GmailPart, "body", body, optional),
          VL_GMAIL_FIELD(GmailPart, "parts", parts, optional),
          VL_GMAIL_FIELD(GmailPart, "headers", headers, optional))
VL_RECORD(vl::model::GmailPayload, VL_GMAIL_FIELD(GmailPayload, "headers", headers, optional),
          VL_GMAIL_FIELD(GmailPayload, "parts", parts, optional),
          VL_GMAIL_FIELD(GmailPayload, "mimeType", mime_type, optional),
          VL_GMAIL_FIELD(GmailPayload, "filename", filename, optional),
          VL_GMAIL_FIELD(GmailPayload, "body", body, optional))
VL_RECORD(vl::model::GmailMessageFull, VL_GMAIL_FIELD(GmailMessageFull, "id", id, required),
          VL_GMAIL_FIELD(GmailMessageFull, "threadId", thread_id, optional),
          VL_GMAIL_FIELD(GmailMessageFull, "snippet", snippet, optional),
          VL_GMAIL_FIELD(GmailMessageFull, "internalDate", internal_date, optional),
          VL_GMAIL_FIELD(GmailMessageFull, "labelIds", label_ids, optional),
          VL_GMAIL_FIELD(GmailMessageFull, "payload", payload, optional))
VL_RECORD(vl::model::GmailThreadResponse, VL_GMAIL_FIELD(GmailThreadResponse, "id", id, required),
          VL_GMAIL_FIELD(GmailThreadResponse, "messages", messages, optional))
VL_RECORD(vl::model::GmailMessageStub, VL_GMAIL_FIELD(GmailMessageStub, "id", id, required),
          VL_GMAIL_FIELD(GmailMessageStub, "threadId", thread_id, optional))
VL_RECORD(vl::model::GmailListResponse, VL_GMAIL_FIELD(GmailListResponse, "messages", messages, optional),
          VL_GMAIL_FIELD(GmailListResponse, "nextPageToken", next_page_token, optional))
VL_RECORD(vl::model::GmailLabelListResponse, VL_GMAIL_FIELD(GmailLabelListResponse, "labels", labels, optional))
VL_RECORD(vl::model::GmailAttachmentResponse, VL_GMAIL_FIELD(GmailAttachmentResponse, "size", size, optional),
          VL_GMAIL_FIELD(GmailAttachmentResponse, "data", data, optional))

#undef VL_GMAIL_FIELD
