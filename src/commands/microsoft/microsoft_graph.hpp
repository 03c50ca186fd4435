// Microsoft Graph commands: profile, Outlook mail, OneDrive and OneNote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "model/mail_replies.hpp"

namespace vl::commands {

// One page of a conversation's messages, newest first, at most 50, without bodies: for the pack
// build, the summary scan, the export gate and the conversation command. The next page is the
// caller's to follow.
Result<model::MessagePage> list_graph_conversation_messages(const utils::RemoteEndpoints& endpoints,
                                                            std::string_view account_id,
                                                            std::string_view conversation_id);

Reply microsoft_graph_me(Context&, std::string account_id);
Reply microsoft_graph_messages(Context&, std::string account_id);
Reply microsoft_graph_drive_root_children(Context&, std::string account_id);
Reply list_microsoft_drive_children(Context&, std::string account_id, std::string folder_id,
                                    std::optional<std::string> page_token);
Reply list_microsoft_onenote_pages_flat(Context&, std::string account_id, std::optional<std::string> page_token);
Reply list_microsoft_mail_folders(Context&, std::string account_id);
Reply get_microsoft_inbox_folder(Context&, std::string account_id);
Reply list_microsoft_messages(Context&, std::string account_id, std::string folder_id,
                              std::optional<std::string> page_token);
Reply search_microsoft_messages(Context&, std::string account_id, std::string folder_id,
                                std::optional<std::string> search_query, std::optional<std::string> page_token);
Reply list_microsoft_messages_for_conversation(Context&, std::string account_id, std::string conversation_id);
Reply get_microsoft_message(Context&, std::string account_id, std::string message_id);

}  // namespace vl::commands
