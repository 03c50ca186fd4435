// Google sign-in and account commands.
#include "commands/accounts/google_auth.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "commands/accounts/account_refresh.hpp"
#include "commands/accounts/google_oauth_config.hpp"
#include "commands/accounts/oauth_callback_listener.hpp"
#include "commands/accounts/oauth_flow.hpp"
#include "model/account_replies.hpp"
#include "model/identity_replies.hpp"
#include "platform/launch.hpp"
#include "utils/http.hpp"
#include "utils/log.hpp"
#include "utils/secure_storage.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"
#include "utils/url.hpp"
#include "utils/uuid.hpp"

namespace vl::commands {
namespace {

using utils::AccountKind;
namespace http = utils::http;

// Turns a Google sign-in into a stored account row and lists, renews, removes and reports on
// accounts. A sign-in spans three commands: initiate_google_oauth registers a flow under a new
// state and returns the authorization URL, consume_google_oauth_pkce_verifier gives back the
// verifier held for that state, and store_google_oauth_tokens receives the finished tokens, asks
// Google for the e-mail address and writes the row. Trading the code for tokens is not done here.
// get_connected_accounts passes the rows of both providers through gather_accounts, which renews
// expired tokens on the way, so a listing can send requests and change the store.
constexpr std::string_view google_authorize_path = "/o/oauth2/v2/auth";
constexpr std::string_view people_path = "/v1/people/me?personFields=emailAddresses";
// Scope identifiers (not addresses): Google names its scopes by these URIs.
constexpr std::string_view google_scope_prefix = "https://www.googleapis.com/auth/";
// These names form the consent request of a new sign-in. An account already stored is listed with
// the scopes in its own row, so a name added here reaches it only after another sign-in.
constexpr std::string_view google_scope_names[] = {"gmail.readonly", "drive.metadata.readonly", "drive.readonly",
                                                   "userinfo.email", "userinfo.profile"};
// A People answer is a few hundred bytes.
constexpr std::uint64_t people_reply_max_bytes = 1u << 20;

// Five names give five full scope URIs with single spaces between them. The spaces are still raw
// here; google_authorization_url percent-encodes the whole text once.
std::string requested_google_scopes() {
  std::vector<std::string> scopes;
  for (std::string_view name : google_scope_names) scopes.push_back(std::string(google_scope_prefix) + std::string(name));
  return text::join(scopes, " ");
}

// A listed account's token needs renewing when its expiry has come or cannot be read.
bool needs_refresh(std::string_view expires_at) {
  // The instant of expiry already counts as due: for 12:00:00 a check at 11:59:59 is false and one
  // at 12:00:00 is true. There is no 60-second margin as for Gmail and Drive calls, since the
  // listing does not use the token itself.
  const auto expiry = utils::parse_rfc3339(expires_at);
  return !expiry || std::chrono::system_clock::now() >= *expiry;
}

// An account whose stored tokens cannot be opened (another key, a changed or damaged store): it
// is kept and shown as needing reconnection; signing in again replaces its row.
std::string mark_unreadable(AccountKind kind, const std::string& account_id, const std::string& e) {
  const bool google = kind == AccountKind::google;
  utils::log_line(fmt::format("[{}] decrypt failed for account_id={}: {}", google ? "google_auth" : "microsoft_auth",
                              utils::account_log_id(account_id), e));
  utils::log_line(fmt::format("[oauth] {}account {} token retrieval failed; marked as needing reconnection: {}",
                              google ? "" : "Microsoft ", account_id, e));
  // The same text goes into the mark and back to the caller, so this listing shows what later ones
  // read from the row. The result of marking is ignored: if the mark cannot be written, the
  // account is still shown as needing reconnection now, and the next listing tries its tokens
  // again.
  std::string reason = fmt::format("The stored sign-in cannot be read on this computer ({})", e);
  (void)utils::mark_needs_reconnect(kind, account_id, reason);
  return reason;
}

// Every account of one provider that has a row. None is deleted on the way: tokens that cannot
// be opened and a refresh the provider refuses mark the account as needing reconnection, and a
// refresh that fails for a moment (a network fault, an HTTP 500) or a busy store leaves the
// account listed as it is, to be renewed on its next use.
void gather_accounts(Context& ctx, AccountKind kind, const std::vector<utils::StoredAccountInfo>& rows,
                     const std::optional<std::string>& session_token, std::vector<model::ConnectedAccount>& out) {
  const bool google = kind == AccountKind::google;
  for (const auto& row : rows) {
    // Filled by position, so the order must follow the members of ConnectedAccount. The reconnect
    // reason comes from the row, and the flag beside it is derived from it below.
    model::ConnectedAccount account{row.account_id, row.email, google ? "google" : "microsoft", row.created_at,
                                    row.scopes, std::nullopt, false, row.reconnect_reason};
    if (!google) account.microsoft_onenote_ready = model::has_notes_read_scope(row.scopes);
    account.needs_reconnect = account.reconnect_reason.has_value();
    // A marked account is listed without opening its tokens or asking the provider, so a known
    // refusal does not cost a request at every listing.
    if (account.needs_reconnect) {
      out.push_back(std::move(account));
      continue;
    }
    utils::TokenReadFault fault = utils::TokenReadFault::none;
    auto tokens = utils::get_account_tokens(kind, row.account_id, &fault);
    // Three outcomes: a missing row gives no entry, tokens that cannot be decrypted give a marked
    // entry, and another fault, such as a busy store, gives an entry without a mark.
    if (!tokens.ok()) {
      if (fault == utils::TokenReadFault::missing) continue;  // removed since the listing
      if (fault == utils::TokenReadFault::undecryptable) {
        account.needs_reconnect = true;
        account.reconnect_reason = mark_unreadable(kind, row.account_id, tokens.error().text);
      }
      out.push_back(std::move(account));
      continue;
    }
    if (needs_refresh(tokens->expires_at)) {
      std::optional<std::string> refusal;
      // Only the Google renewal goes through the hosted backend and takes the session token. Both
      // fill refusal only when the provider itself refuses.
      auto refreshed = google ? refresh_google_access_token(ctx.endpoints, row.account_id, session_token, &refusal)
                              : refresh_microsoft_access_token(ctx.endpoints, row.account_id, &refusal);
      if (!refreshed.ok() && google) {
        utils::log_line(fmt::format("[google_auth] account {} not renewed: {}", utils::account_log_id(row.account_id),
                                    refreshed.error().text));
      }
      // This tests refusal, not the failed result. After a timeout refreshed is an error but
      // refusal is empty, so the account stays listed as usable; after invalid_grant refusal holds
      // the reason and the entry asks for reconnection.
      if (refusal) {
        account.needs_reconnect = true;
        account.reconnect_reason = std::move(refusal);
      }
    }
    out.push_back(std::move(account));
  }
}

}  // namespace

namespace {
std::string google_authorization_url(const utils::RemoteEndpoints& endpoints, std::string_view client_id,
                                     std::string_view redirect_uri, std::string_view state,
                                     std::string_view code_challenge) {
  using utils::percent_encode;
  // Each variable value is encoded separately, because the redirect URI and the scopes hold
  // characters that would otherwise break the query. access_type=offline with prompt=consent makes
  // Google issue a refresh token on a repeated sign-in too, and store_google_oauth_tokens rejects
  // a sign-in without one. S256 must agree with how generate_pkce_pair derives the challenge.
  return endpoints.google_accounts + std::string(google_authorize_path) + "?client_id=" + percent_encode(client_id) +
         "&redirect_uri=" + percent_encode(redirect_uri) + "&response_type=code&scope=" +
         percent_encode(requested_google_scopes()) + "&access_type=offline&prompt=consent&state=" +
         percent_encode(state) + "&code_challenge=" + percent_encode(code_challenge) + "&code_challenge_method=S256";
}
}  // namespace

Reply initiate_google_oauth(Context& ctx) {
  utils::log_output("[varnelith] OAuth command invoked");
  // A missing configuration ends the command here, before a flow is registered.
  VL_TRY(GoogleOAuthConfig config, load_google_oauth_config());
  utils::log_output(fmt::format("[varnelith][oauth] Loaded config from {} client_id={}", diagnostic_name(config.source),
                                mask_client_id(config.client_id)));
  utils::log_output(fmt::format("[varnelith][oauth] Redirect URI: {}", config.redirect_uri));
  PkcePair pkce = generate_pkce_pair();
  std::string state = new_oauth_state();
  const auto created_at = std::chrono::steady_clock::now();
  // The flow is registered before the URL is handed out, so it is in place when the browser comes
  // back. The verifier stays in the flow and only its challenge enters the URL. The start time is
  // from the steady clock, which a change of the system time does not move.
  register_active_oauth_flow(OAuthProvider::Google,
                             {state, pkce.code_verifier, config.redirect_uri, created_at});
  std::string url =
      google_authorization_url(ctx.endpoints, config.client_id, config.redirect_uri, state, pkce.code_challenge);
  utils::log_output("[varnelith][oauth] Generated Google auth URL (PKCE)");
  return json::Value(std::move(url));
}

Reply consume_google_oauth_pkce_verifier(Context&, std::string state) {
  auto flow = take_active_oauth_flow(OAuthProvider::Google, state);
  if (!flow.ok()) {
    const std::string line = fmt::format("[oauth] consume_google_oauth_pkce_verifier: {}", flow.error().text);
    return utils::reported(line, std::move(flow).error());
  }
  return json::Value(std::move(flow->code_verifier));
}

Reply store_google_oauth_tokens(Context& ctx, std::string access_token, std::string refresh_token,
                                std::int64_t expires_in, std::string scope) {
  // Trimming serves the test only: a token of blanks is refused before any request, while an
  // accepted one is stored exactly as received.
  if (text::trim(refresh_token).empty()) {
    return utils::reported("[oauth] store_google_oauth_tokens: empty refresh_token",
                           fail_text("No refresh token received"));
  }
  // Fixed before the request, so the time the request takes does not lengthen the token's life.
  const auto expiry = expiry_after(expires_in);
  // With expires_in 3600 at 10:00:00 the row gets 11:00:00, even if the request below takes five
  // seconds.
  if (!expiry) return fail_text("Failed to compute the token expiry: expiresIn is out of range");

  const std::string url = ctx.endpoints.google_people + std::string(people_path);
  // The address comes from the endpoints, so it is checked before the access token is sent to it.
  VL_TRY_VOID(utils::check_remote_address(url));
  http::Limits limits;
  // The cap is 1,048,576 bytes. These are plain limits without with_account_renewal: no row is
  // stored for this sign-in yet, so a 401 simply fails the command.
  limits.max_body_bytes = people_reply_max_bytes;
  const auto outcome =
      http::perform({http::Method::get, url, {{"Authorization", "Bearer " + access_token}}, {}}, limits);
  // A Failure means the request gave no usable response. An HTTP error such as 403 arrives as a
  // Response and is handled by the status test further down.
  if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
    utils::log_line(fmt::format("[varnelith][oauth] ERROR: {}", failure->message));
    return utils::reported(fail("Failed to get user info: {}", failure->message));
  }
  const auto& response = std::get<http::Response>(outcome);
  if (!http::is_success(response.status)) {
    return utils::reported(fmt::format("[oauth] user info request failed status={} body={}",
                                       http::status_text(response.status), response.body),
                           fail("Failed to get user info: {}", response.body));
  }
  auto people = model::read_identity_reply<model::PeopleResponse>(response.body);
  if (!people.ok()) {
    utils::log_line(fmt::format("[varnelith][oauth] ERROR: {}", people.error().text));
    return utils::reported(fail("Failed to parse user info: {}", people.error().text));
  }
  // The first address identifies the account, and front() needs a list that is not empty.
  if (people->emailAddresses.empty()) return fail_text("No email address found");
  const std::string email = people->emailAddresses.front().value;
  std::vector<std::string> scopes = text::split_words(scope);

