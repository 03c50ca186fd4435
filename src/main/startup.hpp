// The steps of start-up that come before the window: the account store's tables and counts, and
// the check that a Google client id was built into the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace vl::app {

inline constexpr std::string_view missing_google_client_id_text =
    "MissingGoogleClientId: VARNELITH_GOOGLE_CLIENT_ID is unset at runtime, empty in build-time env, and "
    "compiled default client id is empty";

// Exit status after a fatal start-up error.
inline constexpr int fatal_exit_status = 101;

// Steps 1 and 2: creates the account tables and counts their rows. Both go on after a failure;
// the answer is the lines for standard error, in order.
std::vector<std::string> prepare_account_store();

// Step 3, on the two compiled-in values only: passes when either is non-empty after trimming
// Unicode white space; else `missing_google_client_id_text`.
Result<void> check_google_client_config(std::string_view build_time_id, std::string_view compiled_default_id);

// "Fatal Google OAuth config error: {e}".
std::string fatal_google_config_line(std::string_view error);

}  // namespace vl::app
