// Google sign-in and account commands.
#include "commands/google_auth.hpp"

namespace vl::commands {

Reply initiate_google_oauth(Context&) { return not_built("initiate_google_oauth"); }
Reply consume_google_oauth_pkce_verifier(Context&, std::string) { return not_built("consume_google_oauth_pkce_verifier"); }
Reply store_google_oauth_tokens(Context&, std::string, std::string, std::int64_t, std::string) {
  return not_built("store_google_oauth_tokens");
}
Reply refresh_google_token(Context&, std::string, std::optional<std::string>) { return not_built("refresh_google_token"); }
Reply disconnect_google_account(Context&, std::string) { return not_built("disconnect_google_account"); }
Reply ensure_supabase_oauth_listener(Context&) { return not_built("ensure_supabase_oauth_listener"); }
Reply get_connected_accounts(Context&, std::optional<std::string>) { return not_built("get_connected_accounts"); }
Reply open_url(Context&, std::string) { return not_built("open_url"); }
Reply get_google_oauth_config_resolution(Context&) { return not_built("get_google_oauth_config_resolution"); }
Reply oauth_debug_dump_google_credential_file(Context&) { return not_built("oauth_debug_dump_google_credential_file"); }
Reply oauth_debug_build_token_exchange_curl(Context&, std::string, std::string, std::optional<bool>) {
  return not_built("oauth_debug_build_token_exchange_curl");
}

}  // namespace vl::commands
