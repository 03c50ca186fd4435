// Token renewal of connected accounts: the Google refresh through the hosted backend, the
// Microsoft refresh-token grant, and the fresh access token that every remote call of an account
// starts with. A renewal never prints a token, a refresh token or a key.
#pragma once

#include <chrono>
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

// How long one renewal of an account's access may take, all of it: a token service that does not
// answer holds up the account's items this long, once.
inline constexpr std::chrono::milliseconds token_renewal_deadline{8'000};

// Bounds of a token request: it holds the account's renewal lock while it runs.
utils::http::Limits token_request_limits();

// What the items of an account that was disconnected during a command fail with.
inline constexpr std::string_view account_disconnected_text = "account disconnected";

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
// A refusal of the refresh (invalid_grant, invalid_client): logs "[google_auth] refresh failed
// for account_id={}: {}" and "[google_auth] marking account_id={} as needing reconnection: {}",
// marks the account (it is never deleted for this), and gives back "Google account needs
// reconnecting: {reason}. Please reconnect this account."
// `shown_reason` receives the reason kept with the mark.
std::string mark_google_after_refresh_refusal(std::string_view account_id, std::string_view reason,
                                              std::string* shown_reason = nullptr);
// For a renewal whose account row has gone meanwhile: logs the three disconnection lines, deletes
// the account, and gives back "Google account disconnected: {reason}. Please reconnect this account."
std::string disconnect_google_after_refresh_failure(std::string_view account_id, std::string_view reason,
                                                    std::optional<std::uint16_t> status,
                                                    std::optional<std::string_view> body);
// Renews the access token; the row keeps its refresh token, e-mail address and scopes. When the
// provider refuses (the account is then marked), `refusal` receives the reason kept with the mark.
Result<void> refresh_google_access_token(const utils::RemoteEndpoints& endpoints, std::string_view account_id,
                                         std::optional<std::string_view> session_token,
                                         std::optional<std::string>* refusal = nullptr);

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
// while the request ran is not written again: "No Microsoft tokens found for account: {id}". A
// refusal (401, invalid_grant, invalid_client) marks the account as needing reconnection.
Result<void> refresh_microsoft_access_token(const utils::RemoteEndpoints& endpoints, std::string_view account_id,
                                            std::optional<std::string>* refusal = nullptr);

// --- Before a remote call ---
// Each takes the account's tokens (from the command's cache in `endpoints.tokens`, else from the
// store, once per account per command), and when they are due takes the account's renewal lock,
// looks again (a call that held the lock first may have renewed them), renews if still due and
// returns the renewed token, which the cache then keeps. Errors of the store and of the renewal
// pass unchanged.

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

// A service refused `refused_token` (401) although it had not expired (revoked, or rotated by
// another sign-in): the newest token when another call renewed it meanwhile, else one renewal.
// None when that fails, or when the token refused is one that such a renewal gave.
std::optional<std::string> renew_refused_token(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind,
                                               std::string_view account_id, std::string_view refused_token);

// How often a request of an account waits out a busy answer (429, 503) and asks again.
inline constexpr int busy_answer_retries = 3;
// How often it is sent again after a server error (500, 502, 503), after a short back-off.
inline constexpr int server_error_answer_retries = 1;

// The bounds of a request sent with the account's `access_token`: a 401 answer renews the token
// once (renew_refused_token) and the request goes again with it; busy answers are waited out
// after their Retry-After, busy_answer_retries times, within the bounds' busy_wait_max; server
// errors are sent again once; the command's hosts (RemoteEndpoints::hosts) are watched, and a
// disconnect of the account during the command ends the request.
utils::http::Limits with_account_renewal(utils::http::Limits limits, const utils::RemoteEndpoints& endpoints,
                                         utils::AccountKind kind, std::string_view account_id,
                                         std::string_view access_token);

}  // namespace vl::commands
