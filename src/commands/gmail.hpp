// Gmail commands.
#pragma once

#include <optional>
#include <string>

#include "commands/context.hpp"

namespace vl::commands {

// Declares four mailbox commands that take the account id first and return a Reply; page token,
// query and scoping flag are optional, so a caller can leave them unset.
Reply list_gmail_labels(Context&, std::string account_id);
Reply list_gmail_messages(Context&, std::string account_id, std::string label, std::optional<std::string> page_token,
                          std::optional<std::string> query, std::optional<bool> omit_label_scoping);
Reply get_gmail_message(Context&, std::string account_id, std::string message_id);
Reply get_gmail_thread(Context&, std::string account_id, std::string thread_id);

}  // namespace vl::commands
