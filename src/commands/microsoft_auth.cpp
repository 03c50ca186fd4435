// Microsoft sign-in and account commands.
#include "commands/microsoft_auth.hpp"

#include "commands/account_refresh.hpp"
#include "utils/secure_storage.hpp"

namespace vl::commands {

Reply initiate_microsoft_oauth(Context&, std::optional<bool>) { return not_built("initiate_microsoft_oauth"); }
Reply handle_microsoft_oauth_callback(Context&, std::string, std::string) {
  return not_built("handle_microsoft_oauth_callback");
}
Reply refresh_microsoft_token(Context& ctx, std::string account_id) {
  VL_TRY_VOID(refresh_microsoft_access_token(ctx.endpoints, account_id));
  return json::Value();
}

Reply disconnect_microsoft_account(Context&, std::string account_id) {
  // Only the stored row goes; the grant is not revoked at Microsoft.
  VL_TRY_VOID(utils::delete_microsoft_account(account_id));
  return json::Value();
}

}  // namespace vl::commands
