// Renewals of Google and Microsoft access tokens and the freshness rule before remote calls.
#include "commands/accounts/account_refresh.hpp"

#include <chrono>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "model/identity_replies.hpp"
#include "platform/app_paths.hpp"
#include "utils/account_token_cache.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"
#include "utils/url.hpp"

namespace vl::commands {
namespace {

using namespace std::chrono;
namespace http = utils::http;
using utils::account_log_id;

// Hands callers a usable OAuth access token and renews it over HTTP when needed. fresh_token takes
// the tokens from the command's cache, or else from the store, and checks their expiry; only when
// renewal is due does it take the account's lock, look for newer tokens and post the renewal. New
// tokens go to the store first and then to the cache, while a refusal judged permanent marks the
// account for reconnection. with_account_renewal ties the same renewal to a running request, for a
// token refused despite its expiry. The cache is optional, and without it failures are not
// remembered between calls.
constexpr std::string_view refresh_path = "/functions/v1/google-oauth-token-refresh";
constexpr std::string_view microsoft_token_path = "/common/oauth2/v2.0/token";
// Renewal is due this long before a Google token expires.
constexpr seconds google_expiry_margin{60};
// A token answer is a few kilobytes.
constexpr std::uint64_t token_reply_max_bytes = 1u << 20;
// How much of a provider's refusal goes into the log and the reconnection mark.
constexpr std::size_t reason_chars = 120;
// Further than this is not a lifetime but a fault; about 30,000 years.
constexpr std::int64_t max_expires_in_seconds = std::int64_t{1} << 40;

// HTTP statuses have three digits, so narrowing from long loses nothing.
std::uint16_t status_number(long status) { return static_cast<std::uint16_t>(status); }

}  // namespace

// An unset variable, one that is not UTF-8 and one holding only blanks all give nullopt, so
// callers can fall through to their next source with one test. Blanks around a value are dropped:
// " abc " gives "abc".
std::optional<std::string> env_trimmed(const char* name) {
  auto value = platform::environment_value(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  const auto trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Waits for the account's mutex and returns it held; the caller keeps the lock across reading,
// renewing and storing. The mutex is not recursive, so a thread that holds an account's lock must
// not ask for it again. It orders threads of this process only, which is why newest_tokens also
// looks in the store.
std::unique_lock<std::mutex> lock_account_refresh(utils::AccountKind kind, std::string_view account_id) {
  // One lock per account for the life of the process; there are a handful of accounts.
  static std::mutex table_mutex;
  // Entries are never erased, so the raw pointer taken from a slot stays valid after the table's
  // own lock is released.
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
  // The prefix keeps equal ids of the two providers apart: id "7" gives "google/7" or
  // "microsoft/7", each with its own lock.
  std::string key = (kind == utils::AccountKind::google ? "google/" : "microsoft/") + std::string(account_id);
  std::mutex* account_mutex = nullptr;
  {
    // The table is locked for the lookup alone. Waiting for the account's mutex inside this block
    // would let one slow renewal hold up every other account.
    std::lock_guard guard(table_mutex);
    auto& slot = locks[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    account_mutex = slot.get();
  }
  return std::unique_lock(*account_mutex);
}

// These limits apply to both providers' renewal requests. The request runs while the account's
// lock is held, so the total timeout also bounds how long that request can keep other callers of
// the same account waiting.
http::Limits token_request_limits() {
  http::Limits limits;
  limits.total_timeout = token_renewal_deadline;
  limits.max_body_bytes = token_reply_max_bytes;
  return limits;
}

// Turns a lifetime in seconds into an RFC 3339 time counted from now: 3600 at 10:00:00 UTC gives
// 11:00:00. Beyond 2^40 seconds in either direction the answer is nullopt, which callers report as
// an unreadable reply. Zero and smaller negative values pass and give a time that is already due,
// so the next use renews again.
std::optional<std::string> expiry_after(std::int64_t expires_in) {
  if (expires_in > max_expires_in_seconds || expires_in < -max_expires_in_seconds) return std::nullopt;
  return utils::rfc3339_utc(system_clock::now() + seconds{expires_in});
}

// --- Google ---

Result<std::string> resolve_backend_url(const utils::RemoteEndpoints& endpoints) {
  // The first source that is not blank wins: SUPABASE_URL, then VITE_SUPABASE_URL, then the
  // built-in address.
  std::optional<std::string> url = env_trimmed("SUPABASE_URL");
  if (!url) url = env_trimmed("VITE_SUPABASE_URL");
  if (!url) {
    const auto built_in = text::trim(endpoints.hosted_backend);
    if (!built_in.empty()) url = std::string(built_in);
  }
  if (!url) return fail_text("SUPABASE_URL not set");
  // The check covers whichever source won, so an address from the environment has to pass it just
  // as the built-in one does.
  VL_TRY_VOID(utils::check_remote_address(*url));
  return *url;
}

// The environment overrides the built-in key. A blank built-in key counts as absent and gives an
// error, so no request is sent with an empty apikey header.
Result<std::string> resolve_backend_publishable_key() {
  if (auto key = env_trimmed("SUPABASE_PUBLISHABLE_KEY")) return *key;
  const auto built_in = text::trim(utils::built_in_publishable_key());
  if (built_in.empty()) return fail_text("SUPABASE_PUBLISHABLE_KEY not set");
  return std::string(built_in);
}

// Decides whether a failed renewal marks the account (true) or is only reported as temporary
// (false). A 400 with {"google_error":"invalid_grant"} gives true, and a 401 with the same body
// gives false because the status is tested first.
bool is_permanent_google_refresh_error(std::uint16_t status, std::string_view body) {
  // 1. A 401 is the backend refusing the session, not Google refusing the grant.
  if (status == 401) return false;
  // 2. The backend's own verdict, when it gives one.
  if (auto parsed = json::parse(body); parsed.ok()) {
    // A string here settles the matter, even when the body names invalid_grant elsewhere:
    // {"google_error":"other","detail":"invalid_grant"} gives false. A missing member or one of
    // another type falls through to the text search.
    if (const json::Value* member = parsed->find("google_error"); member && member->is_string()) {
      return member->as_string() == "invalid_grant" || member->as_string() == "invalid_client";
    }
  }
  // 3. Otherwise the words anywhere in the body.
  return body.find("invalid_grant") != std::string_view::npos || body.find("invalid_client") != std::string_view::npos;
}

// Deletes the account and returns the error text for the caller. The log lines carry the shortened
// reason, the returned text the whole one. refresh_google_locked comes here when the store no
// longer had a row to update; a refusal by Google goes to mark_google_after_refresh_refusal
// instead, which keeps the account.
std::string disconnect_google_after_refresh_failure(std::string_view account_id, std::string_view reason,
                                                    std::optional<std::uint16_t> status,
                                                    std::optional<std::string_view> body) {
  const std::string id = account_log_id(account_id);
  const std::string cut = utils::truncate_error_body(reason, reason_chars);
  utils::log_line(fmt::format("[google_auth] refresh failed for account_id={}: {}", id, cut));
  utils::log_line(fmt::format("[google_auth] disconnecting account_id={}: {}", id, cut));
  // Logged before the deletion, so the entry exists whatever the deletion returns; its result is
  // ignored.
  utils::log_google_token_deletion(account_id, "refresh_disconnect", status, body);
  (void)utils::delete_google_account(account_id);
  return fmt::format("Google account disconnected: {}. Please reconnect this account.", reason);
}

// Produces two texts from one reason. The short one is stored as the account's reconnection mark
// and handed out through shown_reason, which may be null; the returned one holds the whole reason
// and becomes the error of the failed renewal.
std::string mark_google_after_refresh_refusal(std::string_view account_id, std::string_view reason,
                                              std::string* shown_reason) {
  const std::string id = account_log_id(account_id);
  const std::string cut = utils::truncate_error_body(reason, reason_chars);
  utils::log_line(fmt::format("[google_auth] refresh failed for account_id={}: {}", id, cut));
  utils::log_line(fmt::format("[google_auth] marking account_id={} as needing reconnection: {}", id, cut));
  std::string shown = fmt::format("Google refused to renew access: {}", cut);
  (void)utils::mark_needs_reconnect(utils::AccountKind::google, account_id, shown);
  // The move has to come after mark_needs_reconnect, which still reads the text.
  if (shown_reason) *shown_reason = std::move(shown);
  return fmt::format("Google account needs reconnecting: {}. Please reconnect this account.", reason);
}

namespace {

// The renewal itself; the caller holds the account's renewal lock and has just read `tokens`.
// Gives the tokens as stored; `refused` tells a refusal that marked the account apart.
Result<utils::StoredTokens> refresh_google_locked(const utils::RemoteEndpoints& endpoints,
                                                  std::string_view account_id, const utils::StoredTokens& tokens,
                                                  std::optional<std::string_view> session_token, std::optional<std::string>& refusal) {
  // Cleared before anything can fail, so a filled refusal after the call means that this very
  // attempt was refused, not an earlier one.
  refusal.reset();
  VL_TRY(std::string base, resolve_backend_url(endpoints));
  while (!base.empty() && base.back() == '/') base.pop_back();
  VL_TRY(std::string key, resolve_backend_publishable_key());

  json::Object body;
  body.append("refresh_token", json::Value(tokens.refresh_token));
  // The member is present even when the caller has no session token, as is the case for renewals
  // started by fresh_token and renew_refused_token.
  body.append("token", json::Value(std::string(session_token.value_or(""))));
  http::Request request{http::Method::post,
                        base + std::string(refresh_path),
                        {{"Content-Type", "application/json"}, {"apikey", key}},
                        json::write_compact(json::Value(std::move(body)))};
  // The outcome is either a Failure, when no usable answer came, or a Response with any status. A
  // Failure says nothing about the grant, so it returns an error with refusal empty and leaves the
  // stored tokens alone.
  const auto outcome = http::perform(request, token_request_limits());
  const std::string id = account_log_id(account_id);
  if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
    utils::log_line(fmt::format("[google_auth] network error during refresh for account_id={}: {}", id, failure->message));
    return fail("network error during token refresh: {}", failure->message);
  }
  const auto& response = std::get<http::Response>(outcome);
  if (http::is_success(response.status)) {
    auto reply = model::read_identity_reply<model::RefreshResponse>(response.body);
    std::optional<std::string> expiry;
    // The expiry is computed only from a reply that parsed. If either step fails, nothing is
    // stored and the old tokens stay, although the status was a success; this counts as temporary
    // and sets no mark.
    if (reply.ok()) expiry = expiry_after(reply->expires_in);
    if (!reply.ok() || !expiry) {
      const std::string why =
          reply.ok() ? "expires_in out of range" : "error decoding response body: " + reply.error().text;
      utils::log_line(fmt::format("[google_auth] transient refresh parse error for account_id={}: {}", id, why));
      return fail("failed to parse refresh response: {}", why);
    }
    // The reply's refresh token is not consulted, so the one already stored is written back. The
    // update applies only to an account that is still present: one removed while the request ran
    // must not come back through its own renewal.
    VL_TRY(bool stored, utils::replace_tokens_if_present(utils::AccountKind::google, account_id, reply->access_token,
                                                         tokens.refresh_token, *expiry));
    if (!stored) return fail_text(disconnect_google_after_refresh_failure(account_id, "account not found", {}, {}));
    return utils::StoredTokens{reply->access_token, tokens.refresh_token, *expiry};
  }
  const std::uint16_t status = status_number(response.status);
  if (is_permanent_google_refresh_error(status, response.body)) {
    // The account stays: only the user removes it, and signing in again mends it.
    std::string shown;
    std::string text = mark_google_after_refresh_refusal(account_id, "permanent auth error: " + response.body, &shown);
    // This is the one path that fills refusal here. Network errors, unreadable replies and
    // temporary statuses leave it empty, and callers choose their wording by that.
    refusal = std::move(shown);
    return fail_text(std::move(text));
  }
  // Reached by a 401 and by, say, a 503 whose body names neither permanent error. The account is
  // not marked, and the log gets the status alone while the body goes into the returned error.
  utils::log_line(fmt::format("[google_auth] transient refresh error for account_id={} status={}", id, status));
  return fail("temporary refresh error ({}): {}", status, response.body);
}

}  // namespace

// --- Microsoft ---

namespace {
// The two readers differ only in their texts.
Result<std::string> microsoft_client_id(std::string_view missing_text, std::string_view blank_text) {
  // Does not use env_trimmed because that folds unset and blank into one answer, and here each has
  // its own text. A value that is not UTF-8 is reported with missing_text.
  auto value = platform::environment_value("MICROSOFT_APPLICATION_CLIENT_ID");
  if (!value || !text::is_valid_utf8(*value)) return fail_text(std::string(missing_text));
  const auto trimmed = text::trim(*value);
  if (trimmed.empty()) return fail_text(std::string(blank_text));
  return std::string(trimmed);
}
}  // namespace

Result<std::string> microsoft_refresh_client_id_from_env() {
  return microsoft_client_id("Missing MICROSOFT_APPLICATION_CLIENT_ID", "MICROSOFT_APPLICATION_CLIENT_ID is empty");
}

// The general sign-in text comes first and the cause follows on its own "Details:" line, whereas
// the renewal's reader above returns the bare cause.
Result<std::string> microsoft_client_id_from_env() {
  const std::string plain(microsoft_sign_in_needs_id);
  return microsoft_client_id(plain + "\nDetails: MICROSOFT_APPLICATION_CLIENT_ID is not set.",
                             plain + "\nDetails: MICROSOFT_APPLICATION_CLIENT_ID is empty.");
}

namespace {

// Same contract as refresh_google_locked: the lock is held, `tokens` was just read, and refusal is
// filled only for a permanent refusal. The request goes straight to the Microsoft login host as a
// form with the client id, not through the backend, so no session token or publishable key takes
// part.
Result<utils::StoredTokens> refresh_microsoft_locked(const utils::RemoteEndpoints& endpoints,
                                                     std::string_view account_id, const utils::StoredTokens& tokens,
                                                     std::optional<std::string>& refusal) {
  refusal.reset();
  VL_TRY(std::string client_id, microsoft_refresh_client_id_from_env());
  const std::string url = endpoints.microsoft_login + std::string(microsoft_token_path);
  // Checked before the request is made, so a rejected address ends the renewal before the refresh
  // token is sent anywhere.
  VL_TRY_VOID(utils::check_remote_address(url));

  // Both values are percent-encoded because the body is a form: a raw "&" in a token would end the
  // field, and a raw "+" would be read as a space.
  http::Request request{http::Method::post,
                        url,
                        {{"Content-Type", "application/x-www-form-urlencoded"}},
                        "client_id=" + utils::percent_encode(client_id) +
                            "&grant_type=refresh_token&refresh_token=" + utils::percent_encode(tokens.refresh_token)};
  const auto outcome = http::perform(request, token_request_limits());
  const std::string id = account_log_id(account_id);
  if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
    utils::log_line(
        fmt::format("[microsoft_auth] network error during refresh for account_id={}: {}", id, failure->message));
    return fail("network error during Microsoft token refresh: {}", failure->message);
  }
  const auto& response = std::get<http::Response>(outcome);
  if (http::is_success(response.status)) {
    auto reply = model::parse_microsoft_token_response(response.body);
    if (!reply.ok()) return fail("Failed to parse Microsoft refresh response: {}", reply.error().text);
    const auto expiry = expiry_after(reply->expires_in);
    if (!expiry) return fail_text("Failed to parse Microsoft refresh response: expires_in out of range");
    // Microsoft may issue a new refresh token with the access token. If it did, that one must be
    // stored for the next renewal; if not, the present one stays in use. The reference points into
    // `reply` or `tokens`, both of which live until the return.
    const std::string& refresh_token = reply->refresh_token ? *reply->refresh_token : tokens.refresh_token;
    VL_TRY(bool stored, utils::replace_tokens_if_present(utils::AccountKind::microsoft, account_id,
                                                         reply->access_token, refresh_token, *expiry));
    // A row that vanished during the request gives only an error here; unlike the Google path,
    // nothing is deleted or logged.
    if (!stored) return fail("No Microsoft tokens found for account: {}", account_id);
    return utils::StoredTokens{reply->access_token, refresh_token, *expiry};
  }
  const long status = response.status;
  // A 401 is permanent here, unlike in the Google path, because it comes from the provider itself
  // and not from a backend in between. A 400 naming invalid_grant is permanent too; a 429 naming
  // neither error is temporary.
  const bool permanent = status == 401 || response.body.find("invalid_grant") != std::string::npos ||
                         response.body.find("invalid_client") != std::string::npos;
  if (permanent) {
    utils::log_line(fmt::format("[microsoft_auth] refresh failed for account_id={} status={} (permanent)", id, status));
    utils::log_line(fmt::format("[microsoft_auth] marking account_id={} as needing reconnection status={}", id, status));
    // The account stays: only the user removes it, and signing in again mends it.
      refusal = fmt::format("Microsoft refused to renew access ({}): {}", status,
                          utils::truncate_error_body(response.body, reason_chars));
    (void)utils::mark_needs_reconnect(utils::AccountKind::microsoft, account_id, *refusal);
    return fail("Microsoft refresh failed: {}. Please reconnect this account.", response.body);
  }
  utils::log_line(fmt::format("[microsoft_auth] transient refresh error for account_id={} status={}", id, status));
  return fail("temporary Microsoft refresh error ({}): {}", status, response.body);
}

// The renewal of either provider, under the account's renewal lock; the command's cache keeps
// the renewed tokens. `refusal` as in refresh_google_locked.
Result<utils::StoredTokens> renew_locked(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind,
                                         std::string_view account_id, const utils::StoredTokens& current,
                                         std::optional<std::string_view> session_token = std::nullopt,
                                         std::optional<std::string>* refusal = nullptr) {
  // The provider functions need a real object to write to, while the caller's pointer may be null,
  // so the refusal goes through this local.
  std::optional<std::string> refused;
  auto renewed = kind == utils::AccountKind::google
                     ? refresh_google_locked(endpoints, account_id, current, session_token, refused)
                     : refresh_microsoft_locked(endpoints, account_id, current, refused);
  // Handed over on success as well, which clears whatever the caller's variable held before.
  if (refusal) *refusal = std::move(refused);
  // By now the provider function has already written the store, so cache and store agree. After a
  // failure the cache keeps what it had.
  if (renewed.ok() && endpoints.tokens) endpoints.tokens->put(kind, account_id, *renewed);
  return renewed;
}

// Takes the lock, reads the stored tokens and renews them.
Result<void> refresh_stored(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind,
                            std::string_view account_id, std::optional<std::string_view> session_token,
                            std::optional<std::string>* refusal) {
  // The lock comes before the read. Read the other way round, the tokens could be outdated by a
  // renewal that finished while this call waited, and an already replaced refresh token would be
  // sent.
  auto lock = lock_account_refresh(kind, account_id);
  VL_TRY(utils::StoredTokens tokens, utils::get_account_tokens(kind, account_id));
  VL_TRY_VOID(renew_locked(endpoints, kind, account_id, tokens, session_token, refusal));
  return {};
}

}  // namespace

// Renews without looking at the expiry, so a token that is still valid is replaced too. On success
// the new tokens are in the store, and in the cache when there is one; the caller gets no token
// back.
Result<void> refresh_google_access_token(const utils::RemoteEndpoints& endpoints, std::string_view account_id,
                                         std::optional<std::string_view> session_token,
                                         std::optional<std::string>* refusal) {
  return refresh_stored(endpoints, utils::AccountKind::google, account_id, session_token, refusal);
}

Result<void> refresh_microsoft_access_token(const utils::RemoteEndpoints& endpoints, std::string_view account_id,
                                            std::optional<std::string>* refusal) {
  // No session token is passed because the Microsoft request has no field for one.
  return refresh_stored(endpoints, utils::AccountKind::microsoft, account_id, std::nullopt, refusal);
}

// --- Before a remote call ---

namespace {

// 1. Google: due when the expiry is at most 60 s away; an unreadable expiry is an error.
Result<bool> google_renewal_due(const utils::StoredTokens& tokens) {
  const auto expiry = utils::parse_rfc3339(tokens.expires_at);
  if (!expiry) return fail("Failed to parse expiry: {}", "input is not an RFC 3339 date-time");
  // The limit itself counts as due: at 10:00:00 an expiry of 10:01:00 is due and one of 10:01:01
  // is not. The margin leaves time to use the token before it runs out.
  return !(system_clock::now() + google_expiry_margin < *expiry);
}

// 2. Microsoft: due once the expiry has passed, or when it cannot be read.
bool microsoft_renewal_due(const utils::StoredTokens& tokens) {
  const auto expiry = utils::parse_rfc3339(tokens.expires_at);
  // There is no margin: at 10:00:00 an expiry of 10:00:00 is due and one of 10:00:01 is not. An
  // unreadable expiry leads to a renewal, and a successful one writes a readable expiry in its
  // place.
  return !(expiry && system_clock::now() < *expiry);
}

// Only the Google rule can return an error; the Microsoft answer is always a plain yes or no.
Result<bool> renewal_due(utils::AccountKind kind, const utils::StoredTokens& tokens) {
  if (kind == utils::AccountKind::google) return google_renewal_due(tokens);
  return microsoft_renewal_due(tokens);
}

// The tokens as stored, then kept in the command's cache. Nothing is written to the store: the
// caller records the use once it knows whether a renewal (which records it with the new tokens)
// is due.
Result<utils::StoredTokens> read_into_cache(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind,
                                            std::string_view account_id) {
  VL_TRY(utils::StoredTokens tokens, utils::get_account_tokens(kind, account_id, nullptr, utils::StampUse::no));
  if (endpoints.tokens) endpoints.tokens->put(kind, account_id, tokens);
  return tokens;
}

// The first use of the account in the command is recorded; a failure of that is ignored.
void record_use(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind, std::string_view account_id) {
  // Without a cache there is no memory of earlier uses, so each call records one.
  if (endpoints.tokens && !endpoints.tokens->first_use(kind, account_id)) return;
  (void)utils::record_account_use(kind, account_id);
}

// Under the account's renewal lock: the newest tokens, which a call that held the lock before
// may have renewed (in this command's cache, or in the store by another command or process). The
// cache holds them afterwards.
Result<utils::StoredTokens> newest_tokens(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind,
                                          std::string_view account_id, std::string_view known_access) {
  // `known_access` is the token the caller saw before waiting for the lock. If it saw A and the
  // cache now holds B, another call of this command has renewed and B is returned. If the cache
  // still holds A, the store is read, since another process may have put C there.
  if (utils::AccountTokenCache* cache = endpoints.tokens.get()) {
    if (auto cached = cache->find(kind, account_id); cached && cached->access_token != known_access) {
      return std::move(*cached);
    }
  }
  return read_into_cache(endpoints, kind, account_id);
}

std::string_view provider_name(utils::AccountKind kind) {
  return kind == utils::AccountKind::google ? "Google" : "Microsoft";
}

// The address of a stored account, none when it is not listed.
std::optional<std::string> stored_address(utils::AccountKind kind, std::string_view account_id) {
  auto listed = kind == utils::AccountKind::google ? utils::list_google_accounts() : utils::list_microsoft_accounts();
  if (!listed) return std::nullopt;
  for (const utils::StoredAccountInfo& info : *listed) {
    if (info.account_id == account_id) return info.email;
  }
  return std::nullopt;
}

// The words a build's items give for an account that cannot be used, naming it by its address.
std::string unusable_account_text(utils::AccountKind kind, std::string_view account_id, std::string_view error,
                                  utils::TokenReadFault fault, bool refused) {
  // The order of the cases matters: the later texts need the address, so a missing account is
  // settled first. An unreadable sign-in then goes before a refusal, and what remains is taken as
  // temporary; only that last text includes `error`.
  const std::string_view provider = provider_name(kind);
  const std::optional<std::string> address = stored_address(kind, account_id);
  if (!address || fault == utils::TokenReadFault::missing) {
    return fmt::format("{}: the {} account is no longer connected", account_disconnected_text, provider);
  }
  if (fault == utils::TokenReadFault::undecryptable) {
    return fmt::format("{} account {} needs reconnecting: its stored sign-in cannot be read on this computer. Please "
                       "reconnect this account.",
                       provider, *address);
  }
  if (refused) {
    return fmt::format("{} account {} needs reconnecting: {} refused to renew its access. Please reconnect this account.",
                       provider, *address, provider);
  }
  return fmt::format("{} account {} could not renew its access ({}); try the build again later", provider, *address,
                     error);
}

// In a command (with its cache), the account's failure is remembered and told in plain words; the
// calls of the account that follow fail at once with the same words.
Error account_failure(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind, std::string_view account_id,
                      Error error, utils::TokenReadFault fault = utils::TokenReadFault::none, bool refused = false) {
  // Without a cache there is nowhere to remember the failure, and a cancelled call says nothing
  // about the account. Both return the original error unchanged, so a cancellation does not block
  // later calls.
  utils::AccountTokenCache* cache = endpoints.tokens.get();
  if (!cache || error.cancelled()) return error;
  cache->note_unusable(kind, account_id, unusable_account_text(kind, account_id, error.text, fault, refused));
  // Read back from the cache, so the call that failed first reports the same words as those that
  // follow.
  return fail_text(*cache->unusable(kind, account_id));
}

// The tokens as the command has them, or the account's failure.
Result<utils::StoredTokens> usable_tokens(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind,
                                          std::string_view account_id) {
  // The order is disconnected, unusable, cached tokens. Looking for cached tokens first would hand
  // out a token for an account that was removed or has already failed in this command.
  if (utils::AccountTokenCache* cache = endpoints.tokens.get()) {
    if (!cache->disconnected(kind, account_id) && cache->looks_for_disconnects()) {
      // Only a lookup that succeeded and found no row counts as a disconnect. A failed lookup
      // changes nothing, and the command goes on with what it knows.
      if (auto exists = utils::account_row_exists(kind, account_id); exists && !*exists) {
        cache->mark_disconnected(kind, account_id);
      }
    }
    if (cache->disconnected(kind, account_id)) return fail_text(std::string(account_disconnected_text));
    if (auto known = cache->unusable(kind, account_id)) return fail_text(std::move(*known));
    if (auto cached = cache->find(kind, account_id)) return std::move(*cached);
  }
  utils::TokenReadFault fault = utils::TokenReadFault::none;
  auto tokens = utils::get_account_tokens(kind, account_id, &fault, utils::StampUse::no);
  if (!tokens) {
    // Only a missing account or an unreadable sign-in is remembered for the command. Other read
    // errors are returned as they are, so the next call tries the store again.
    if (fault != utils::TokenReadFault::missing && fault != utils::TokenReadFault::undecryptable) return tokens;
    return account_failure(endpoints, kind, account_id, std::move(tokens).error(), fault);
  }
  if (endpoints.tokens) endpoints.tokens->put(kind, account_id, *tokens);
  return tokens;
}

// Checks the expiry twice: first without the lock, so that a valid token costs no waiting, then
// again under it. If two threads see token A expired, the first renews it to B; the second waits,
// finds B in the cache, sees that it is not due and returns it without a second request.
Result<std::string> fresh_token(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind,
                                std::string_view account_id) {
  VL_TRY(utils::StoredTokens tokens, usable_tokens(endpoints, kind, account_id));
  VL_TRY(bool due, renewal_due(kind, tokens));
  if (!due) {
    record_use(endpoints, kind, account_id);
    return std::move(tokens.access_token);
  }
  auto lock = lock_account_refresh(kind, account_id);
  // A call that held the lock before may have failed the renewal: it is not asked again.
  if (endpoints.tokens) {
    if (auto known = endpoints.tokens->unusable(kind, account_id)) return fail_text(std::move(*known));
  }
  VL_TRY(utils::StoredTokens current, newest_tokens(endpoints, kind, account_id, tokens.access_token));
  VL_TRY(bool still_due, renewal_due(kind, current));
  if (!still_due) {
    record_use(endpoints, kind, account_id);
    return std::move(current.access_token);
  }
  std::optional<std::string> refusal;
  auto renewal = renew_locked(endpoints, kind, account_id, current, std::nullopt, &refusal);
  // The lock is held until this function returns, so the failure is noted before the next waiter
  // gets in and that waiter finds it. A filled refusal selects the "needs reconnecting" words;
  // otherwise the text says to try again later.
  if (!renewal) return account_failure(endpoints, kind, account_id, std::move(renewal).error(),
                                       utils::TokenReadFault::none, refusal.has_value());
  utils::StoredTokens renewed = std::move(*renewal);
  // The renewal's one write recorded the use with the new tokens.
  if (endpoints.tokens) (void)endpoints.tokens->first_use(kind, account_id);
  return std::move(renewed.access_token);
}

}  // namespace

Result<std::string> get_fresh_gmail_access_token(const utils::RemoteEndpoints& endpoints,
                                                 std::string_view account_id) {
  return fresh_token(endpoints, utils::AccountKind::google, account_id);
}

// Gmail and Drive share the account's one Google token, so both go through the same lock and cache
// entry.
Result<std::string> get_fresh_drive_access_token(const utils::RemoteEndpoints& endpoints,
                                                 std::string_view account_id) {
  return fresh_token(endpoints, utils::AccountKind::google, account_id);
}

Result<std::string> get_fresh_microsoft_access_token(const utils::RemoteEndpoints& endpoints,
                                                     std::string_view account_id) {
  return fresh_token(endpoints, utils::AccountKind::microsoft, account_id);
}

// For a token that was refused although its expiry may lie ahead, so the expiry is not consulted.
// Returns a token other than a repeat of the refused one where another call has already renewed,
// or else the result of a renewal made here; nullopt means that the request should give up.
std::optional<std::string> renew_refused_token(const utils::RemoteEndpoints& endpoints, utils::AccountKind kind,
                                               std::string_view account_id, std::string_view refused_token) {
  utils::AccountTokenCache* cache = endpoints.tokens.get();
  // A token that a renewal for a refusal gave and that is refused as well: the account's access is
  // gone, and another renewal would not bring it back.
  if (cache && cache->renewed_after_refusal(kind, account_id, refused_token)) return std::nullopt;
  auto lock = lock_account_refresh(kind, account_id);
  // Asked under the lock because the call that held it before may have failed the renewal or met a
  // disconnect; asking the provider again would only repeat that.
  if (cache && (cache->unusable(kind, account_id) || cache->disconnected(kind, account_id))) return std::nullopt;
  auto current = newest_tokens(endpoints, kind, account_id, refused_token);
  if (!current.ok()) return std::nullopt;
  // Another call has renewed in the meantime, so its token is tried without a request. It is not
  // noted as given for a refusal: if A is refused and B found here is refused too, one more
  // renewal gives C, and only a refusal of C ends the attempts.
  if (current->access_token != refused_token) {
    return std::move(current->access_token);
  }
  std::optional<std::string> refusal;
  auto renewed = renew_locked(endpoints, kind, account_id, *current, std::nullopt, &refusal);
  if (!renewed.ok()) {
    // Logged first because the next statement moves the error away. That statement is called for
    // its note in the cache; the caller learns of the failure only through nullopt.
    utils::log_line(fmt::format("[accounts] renewal after a refused token failed for account_id={}: {}",
                                account_log_id(account_id), renewed.error().text));
    (void)account_failure(endpoints, kind, account_id, std::move(renewed).error(), utils::TokenReadFault::none,
                          refusal.has_value());
    return std::nullopt;
  }
  // The note is what the test at the top looks for. Without a cache there is none, and every
  // refusal can lead to another renewal.
  if (cache) cache->note_renewed_after_refusal(kind, account_id, renewed->access_token);
  return std::move(renewed->access_token);
}

// Works on its own copy of the limits and returns it. The two retry counts are overwritten, while
// a `hosts` the caller has set is kept.
http::Limits with_account_renewal(http::Limits limits, const utils::RemoteEndpoints& endpoints,
                                  utils::AccountKind kind, std::string_view account_id,
                                  std::string_view access_token) {
  limits.busy_retries = busy_answer_retries;
  limits.server_error_retries = server_error_answer_retries;
  if (!limits.hosts) limits.hosts = endpoints.hosts;
  // A disconnect while the request runs ends it (the command's cache is told, see AccountWatch).
  if (std::shared_ptr<utils::AccountTokenCache> cache = endpoints.tokens) {
    // The callback can run after this function has returned, so it shares ownership of the cache
    // and copies the id instead of keeping the view. The caller's own interruption test is kept
    // and asked first; either one ends the request.
    limits.interrupted = [cache, kind, id = std::string(account_id), own = std::move(limits.interrupted)] {
      return (own && own()) || cache->disconnected(kind, id);
    };
  }
  // Everything is captured by value for the same reason. `token` stays the one the request started
  // with, so a newer token in the cache or store is recognised as different and used before any
  // renewal.
  limits.reauthorize = [endpoints, kind, id = std::string(account_id),
                        token = std::string(access_token)]() -> std::optional<std::string> {
    auto renewed = renew_refused_token(endpoints, kind, id, token);
    if (!renewed) return std::nullopt;
    // The result is the full value for an Authorization header, scheme included, not the bare
    // token.
    return "Bearer " + *renewed;
  };
  return limits;
}

}  // namespace vl::commands
