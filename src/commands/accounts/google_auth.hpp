// Google sign-in and account commands, the hosted-account listener and browser opening.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/context.hpp"

namespace vl::commands {

// Declares the commands for Google sign-in, for listing the connected accounts of both providers
// and for opening web pages. A sign-in calls initiate_google_oauth, then
// consume_google_oauth_pkce_verifier with the state from that URL, then store_google_oauth_tokens
// once the code has been exchanged. Each command returns a Reply holding a JSON value or an error.
Reply initiate_google_oauth(Context&);
Reply consume_google_oauth_pkce_verifier(Context&, std::string state);
Reply store_google_oauth_tokens(Context&, std::string access_token, std::string refresh_token, std::int64_t expires_in,
                                std::string scope);
Reply refresh_google_token(Context&, std::string account_id, std::optional<std::string> session_token);
Reply disconnect_google_account(Context&, std::string account_id);
Reply ensure_supabase_oauth_listener(Context&);
Reply get_connected_accounts(Context&, std::optional<std::string> session_token);
Reply open_url(Context&, std::string url);
Reply get_google_oauth_config_resolution(Context&);
Reply oauth_debug_dump_google_credential_file(Context&);
Reply oauth_debug_build_token_exchange_curl(Context&, std::string code, std::string state,
                                            std::optional<bool> include_secrets);

}  // namespace vl::commands
