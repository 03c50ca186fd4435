// Token renewal of connected accounts: the Google refresh through the hosted backend, the
// Microsoft refresh-token grant, and the fresh access token that every remote call of an account
// starts with. A renewal never prints a token, a refresh token or a key.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "utils/endpoints.hpp"
#include "utils/http.hpp"
#include "utils/secure_storage.hpp"

namespace vl::commands {

// An environment value, trimmed of Unicode white space; nothing when unset, not UTF-8 or blank.
std::optional<std::string> env_trimmed(const char* name);

// One renewal at a time per account: the second waits and then reads the row the first wrote, so
// it sends the refresh token that the provider may just have rotated instead of the old one.
std::unique_lock<std::mutex> lock_account_refresh(utils::AccountKind kind, std::string_view account_id);

// Bounds of a token request: it holds the account's renewal lock while it runs.
utils::http::Limits token_request_limits();

// The current time plus `expires_in` seconds in the store's RFC 3339 form; none when that instant
// is out of range.
std::optional<std::string> expiry_after(std::int64_t expires_in);

// --- Google ---

// SUPABASE_URL, else VITE_SUPABASE_URL, else the built-in address, each trimmed; "SUPABASE_URL not
// set" when all are empty, the address check's text when it is not https (or http on this machine).
Result<std::string> resolve_backend_url(const utils::RemoteEndpoints& endpoints);
// SUPABASE_PUBLISHABLE_KEY trimmed, else the built-in key; "SUPABASE_PUBLISHABLE_KEY not set".
Result<std::string> resolve_backend_publishable_key();
// 401 never; a JSON body's string member "google_error" decides when present; else a body that
// contains "invalid_grant" or "invalid_client".
bool is_permanent_google_refresh_error(std::uint16_t status, std::string_view body);
// Logs the three disconnection lines, deletes the account, and gives back "Google account
// disconnected: {reason}. Please reconnect this account."
std::string disconnect_google_after_refresh_failure(std::string_view account_id, std::string_view reason,
                                                    std::optional<std::uint16_t> status,
                                                    std::optional<std::string_view> body);
// Renews the access token; the row keeps its refresh token, e-mail address and scopes.
Result<void> refresh_google_access_token(const utils::RemoteEndpoints& endpoints, std::string_view account_id,
                                         std::optional<std::string_view> session_token);

// --- Microsoft ---

// The first line the user sees when the sign-in has no application id; a "Details:" line follows.
inline constexpr std::string_view microsoft_sign_in_needs_id =
    "Microsoft sign-in needs an application id, and this build of Varnelith has none.";

// MICROSOFT_APPLICATION_CLIENT_ID trimmed: "Missing MICROSOFT_APPLICATION_CLIENT_ID" when unset
// (or not UTF-8), "MICROSOFT_APPLICATION_CLIENT_ID is empty" when blank.
Result<std::string> microsoft_refresh_client_id_from_env();
// The same for the sign-in, whose texts are microsoft_sign_in_needs_id with a details line.
Result<std::string> microsoft_client_id_from_env();
// Renews the access token; a rotated refresh token replaces the stored one. An account removed
// while the request ran is not written again: "No Microsoft tokens found for account: {id}".
Result<void> refresh_microsoft_access_token(const utils::RemoteEndpoints& endpoints, std::string_view account_id);

// --- Before a remote call ---
// Each reads the account's tokens, and when they are due takes the account's renewal lock, reads
// them again (a call that held the lock first may have renewed them), renews if still due and
// returns the token read back from the store. Errors of the store and of the renewal pass unchanged.

// Gmail and Drive calls: the stored access token while its expiry is more than 60 seconds away,
// else a renewed one. "Failed to parse expiry: {}" for an expiry that is not RFC 3339 (no renewal).
Result<std::string> get_fresh_gmail_access_token(const utils::RemoteEndpoints& endpoints,
                                                 std::string_view account_id);
Result<std::string> get_fresh_drive_access_token(const utils::RemoteEndpoints& endpoints,
                                                 std::string_view account_id);
// Graph calls: the stored access token until its expiry passes, else (also for an unreadable
// expiry) a renewed one.
Result<std::string> get_fresh_microsoft_access_token(const utils::RemoteEndpoints& endpoints,
                                                     std::string_view account_id);

}  // namespace vl::commands
