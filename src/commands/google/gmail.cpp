// Gmail labels, message pages, single messages and whole threads.
#include "commands/google/gmail.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "commands/accounts/account_refresh.hpp"
#include "commands/google/google_request.hpp"
#include "json/record.hpp"
#include "model/decimal_text.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"
#include "varnelith_core/email/mail_helpers.hpp"

namespace vl::commands {
namespace {

using utils::percent_encode;

// Reads labels, message pages, single messages and threads from Gmail and reshapes them into the
// replies' records. Each command gets a fresh token first, then sends its GET through
// google_get_record with the error texts of that call. A message page takes two rounds: the list
// brings only stubs, and fetch_all_metadata then loads each stub on a few threads that share one
// counter and one result vector. Single messages and threads ask for the full format, and the
// summary and detail builders do the conversion. A failed list, message or thread GET ends its
// command, while a failed stub only leaves a gap in the page.
constexpr GoogleCallTexts thread_texts{"Failed to get thread: ", "Get thread failed: ", "Failed to parse thread: "};
constexpr GoogleCallTexts label_texts{"Failed to fetch labels: ", "Labels request failed: ", "Failed to parse labels: "};
constexpr GoogleCallTexts message_texts{"Failed to get message: ", "Get message failed: ",
                                        "Failed to parse message: "};
constexpr GoogleCallTexts list_texts{"Failed to list messages: ", "List messages failed: ",
                                     "Failed to parse messages list: "};

std::string user_root(const utils::RemoteEndpoints& endpoints) { return endpoints.gmail + "/gmail/v1/users/me"; }

// The result refers into the message itself, so it is valid only while the message lives and its
// payload is not moved. The static empty vector gives a message without payload or headers
// something that outlives the call.
const std::vector<model::GmailHeader>& headers_of(const model::GmailMessageFull& message) {
  static const std::vector<model::GmailHeader> none;
  return message.payload && message.payload->headers ? *message.payload->headers : none;
}

std::vector<model::AttachmentInfo> attachments_of(const model::GmailMessageFull& message) {
  return message.payload ? core::collect_gmail_attachments(message.payload->parts)
                         : std::vector<model::AttachmentInfo>{};
}

// The service sends this time as decimal text, not as a number; a message without it gets no date
// instead of zero.
std::optional<std::int64_t> internal_date_of(const model::GmailMessageFull& message) {
  return message.internal_date ? model::parse_signed_decimal(*message.internal_date) : std::nullopt;
}

// The list request's address: a label page, or a search over the whole mailbox.
Result<std::string> list_url(const utils::RemoteEndpoints& endpoints, std::string_view label,
                             const std::optional<std::string>& page_token, const std::optional<std::string>& query,
                             bool search) {
  std::string url = user_root(endpoints) + "/messages";
  if (search) {
    // Trimming comes before the emptiness test, so a query of blanks alone is refused like a
    // missing one. The view points into the caller's string, which outlives this function.
    const std::string_view q = query ? text::trim(*query) : std::string_view{};
    if (q.empty()) return fail_text(std::string(gmail_search_needs_query_text));
    // The label is not sent in a search, so whatever the caller passed for it has no effect on the
    // result.
    url += fmt::format("?maxResults={}&format=metadata&q={}", gmail_search_page_size, percent_encode(q));
    if (page_token) url += "&pageToken=" + percent_encode(*page_token);
    return url;
  }
  // In a label page the query goes last and untrimmed; an empty one is not sent.
  url += fmt::format("?labelIds={}&maxResults={}&format=metadata", percent_encode(label), gmail_label_page_size);
  if (page_token) url += "&pageToken=" + percent_encode(*page_token);
  // The test is on the untrimmed text: a query of two blanks is sent here, while the search branch
  // refuses it.
  if (query && !query->empty()) url += "&q=" + percent_encode(*query);
  return url;
}

// One listed message again in metadata format; none (with its line on standard error) when it
// cannot be had.
std::optional<model::MessageSummary> fetch_gmail_message_metadata(std::string_view access_token,
                                                                  const std::string& root, const std::string& id,
                                                                  const utils::http::Limits& limits) {
  // A failure is logged and turned into none inside this function, so that one bad message cannot
  // end the whole page.
  const GoogleAnswer answer =
      google_get(access_token, root + "/messages/" + percent_encode(id) + "?format=metadata", limits);
  switch (answer.kind) {
    case GoogleAnswer::Kind::no_response:
      utils::log_error(fmt::format("[gmail] metadata request failed for message {}: {}", id, answer.text));
      return std::nullopt;
    case GoogleAnswer::Kind::error_status:
      utils::log_error(fmt::format("[gmail] metadata fetch failed for message {}: {} {}", id,
                                   utils::http::status_text(answer.status), answer.text));
      return std::nullopt;
    case GoogleAnswer::Kind::unreadable:
      utils::log_error(fmt::format("[gmail] metadata parse failed for message {}: {}", id, answer.text));
      return std::nullopt;
    case GoogleAnswer::Kind::body: break;
  }
  // A 2xx body can still fail to be the record, so this second check logs the same way as an
  // unreadable body, with the reader's message added.
  auto message = model::read_identity_reply<model::GmailMessageFull>(answer.text);
  if (!message.ok()) {
    utils::log_error(fmt::format("[gmail] metadata parse failed for message {}: {}: {}", id, decode_failure_text,
                                 message.error().text));
    return std::nullopt;
  }
  return gmail_message_summary(std::move(*message));
}

// Every stub's metadata, at most gmail_metadata_requests_in_flight requests open at once, each
// result kept at its stub's position so that the page keeps the list's order whatever order the
// answers come in.
std::vector<std::optional<model::MessageSummary>> fetch_all_metadata(std::string_view access_token,
                                                                     const std::string& root,
                                                                     const std::vector<model::GmailMessageStub>& stubs,
                                                                     const utils::http::Limits& limits) {
  // The vector gets its full size before any thread starts and is never resized, so each worker
  // can write its own element without a lock.
  std::vector<std::optional<model::MessageSummary>> results(stubs.size());
  // The shared counter hands out positions; the atomic increment makes sure that no two workers
  // draw the same one.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // With 7 stubs and 5 workers, the positions 0 to 4 go out first and whoever finishes draws 5,
    // then 6. Each worker stops at its first draw of 7 or more, so the counter ends at 12. A slow
    // answer holds up only its own worker.
    for (std::size_t k = next++; k < stubs.size(); k = next++) {
      // An exception that left a helper's function would end the process through std::terminate.
      // One that left the calling thread's own run would destroy helpers not yet joined, with the
      // same outcome. Caught here, it costs one message, whose slot stays empty.
      try {
        results[k] = fetch_gmail_message_metadata(access_token, root, stubs[k].id, limits);
      } catch (const std::exception& e) {
        utils::log_error(fmt::format("[gmail] metadata task join error: {}", e.what()));
      } catch (...) {
        utils::log_error("[gmail] metadata task join error: unknown exception");
      }
    }
  };
  // The calling thread is one of the workers; a worker that cannot be started leaves its share to
  // the others.
  std::vector<std::thread> helpers;
  // No more workers than stubs: 3 stubs give 3, 50 give 5, and none gives 0, in which case no
  // thread starts and the calling thread's run ends at its first draw.
  const std::size_t workers = std::min(stubs.size(), gmail_metadata_requests_in_flight);
  // Counting starts at 1 because the calling thread is worker 0; 5 workers mean 4 helpers.
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      helpers.emplace_back(work);
    } catch (const std::exception& e) {
      utils::log_error(fmt::format("[gmail] metadata task join error: {}", e.what()));
      break;
    }
  }
  // This run comes before the joins, so the calling thread does its share while the helpers work,
  // and does all of it when none could be started.
  work();
  // The helpers hold references to the locals and parameters of this function, so they must all
  // have ended before it returns. The joins also make their writes to results visible here.
  for (std::thread& helper : helpers) helper.join();
  return results;
}

}  // namespace

