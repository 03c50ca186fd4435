// Gmail commands, and the thread fetch that the pack build, the summary scan and the export gate
// use. Every call takes a fresh token for the account first, then one GET per request below the
// user root "/gmail/v1/users/me", each inserted value percent-encoded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "model/gmail_api.hpp"
#include "model/mail_replies.hpp"
#include "utils/endpoints.hpp"

namespace vl::commands {

// Messages per page of a label listing and of a search over the whole mailbox, and the metadata
// requests of one listing that may be open at a time.
inline constexpr int gmail_label_page_size = 50;
inline constexpr int gmail_search_page_size = 12;
inline constexpr std::size_t gmail_metadata_requests_in_flight = 5;
// How often a listed message's busy answer (429) is waited out before it counts as not loaded.
inline constexpr int gmail_message_busy_retries = 1;

inline constexpr std::string_view gmail_search_needs_query_text =
    "Gmail search without label scope requires a non-empty query (q)";

// The whole thread in full format: headers, decoded bodies and attachment lists, in the thread's
// order. An error ends the fetch; there is no partial thread.
Result<model::MailThreadDetail> fetch_gmail_thread(const utils::RemoteEndpoints& endpoints,
                                                   std::string_view account_id, std::string_view thread_id);

// One page of a label (or, with `omit_label_scoping`, of a search), each listed message fetched
// again in metadata format, at most gmail_metadata_requests_in_flight at a time, answered in the
// list's order. A message whose metadata cannot be fetched is left out and logged, and the page
// is marked `incomplete`.
Result<model::MessagePage> list_gmail_message_page(const utils::RemoteEndpoints& endpoints,
                                                   std::string_view account_id, std::string_view label,
                                                   const std::optional<std::string>& page_token,
                                                   const std::optional<std::string>& query,
                                                   std::optional<bool> omit_label_scoping);

// A message of the service as a list entry or single-message reply (no `cc`, no body).
model::MessageSummary gmail_message_summary(model::GmailMessageFull message);
// A message of a thread, with its body text.
model::MessageDetail gmail_message_detail(model::GmailMessageFull message);

Reply list_gmail_labels(Context&, std::string account_id);
Reply list_gmail_messages(Context&, std::string account_id, std::string label, std::optional<std::string> page_token,
                          std::optional<std::string> query, std::optional<bool> omit_label_scoping);
Reply get_gmail_message(Context&, std::string account_id, std::string message_id);
Reply get_gmail_thread(Context&, std::string account_id, std::string thread_id);

}  // namespace vl::commands