  // The same address keeps its id, so signing in again replaces the row instead of adding one.
  std::optional<std::string> account_id;
  if (auto listed = utils::list_google_accounts(); listed.ok()) {
    for (const auto& row : *listed) {
      if (row.email == email) {
        account_id = row.account_id;
        break;
      }
    }
  }
  // A new id is made only when no row matched. The second test catches the random source failing,
  // so a row is never written without an id.
  if (!account_id) account_id = utils::uuid_v4_text();
  if (!account_id) return fail_text("Failed to create an account id: the system's random source cannot be read");
  // The row is stored before scopes is moved into the reply; the other way round it would be saved
  // with an empty scope list.
  VL_TRY_VOID(utils::store_google_tokens(*account_id, email, access_token, refresh_token, *expiry, scopes));
  model::ConnectedAccount account{*account_id, email, "google", utils::rfc3339_utc_now(), std::move(scopes),
                                  std::nullopt, false, std::nullopt};
  return json::to_value(account);
}
Reply refresh_google_token(Context& ctx, std::string account_id, std::optional<std::string> session_token) {
  // Renews without looking at the expiry, unlike the listing. A refusal by Google still marks the
  // account and comes back as this command's error.
  VL_TRY_VOID(refresh_google_access_token(ctx.endpoints, account_id, session_token));
  return json::Value();
}

