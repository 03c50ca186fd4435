// Microsoft Graph commands.
#include "commands/microsoft_graph.hpp"

namespace vl::commands {

// Each command here answers through not_built with its own name, so the name in the text must
// match the function's. Parameters are left unnamed because none is read, and no request or
// account lookup happens in these bodies.
Reply microsoft_graph_me(Context&, std::string) { return not_built("microsoft_graph_me"); }
Reply microsoft_graph_messages(Context&, std::string) { return not_built("microsoft_graph_messages"); }
Reply microsoft_graph_drive_root_children(Context&, std::string) {
  return not_built("microsoft_graph_drive_root_children");
}
// The last optional is the page token, after the account and folder ids.
Reply list_microsoft_drive_children(Context&, std::string, std::string, std::optional<std::string>) {
  return not_built("list_microsoft_drive_children");
}
Reply list_microsoft_onenote_pages_flat(Context&, std::string, std::optional<std::string>) {
  return not_built("list_microsoft_onenote_pages_flat");
}
Reply list_microsoft_mail_folders(Context&, std::string) { return not_built("list_microsoft_mail_folders"); }
Reply get_microsoft_inbox_folder(Context&, std::string) { return not_built("get_microsoft_inbox_folder"); }
Reply list_microsoft_messages(Context&, std::string, std::string, std::optional<std::string>) {
  return not_built("list_microsoft_messages");
}
// The two optionals share a type, so the compiler won't notice a swap: the search query comes
// first, then the page token.
Reply search_microsoft_messages(Context&, std::string, std::string, std::optional<std::string>,
                                std::optional<std::string>) {
  return not_built("search_microsoft_messages");
}
Reply list_microsoft_messages_for_conversation(Context&, std::string, std::string) {
  return not_built("list_microsoft_messages_for_conversation");
}
Reply get_microsoft_message(Context&, std::string, std::string) { return not_built("get_microsoft_message"); }

}  // namespace vl::commands
