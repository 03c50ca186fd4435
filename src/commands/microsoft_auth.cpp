// Microsoft sign-in and account commands.
#include "commands/microsoft_auth.hpp"

namespace vl::commands {

Reply initiate_microsoft_oauth(Context&, std::optional<bool>) { return not_built("initiate_microsoft_oauth"); }
Reply handle_microsoft_oauth_callback(Context&, std::string, std::string) {
  return not_built("handle_microsoft_oauth_callback");
}
Reply refresh_microsoft_token(Context&, std::string) { return not_built("refresh_microsoft_token"); }
Reply disconnect_microsoft_account(Context&, std::string) { return not_built("disconnect_microsoft_account"); }

}  // namespace vl::commands