Reply disconnect_google_account(Context&, std::string account_id) {
  // Only the stored row goes; the grant is not revoked at Google.
  utils::log_google_token_deletion(account_id, "user_disconnect", std::nullopt, std::nullopt);
  // The log entry is written first, so the user's request is on record even when the deletion
  // fails. It has no status or body because no provider answer led to it.
  VL_TRY_VOID(utils::delete_google_account(account_id));
  return json::Value();
}
Reply ensure_supabase_oauth_listener(Context& ctx) {
  VL_TRY_VOID(ensure_oauth_callback_listener(ctx.events, ctx.endpoints));
  return json::Value();
}
Reply get_connected_accounts(Context& ctx, std::optional<std::string> session_token) {
  std::vector<model::ConnectedAccount> accounts;
  // If either listing fails, the command returns the error and no partial list. Google accounts
  // come first, and renewals already made for them stay stored even if the Microsoft listing then
  // fails.
  VL_TRY(auto google_rows, utils::list_google_accounts());
  gather_accounts(ctx, AccountKind::google, google_rows, session_token, accounts);
  VL_TRY(auto microsoft_rows, utils::list_microsoft_accounts());
  gather_accounts(ctx, AccountKind::microsoft, microsoft_rows, session_token, accounts);
  utils::log_line(fmt::format("[google_auth] returning {} google accounts to JS", accounts.size()));
  return json::to_value(accounts);
}
Reply open_url(Context&, std::string url) {
  utils::log_output("[varnelith][oauth] Attempting to open browser...");
  // Only web addresses: a file, a script scheme or an option-like text never reaches the opener.
  auto parsed = utils::parse_url(url);
  // The result starts as a failure and only a web address with a host replaces it, so unparsable
  // text, a file: address and an empty host all report "unsupported scheme". The opener gets the
  // serialized form of what was checked, not the raw input.
  Result<void> opened = fail_text("unsupported scheme");
  if (parsed.ok() && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->host && !parsed->host->empty()) {
    opened = platform::open_web_url(parsed->serialize());
  }
  if (!opened.ok()) utils::log_line(fmt::format("[varnelith][oauth] ERROR: {}", opened.error().text));
  utils::log_output("[varnelith][oauth] Browser open call returned");
  if (!opened.ok()) return fail("Failed to open URL: {}", opened.error().text);
  return json::Value();
}

