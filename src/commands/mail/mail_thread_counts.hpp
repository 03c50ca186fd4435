// The live message count of a selected e-mail thread, asked of its provider: what the summary
// scan, the export gate and the build's input snapshot compare with what they recorded.
#pragma once

#include "commands/pack_build/freshness.hpp"
#include "utils/endpoints.hpp"

namespace vl::commands {

// Gmail threads: the number of messages that fetch_gmail_thread returns. Outlook conversations:
// the messages of list_graph_conversation_messages, the newest page of at most 50.
build::ThreadMessageCounter live_thread_message_counter(const utils::RemoteEndpoints& endpoints);

}  // namespace vl::commands
