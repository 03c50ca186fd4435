// Gmail commands.
#include "commands/gmail.hpp"

namespace vl::commands {

// Answers the four mailbox commands with not_built and the command's own name; the unnamed
// arguments are not read, so no account, token or network is touched here.
Reply list_gmail_labels(Context&, std::string) { return not_built("list_gmail_labels"); }
Reply list_gmail_messages(Context&, std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                          std::optional<bool>) {
  return not_built("list_gmail_messages");
}
Reply get_gmail_message(Context&, std::string, std::string) { return not_built("get_gmail_message"); }
Reply get_gmail_thread(Context&, std::string, std::string) { return not_built("get_gmail_thread"); }

}  // namespace vl::commands