// Takes the message by value so that its strings can be moved out. Headers, attachments and date
// are read from it first, and the payload is never moved, because headers still refers into it.
model::MessageSummary gmail_message_summary(model::GmailMessageFull message) {
  const auto& headers = headers_of(message);
  model::MessageSummary summary;
  summary.attachments = attachments_of(message);
  summary.internal_date = internal_date_of(message);
  summary.subject = core::find_gmail_header(headers, "Subject");
  summary.from = core::find_gmail_header(headers, "From");
  summary.to = core::find_gmail_header(headers, "To");
  summary.date = core::find_gmail_header(headers, "Date");
  // A message without labels gets an empty list, so the reply has no separate absent state for
  // them.
  summary.label_ids = std::move(message.label_ids).value_or(std::vector<std::string>{});
  summary.id = std::move(message.id);
  summary.thread_id = std::move(message.thread_id);
  summary.snippet = std::move(message.snippet);
  return summary;
}

// Builds on the same helpers as the summary, but adds Cc and the body and carries no labels. The
// moves come last here as well, after the last read through headers.
model::MessageDetail gmail_message_detail(model::GmailMessageFull message) {
  const auto& headers = headers_of(message);
  model::MessageDetail detail;
  detail.attachments = attachments_of(message);
  // A message without payload is passed on as a null pointer, so the decoder decides what body it
  // gets.
  core::GmailMessageBody body = core::decode_gmail_message_body(message.payload ? &*message.payload : nullptr);
  detail.body = std::move(body.text);
  // Kept apart from the text, so that a body that could not be decoded is not mistaken for one
  // that is simply empty.
  detail.body_unavailable = body.undecodable;
  detail.internal_date = internal_date_of(message);
  detail.from = core::find_gmail_header(headers, "From");
  detail.to = core::find_gmail_header(headers, "To");
  detail.cc = core::find_gmail_header(headers, "Cc");
  detail.subject = core::find_gmail_header(headers, "Subject");
  detail.date = core::find_gmail_header(headers, "Date");
  detail.id = std::move(message.id);
  detail.thread_id = std::move(message.thread_id);
  detail.snippet = std::move(message.snippet);
  return detail;
}

