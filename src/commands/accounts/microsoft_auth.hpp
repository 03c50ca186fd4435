// Microsoft sign-in and account commands.
#pragma once

#include <optional>
#include <string>

#include "commands/context.hpp"

namespace vl::commands {

// Sign-in takes two calls: this one returns the address to open, and the callback handler finishes
// with the code and state brought back.
Reply initiate_microsoft_oauth(Context&, std::optional<bool> prompt_consent);
Reply handle_microsoft_oauth_callback(Context&, std::string code, std::string state);
Reply refresh_microsoft_token(Context&, std::string account_id);
Reply disconnect_microsoft_account(Context&, std::string account_id);

}  // namespace vl::commands
