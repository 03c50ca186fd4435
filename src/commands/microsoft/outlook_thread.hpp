// One whole Outlook conversation for the pack build, page after page, and the attachment list of
// one of its messages. Every request carries a fresh token of the account.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "model/mail_replies.hpp"
#include "utils/endpoints.hpp"

namespace vl::commands {

// A runaway conversation fails fast instead of filling memory.
inline constexpr std::size_t outlook_thread_page_size = 50;
inline constexpr std::size_t max_outlook_thread_pages = 100;
inline constexpr std::size_t max_outlook_thread_messages = 5000;

// Every message of the conversation in the order Graph gives them, each with its body (HTML when
// Graph has it); a message whose page entry has no body is fetched alone, and one whose body
// still cannot be had is marked unavailable. Fails on the token, a page request, a page that does
// not parse, a next-page link off the Graph host, or the page and message limits.
Result<model::MailThreadDetail> fetch_outlook_thread(const utils::RemoteEndpoints& endpoints,
                                                     std::string_view account_id, std::string_view conversation_id);

// The attachments of one message as Graph lists them (first answer only).
Result<std::vector<model::OutlookAttachmentEntry>> list_outlook_attachments(const utils::RemoteEndpoints& endpoints,
                                                                            std::string_view account_id,
                                                                            std::string_view message_id);

}  // namespace vl::commands