Reply get_google_oauth_config_resolution(Context&) {
  auto resolved = resolve_google_oauth_config();
  // Both replies carry the same three keys, so the caller can read them without testing for
  // presence. The client id itself is not included, only whether there is one.
  if (const auto* config = std::get_if<GoogleOAuthConfig>(&resolved)) {
    json::Object reply;
    reply.append("source", json::Value(json_name(config->source)));
    reply.append("has_client_id", true);
    reply.append("redirect_uri", json::Value(config->redirect_uri));
    return json::Value(std::move(reply));
  }
  json::Object reply;
  reply.append("source", json::Value(json_name(GoogleOAuthConfigSource::Missing)));
  reply.append("has_client_id", false);
  reply.append("redirect_uri", json::Value());
  return json::Value(std::move(reply));
}

Reply oauth_debug_dump_google_credential_file(Context&) {
  model::CredentialFileCheck check;
  // Without a credential file the reply is the default-constructed check, not an error. The path
  // is decoded lossily so that one that is not valid UTF-8 can still go into JSON.
  if (auto found = find_google_credential_file()) {
    check = model::check_credential_file(text::decode_utf8_lossy(found->first.string()), found->second);
  }
  return json::to_value(check);
}

// The arguments are unnamed because the answer is fixed text: neither the code, the state nor the
// secrets flag affects it.
Reply oauth_debug_build_token_exchange_curl(Context&, std::string, std::string, std::optional<bool>) {
  return json::Value(
      "Google Drive/Gmail authorization code is exchanged via the Supabase edge function "
      "`google-oauth-token-exchange` (PKCE + server-side client secret). No direct curl to oauth2.googleapis.com "
      "from the desktop app.");
}

}  // namespace vl::commands
