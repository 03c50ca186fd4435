// Outlook conversations and attachment lists for the pack build.
#include "commands/microsoft/outlook_thread.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "commands/accounts/account_refresh.hpp"
#include "commands/microsoft/graph_request.hpp"
#include "model/graph_api.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"
#include "varnelith_core/email/mail_helpers.hpp"

namespace vl::commands {
namespace {

// Built once on the first call and handed out by reference, so the list page requests and the
// single-message request all ask Graph for HTML bodies with the same header.
const std::vector<std::pair<std::string, std::string>>& prefer_html() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Prefer", "outlook.body-content-type=\"html\""}};
  return headers;
}

// Treats a missing body, a body without content and one holding only whitespace alike: each gives
// none, so fetch_outlook_thread asks for that message alone. Any other text comes back trimmed and
// is never empty.
std::optional<std::string> usable_body(const std::optional<model::GraphBody>& body) {
  if (!body || !body->content) return std::nullopt;
  std::string trimmed(text::trim(*body->content));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Shared by the two checks in fetch_outlook_thread, before a request and inside a page, so both
// report the limit in the same words.
std::string message_count_error() {
  return fmt::format(
      "Microsoft thread exceeds maximum message count ({} messages). The conversation may be too large to convert "
      "safely.",
      max_outlook_thread_messages);
}

// An empty string is a success here: Graph answered, but without a usable body. An error means
// that the request or the parsing failed, which the caller logs. The id is percent-encoded so that
// a character such as "/" stays inside its path segment.
Result<std::string> body_alone(const utils::RemoteEndpoints& endpoints, std::string_view token,
                               std::string_view message_id, const utils::http::Limits& limits) {
  const std::string url =
      endpoints.graph + "/v1.0/me/messages/" + utils::percent_encode(message_id) + "?$select=id,body";
  VL_TRY(std::string body, graph_send_get(token, url, prefer_html(), limits));
  auto detail = model::parse_graph_message_detail(body);
  if (!detail.ok()) return fail("Parse message body: {}", detail.error().text);
  return usable_body(detail->body).value_or(std::string());
}

}  // namespace

Result<model::MailThreadDetail> fetch_outlook_thread(const utils::RemoteEndpoints& endpoints,
                                                     std::string_view account_id, std::string_view conversation_id) {
  VL_TRY(const std::string token, get_fresh_microsoft_access_token(endpoints, account_id));
  // One token and one set of limits serve the whole thread, the list pages as well as the messages
  // fetched alone.
  const utils::http::Limits limits =
      with_account_renewal(graph_limits(), endpoints, utils::AccountKind::microsoft, account_id, token);
  std::vector<model::GraphMessageThreadItem> items;
  std::optional<std::string> url = core::build_graph_conversation_url(endpoints.graph, conversation_id);
  std::size_t pages = 0;
  while (url) {
    // Counted before the request: 100 pages are fetched, and a link to a 101st fails without being
    // requested. This also ends a chain of links that never stops.
    if (++pages > max_outlook_thread_pages) {
      return fail(
          "Microsoft thread exceeds maximum page count ({} pages, {} messages per page). The conversation may be too "
          "large to convert safely.",
          max_outlook_thread_pages, outlook_thread_page_size);
    }
    // Exactly 5000 messages are accepted when no link follows. With a further link the fetch fails
    // here, before another page is requested.
    if (items.size() >= max_outlook_thread_messages) return fail_text(message_count_error());
    VL_TRY(std::string body, graph_send_get(token, *url, prefer_html(), limits));
    auto page = model::parse_graph_thread_message_list(body);
    if (!page.ok()) return fail("Parse conversation messages: {}", page.error().text);
    for (model::GraphMessageThreadItem& item : page->value) {
      // Stops in the middle of a page: with 4990 messages held and 20 on the page, ten are added
      // and the eleventh fails the whole fetch. No shortened thread is returned.
      if (items.size() >= max_outlook_thread_messages) return fail_text(message_count_error());
      items.push_back(std::move(item));
    }
    // Without a next link the loop ends. A link is checked before the next round sends the token
    // to it.
    url = std::move(page->next_link);
    // The bearer token goes to the Graph host only.
    if (url) VL_TRY_VOID(check_graph_page_link(*url, endpoints.graph));
  }

  model::MailThreadDetail thread;
  thread.thread_id = std::string(conversation_id);
  thread.messages.reserve(items.size());
  // Runs after all pages are in, so a thread over the limits costs no single-message requests.
  for (const model::GraphMessageThreadItem& item : items) {
    std::optional<std::string> text = usable_body(item.body);
    if (!text) {
      auto alone = body_alone(endpoints, token, item.id, limits);
      // One message's failure does not fail the thread: it is logged, the text stays unset and the
      // message keeps its place in the order.
      if (!alone.ok()) {
        utils::log_warning(
            fmt::format("[microsoft][thread] per-message body fetch failed id={}: {}", item.id, alone.error().text));
      } else if (!alone->empty()) {
        text = std::move(*alone);
      }
    }
    // Text is set only when it is not empty, so an empty body passed on below goes with this flag
    // set.
    const bool unavailable = !text.has_value();
    thread.messages.push_back(
        core::graph_message_to_thread_message(item, conversation_id, std::move(text).value_or(""), unavailable));
  }
  return thread;
}

Result<std::vector<model::OutlookAttachmentEntry>> list_outlook_attachments(const utils::RemoteEndpoints& endpoints,
                                                                            std::string_view account_id,
                                                                            std::string_view message_id) {
  VL_TRY(const std::string token, get_fresh_microsoft_access_token(endpoints, account_id));
  const std::string url = endpoints.graph + "/v1.0/me/messages/" + utils::percent_encode(message_id) +
                          "/attachments?$select=id,name,contentType,size,isInline,sourceUrl";
  // A single request without the HTML preference, since no body is selected. Metadata fields are
  // asked for, not the attachments' content.
  VL_TRY(std::string body,
         graph_get(token, url,
                   with_account_renewal(graph_limits(), endpoints, utils::AccountKind::microsoft, account_id, token)));
  auto list = model::parse_graph_attachment_list(body);
  if (!list.ok()) return fail("Parse attachment list: {}", list.error().text);
  std::vector<model::OutlookAttachmentEntry> entries;
  entries.reserve(list->value.size());
  // Each entry is made with the message id given by the caller, as the items come from a list
  // under that one message.
  for (const model::GraphAttachmentItem& item : list->value) entries.push_back(model::outlook_attachment_entry(message_id, item));
  return entries;
}

}  // namespace vl::commands
