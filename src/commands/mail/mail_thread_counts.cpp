// Thread message counts through the providers' fetch routines.
#include "commands/mail/mail_thread_counts.hpp"

#include "commands/google/gmail.hpp"
#include "commands/microsoft/microsoft_graph.hpp"

namespace vl::commands {

// Builds a counter that holds its own copy of the endpoints, so it stays valid after the caller's
// reference ends. Each call fetches the thread anew, by Graph or Gmail as is_microsoft says, and
// counts the messages returned; a failed fetch gives its error, not zero.
build::ThreadMessageCounter live_thread_message_counter(const utils::RemoteEndpoints& endpoints) {
  return [endpoints](const build::RoutedEmailThread& thread, bool is_microsoft) -> Result<std::uint32_t> {
    if (is_microsoft) {
      VL_TRY(const model::MessagePage page, list_graph_conversation_messages(endpoints, thread.account, thread.thread_id));
      return static_cast<std::uint32_t>(page.messages.size());
    }
    VL_TRY(const model::MailThreadDetail detail, fetch_gmail_thread(endpoints, thread.account, thread.thread_id));
    return static_cast<std::uint32_t>(detail.messages.size());
  };
}

}  // namespace vl::commands