Result<model::MailThreadDetail> fetch_gmail_thread(const utils::RemoteEndpoints& endpoints,
                                                   std::string_view account_id, std::string_view thread_id) {
  VL_TRY(const std::string token, get_fresh_gmail_access_token(endpoints, account_id));
  // The bounds carry the account's renewal, set up with the token that this same request sends.
  VL_TRY(model::GmailThreadResponse thread,
         google_get_record<model::GmailThreadResponse>(
             token, user_root(endpoints) + "/threads/" + percent_encode(thread_id) + "?format=full", thread_texts,
             with_account_renewal(google_json_limits(), endpoints, utils::AccountKind::google, account_id, token)));
  model::MailThreadDetail detail;
  detail.thread_id = std::move(thread.id);
  // A thread answered without messages is not an error: the detail then has its id and an empty
  // list.
  if (thread.messages) {
    detail.messages.reserve(thread.messages->size());
    // Each message is moved into its conversion, which avoids copying bodies; the thread's vector
    // is left with emptied messages and is not read again.
    for (auto& message : *thread.messages) detail.messages.push_back(gmail_message_detail(std::move(message)));
  }
  return detail;
}

Result<model::MessagePage> list_gmail_message_page(const utils::RemoteEndpoints& endpoints,
                                                   std::string_view account_id, std::string_view label,
                                                   const std::optional<std::string>& page_token,
                                                   const std::optional<std::string>& query,
                                                   std::optional<bool> omit_label_scoping) {
  VL_TRY(const std::string token, get_fresh_gmail_access_token(endpoints, account_id));
  // A search without a usable query ends here, before the list request is sent. An unset flag
  // counts as false and so gives a label page.
  VL_TRY(const std::string url, list_url(endpoints, label, page_token, query, omit_label_scoping.value_or(false)));
  // A busy answer (429) is waited out after its Retry-After, within the bounds' wait; so is one of
  // each message, once, so a page of refusals does not wait for minutes.
  const utils::http::Limits limits =
      with_account_renewal(google_json_limits(), endpoints, utils::AccountKind::google, account_id, token);
  VL_TRY(model::GmailListResponse list, google_get_record<model::GmailListResponse>(token, url, list_texts, limits));
  // A list without messages, as for an empty label, becomes an empty vector, and the steps below
  // then yield an empty page that is not marked incomplete.
  const std::vector<model::GmailMessageStub> stubs = std::move(list.messages).value_or(std::vector<model::GmailMessageStub>{});

  model::MessagePage page;
  // The token comes from the list and not from the loaded messages, so a caller can go on to the
  // next page even when some or all of this one were lost.
  page.next_page_token = std::move(list.next_page_token);
  // A copy, so that the lower retry count applies to the single messages only and the rest of the
  // bounds, renewal included, stays the same.
  utils::http::Limits message_limits = limits;
  message_limits.busy_retries = gmail_message_busy_retries;
  auto results = fetch_all_metadata(token, user_root(endpoints), stubs, message_limits);
  // Walking the slots by position keeps the list's order; the empty ones are dropped without
  // leaving a placeholder.
  for (auto& result : results) {
    if (result) page.messages.push_back(std::move(*result));
  }
  // With 50 stubs and 48 loaded messages, the page is marked and the line reads 2 of 50.
  if (page.messages.size() < stubs.size()) {
    page.incomplete = true;
    utils::log_warning(fmt::format("[gmail] {} of {} listed messages could not be loaded",
                                   stubs.size() - page.messages.size(), stubs.size()));
  }
  // Each failure has its own line; a page that lost every message also says so once, with the count.
  if (!stubs.empty() && page.messages.empty()) {
    utils::log_warning(fmt::format("[gmail] metadata fetch failed for all {} listed messages; answering an empty page",
                                   stubs.size()));
  }
  return page;
}

