// The live message count of a selected e-mail thread, asked of its provider: what the summary
// scan, the export gate and the build's input snapshot compare with what they recorded.
#pragma once

#include "commands/varnelith/freshness.hpp"
#include "utils/endpoints.hpp"

namespace vl::commands {

// Gmail threads: the number of messages that fetch_gmail_thread returns. Outlook conversations
// fail with the text of the stand-in counter until their fetch is built.
build::ThreadMessageCounter live_thread_message_counter(const utils::RemoteEndpoints& endpoints);

}  // namespace vl::commands
