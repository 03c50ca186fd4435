// Thread message counts through the providers' fetch routines.
#include "commands/mail_thread_counts.hpp"

#include "commands/gmail.hpp"
#include "commands/varnelith/summary_scan.hpp"

namespace vl::commands {

// Builds a counter that holds copies of the endpoints and of build's unavailable_thread_counter.
// Outlook threads get that counter's answer without a fetch here, while Gmail threads are fetched
// and their messages counted; a failed fetch gives its error, not zero.
build::ThreadMessageCounter live_thread_message_counter(const utils::RemoteEndpoints& endpoints) {
  return [endpoints, outlook = build::unavailable_thread_counter()](const build::RoutedEmailThread& thread,
                                                                    bool is_microsoft) -> Result<std::uint32_t> {
    if (is_microsoft) return outlook(thread, true);
    VL_TRY(const model::MailThreadDetail detail, fetch_gmail_thread(endpoints, thread.account, thread.thread_id));
    return static_cast<std::uint32_t>(detail.messages.size());
  };
}

}  // namespace vl::commands