Reply list_gmail_labels(Context& ctx, std::string account_id) {
  VL_TRY(const std::string token, get_fresh_gmail_access_token(ctx.endpoints, account_id));
  VL_TRY(model::GmailLabelListResponse list, google_get_record<model::GmailLabelListResponse>(
                                                 token, user_root(ctx.endpoints) + "/labels", label_texts));
  // A missing label list is answered as an empty array.
  return json::to_value(std::move(list.labels).value_or(std::vector<model::GmailLabel>{}));
}

Reply list_gmail_messages(Context& ctx, std::string account_id, std::string label, std::optional<std::string> page_token,
                          std::optional<std::string> query, std::optional<bool> omit_label_scoping) {
  VL_TRY(const model::MessagePage page,
         list_gmail_message_page(ctx.endpoints, account_id, label, page_token, query, omit_label_scoping));
  return json::to_value(page);
}

Reply get_gmail_message(Context& ctx, std::string account_id, std::string message_id) {
  VL_TRY(const std::string token, get_fresh_gmail_access_token(ctx.endpoints, account_id));
  // The full format is requested although the summary has no body, because the attachments are
  // collected from the payload's parts.
  VL_TRY(model::GmailMessageFull message,
         google_get_record<model::GmailMessageFull>(
             token, user_root(ctx.endpoints) + "/messages/" + percent_encode(message_id) + "?format=full",
             message_texts));
  return json::to_value(gmail_message_summary(std::move(message)));
}

Reply get_gmail_thread(Context& ctx, std::string account_id, std::string thread_id) {
  VL_TRY(const model::MailThreadDetail thread, fetch_gmail_thread(ctx.endpoints, account_id, thread_id));
  return json::to_value(thread);
}

}  // namespace vl::commands
