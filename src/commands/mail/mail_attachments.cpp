// Gmail attachment bodies and Graph file attachments.
#include "commands/mail/mail_attachments.hpp"

#include "commands/accounts/account_refresh.hpp"
#include "commands/microsoft/graph_request.hpp"
#include "model/gmail_api.hpp"
#include "model/graph_api.hpp"
#include "model/identity_replies.hpp"
#include "model/mail_replies.hpp"
#include "utils/base64.hpp"
#include "utils/http.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"

namespace vl::commands {
namespace {

namespace http = utils::http;
using utils::percent_encode;

// The limits of one request of a download, its whole exchange cut off at the deadline.
Result<http::Limits> until(http::Limits limits, const AttachmentDeadline& deadline) {
  // Without a deadline the limits pass through unchanged, total_timeout included.
  if (!deadline) return limits;
  // Rounding up keeps a last fraction of a millisecond usable: 0.4 ms left becomes 1 ms, where
  // truncation would give 0 and fail early. Zero or less therefore means that the deadline has
  // been reached.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return fail_text(std::string(attachment_deadline_error));
  // The time left is measured anew for each request, so a second request of one download gets only
  // what the first one left over.
  limits.total_timeout = left;
  return limits;
}

// The Gmail way: one token, one GET, and a JSON answer whose data field holds the content in
// base64.
Result<std::string> fetch_gmail_attachment(const utils::RemoteEndpoints& endpoints, std::string_view account_id,
                                           std::string_view message_id, std::string_view attachment_id,
                                           const AttachmentDeadline& deadline) {
  VL_TRY(std::string token, get_fresh_gmail_access_token(endpoints, account_id));
  const std::string url = endpoints.gmail + "/gmail/v1/users/me/messages/" + percent_encode(message_id) +
                          "/attachments/" + percent_encode(attachment_id);
  // The address is checked before any request carries the token; a refused one gives the same
  // error form as a failed connection.
  if (auto allowed = utils::check_remote_address(url); !allowed.ok()) {
    return fail("Gmail attachment request failed: {}", allowed.error().text);
  }
  // The cap must fit the base64 form, not the raw size: 26,279,936 raw bytes become 35,039,912 in
  // base64, and with 65,536 for the JSON around them the cap is 35,105,448.
  http::Limits plain;
  plain.max_body_bytes = attachment_json_max_bytes;
  // The deadline is read after the token is in hand, so the time spent on getting the token
  // shortens the request.
  VL_TRY(const http::Limits limits,
         until(with_account_renewal(plain, endpoints, utils::AccountKind::google, account_id, token), deadline));
  const auto outcome =
      http::perform({http::Method::get, url, {{"Authorization", "Bearer " + token}}, {}}, limits);
  if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
    // An answer over the cap is worded as a parse failure; other transport failures are worded as
    // request failures.
    if (failure->kind == http::FailureKind::body_too_large) {
      return fail("Failed to parse Gmail attachment: {}", failure->message);
    }
    return fail("Gmail attachment request failed: {}", failure->message);
  }
  const auto& response = std::get<http::Response>(outcome);
  if (!http::is_success(response.status)) {
    return fail("Gmail attachment HTTP {}: {}", http::status_text(response.status), response.body);
  }
  auto reply = model::read_identity_reply<model::GmailAttachmentResponse>(response.body);
  if (!reply.ok()) return fail("Failed to parse Gmail attachment: error decoding response body: {}", reply.error().text);
  // An answer can be valid JSON and still lack the data field, which is an error of its own and
  // not an empty attachment.
  if (!reply->data) return fail_text("Gmail attachment response missing data");
  // Gmail writes base64url; some answers use the standard alphabet.
  if (auto bytes = utils::base64_decode(*reply->data, utils::Base64Alphabet::url_safe); bytes.ok()) return bytes;
  // Reached only when the url-safe reading fails. If this one fails too, the caller gets one
  // general text and neither decoder's own message.
  if (auto bytes = utils::base64_decode(*reply->data, utils::Base64Alphabet::standard); bytes.ok()) return bytes;
  return fail_text("Failed to decode Gmail attachment data");
}

// The Graph way: one request when the size hint is large, otherwise a JSON request that may be
// followed by a raw one.
Result<std::string> fetch_graph_attachment(const utils::RemoteEndpoints& endpoints, std::string_view account_id,
                                           std::string_view message_id, std::string_view attachment_id,
                                           std::optional<std::int64_t> size_hint, const AttachmentDeadline& deadline) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(endpoints, account_id));
  // Both forms share this address: the raw one adds "/$value", the JSON one a "$select" query.
  const std::string base = endpoints.graph + "/v1.0/me/messages/" + percent_encode(message_id) + "/attachments/" +
                           percent_encode(attachment_id);
  // The limits are worked out when the lambda runs, not when it is defined. As the fallback after
  // the JSON request it thus gets only the time still left before the deadline.
  auto raw = [&]() -> Result<std::string> {
    VL_TRY(const http::Limits limits, until(with_account_renewal(graph_limits(attachment_max_bytes), endpoints,
                                                                 utils::AccountKind::microsoft, account_id, token),
                                            deadline));
    return graph_get_bytes(token, base + "/$value", limits);
  };
  // 1. A known large attachment goes straight to its raw content.
  if (size_hint && *size_hint > graph_large_attachment_bytes) return raw();
  // 2. Otherwise the JSON form with the content in base64.
  VL_TRY(const http::Limits json_limits,
         until(with_account_renewal(graph_limits(attachment_json_max_bytes), endpoints, utils::AccountKind::microsoft,
                                    account_id, token),
               deadline));
  VL_TRY(std::string body, graph_get(token, base + "?$select=contentBytes,size", json_limits));
  auto detail = model::read_identity_reply<model::GraphFileAttachmentDetail>(body);
  if (!detail.ok()) return fail("Parse file attachment: {}", detail.error().text);
  // A field that is present counts as content even when it is empty; only an absent one leads on
  // to step 3.
  if (detail->content_bytes) {
    auto bytes = utils::base64_decode(text::trim(*detail->content_bytes));
    if (!bytes.ok()) return fail("Decode attachment contentBytes: {}", bytes.error().text);
    return bytes;
  }
  // 3. No content in the answer: a large one is fetched raw, a small one is an error.
  if (detail->size && *detail->size > graph_large_attachment_bytes) return raw();
  // Also the end for an answer that gives no size. A size of exactly 3,145,728 counts as small,
  // because the comparison is strict.
  return fail_text(std::string(model::missing_content_bytes_error));
}

}  // namespace

Result<std::string> fetch_mail_attachment_bytes(const utils::RemoteEndpoints& endpoints, std::string_view provider,
                                                std::string_view account_id, std::string_view message_id,
                                                std::string_view attachment_id, std::optional<std::int64_t> size_hint,
                                                AttachmentDeadline deadline) {
  if (provider == "microsoft") {
    return fetch_graph_attachment(endpoints, account_id, message_id, attachment_id, size_hint, deadline);
  }
  return fetch_gmail_attachment(endpoints, account_id, message_id, attachment_id, deadline);
}

}  // namespace vl::commands
