// Microsoft sign-in and account commands.
#include "commands/accounts/microsoft_auth.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "commands/accounts/account_refresh.hpp"
#include "commands/accounts/oauth_callback_listener.hpp"
#include "commands/accounts/oauth_flow.hpp"
#include "model/account_replies.hpp"
#include "model/identity_replies.hpp"
#include "utils/http.hpp"
#include "utils/log.hpp"
#include "utils/secure_storage.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"
#include "utils/url.hpp"

namespace vl::commands {
namespace {

namespace http = utils::http;
using utils::percent_encode;

// Each path begins with a slash and is appended to a configured base address, so that base must
// not end in one.
constexpr std::string_view authorize_path = "/common/oauth2/v2.0/authorize";
constexpr std::string_view token_path = "/common/oauth2/v2.0/token";
constexpr std::string_view graph_me_path = "/v1.0/me";
// Separated by spaces, as OAuth asks. Without offline_access Microsoft issues no refresh token,
// and the callback handler then refuses the sign-in. The list also stands in for the granted
// scopes when the token reply names none.
constexpr std::string_view requested_scopes = "openid offline_access User.Read Mail.Read Files.Read Notes.Read email";
// Graph's profile is a few kilobytes.
constexpr std::uint64_t profile_reply_max_bytes = 1u << 20;

// Called twice for each sign-in, once with the real state and once with the masked one for the
// log. The challenge, a hash of the verifier, travels in the address; the verifier itself does
// not.
std::string authorization_url(const utils::RemoteEndpoints& endpoints, std::string_view client_id,
                              std::string_view redirect_uri, std::string_view state, std::string_view challenge,
                              bool prompt_consent) {
  std::string url = endpoints.microsoft_login + std::string(authorize_path) + "?client_id=" +
                    percent_encode(client_id) + "&response_type=code&redirect_uri=" + percent_encode(redirect_uri) +
                    "&response_mode=query&scope=" + percent_encode(requested_scopes) + "&state=" +
                    percent_encode(state) + "&code_challenge=" + percent_encode(challenge) +
                    "&code_challenge_method=S256";
  if (prompt_consent) url += "&prompt=consent";
  return url;
}

}  // namespace

// Starts a sign-in and returns the address for the browser. Nothing is stored in secure storage
// yet; that happens when the callback brings a code.
Reply initiate_microsoft_oauth(Context& ctx, std::optional<bool> prompt_consent) {
  VL_TRY(const std::string client_id, microsoft_client_id_from_env());
  // The listener has to be up before the address is handed out, or the browser's return would find
  // a closed port.
  VL_TRY_VOID(ensure_oauth_callback_listener(ctx.events, ctx.endpoints));
  const PkcePair pkce = generate_pkce_pair();
  const std::string state = new_oauth_state();
  const std::string redirect_uri = microsoft_redirect_uri(ctx.endpoints);
  // Registered before the address is returned, so a quick callback finds its flow. The verifier
  // and the redirect address are kept here because the token request must repeat them.
  register_active_oauth_flow(OAuthProvider::Microsoft,
                             {state, pkce.code_verifier, redirect_uri, std::chrono::steady_clock::now()});
  const bool consent = prompt_consent.value_or(false);
  std::string url = authorization_url(ctx.endpoints, client_id, redirect_uri, state, pkce.code_challenge, consent);
  utils::log_output(fmt::format("[Microsoft OAuth] redirect_uri: {}", redirect_uri));
  // The logged address carries a masked state: with the real one a reader of the log could finish
  // the sign-in in this user's place.
  utils::log_output(fmt::format(
      "[Microsoft OAuth] auth URL: {}",
      authorization_url(ctx.endpoints, client_id, redirect_uri, masked_state(state), pkce.code_challenge, consent)));
  return json::Value(std::move(url));
}

Reply handle_microsoft_oauth_callback(Context& ctx, std::string code, std::string state) {
  // The state ties the callback to the sign-in that was started here. If no flow is obtained for
  // it, the handler stops before anything is sent.
  VL_TRY(const ActiveOAuthFlow flow, take_active_oauth_flow(OAuthProvider::Microsoft, state));
  const std::string expected_redirect = microsoft_redirect_uri(ctx.endpoints);
  // The token request must carry the same redirect address as the authorization request. A flow
  // started under another callback setting is therefore ended here, with advice to restart,
  // instead of being sent on.
  if (flow.redirect_uri != expected_redirect) {
    utils::log_line(fmt::format("Invalid redirect URI detected: {}", flow.redirect_uri));
    return utils::reported(fmt::format("[microsoft-oauth] stored flow redirect_uri mismatch: expected {} got {}",
                                       expected_redirect, flow.redirect_uri),
                           fail_text("Microsoft OAuth redirect_uri mismatch; restart sign-in."));
  }
  VL_TRY(const std::string client_id, microsoft_client_id_from_env());

  const std::string token_url = ctx.endpoints.microsoft_login + std::string(token_path);
  // Checked before the request is built, so the code and the verifier do not go to a refused
  // address.
  VL_TRY_VOID(utils::check_remote_address(token_url));
  // There is no client secret in the form. The code verifier proves that this program began the
  // sign-in, and form values are percent-encoded so that a "&" or "+" in the code stays part of
  // it.
  const http::Request token_request{
      http::Method::post,
      token_url,
      {{"Content-Type", "application/x-www-form-urlencoded"}},
      "client_id=" + percent_encode(client_id) + "&grant_type=authorization_code&code=" + percent_encode(code) +
          "&redirect_uri=" + percent_encode(flow.redirect_uri) + "&code_verifier=" + percent_encode(flow.code_verifier)};
  const auto token_outcome = http::perform(token_request, token_request_limits());
  if (const auto* failure = std::get_if<http::Failure>(&token_outcome)) {
    return fail("Microsoft token request failed: {}", failure->message);
  }
  const auto& token_response = std::get<http::Response>(token_outcome);
  if (!http::is_success(token_response.status)) {
    return utils::reported(fmt::format("[microsoft-oauth] token exchange failed: {}", token_response.body),
                           fail("Microsoft token exchange failed: {}", token_response.body));
  }
  auto tokens = model::read_identity_reply<model::MicrosoftTokenResponse>(token_response.body);
  if (!tokens.ok()) return fail("Failed to parse Microsoft token JSON: {}", tokens.error().text);
  // Access tokens are short-lived, so an account without a refresh token could not be kept
  // connected. It is refused before anything is stored.
  if (!tokens->refresh_token) {
    return fail_text("Microsoft did not return refresh_token (ensure offline_access scope and consent)");
  }
  // Turns the lifetime in the reply into a point in time; a lifetime that does not fit gives no
  // value and fails the sign-in.
  const auto expiry = expiry_after(tokens->expires_in);
  if (!expiry) return fail_text("Failed to parse Microsoft token JSON: expires_in is out of range");

  const std::string me_url = ctx.endpoints.graph + std::string(graph_me_path);
  // Graph has its own base address and receives the access token, so it needs its own check.
  VL_TRY_VOID(utils::check_remote_address(me_url));
  http::Limits me_limits;
  me_limits.max_body_bytes = profile_reply_max_bytes;
  const auto me_outcome =
      http::perform({http::Method::get, me_url, {{"Authorization", "Bearer " + tokens->access_token}}, {}}, me_limits);
  if (const auto* failure = std::get_if<http::Failure>(&me_outcome)) {
    return fail("Graph /me request failed: {}", failure->message);
  }
  const auto& me_response = std::get<http::Response>(me_outcome);
  if (!http::is_success(me_response.status)) return fail("Graph /me failed: {}", me_response.body);
  auto me = model::read_identity_reply<model::GraphMe>(me_response.body);
  if (!me.ok()) return fail("Failed to parse Graph /me: {}", me.error().text);

  // An empty `mail` does not fall back: the account's own answer says it has no address.
  const std::optional<std::string>& chosen = me->mail ? me->mail : me->userPrincipalName;
  // With `mail` absent, userPrincipalName is used. With `mail` present but "", the sign-in fails
  // here even if userPrincipalName holds an address.
  if (!chosen || chosen->empty()) return fail_text("Microsoft account has no mail or userPrincipalName");
  // The granted scopes can be fewer than the requested ones, so the reply's own list is preferred.
  // In OAuth a reply without a scope field means that the request was granted as asked.
  std::vector<std::string> scopes = text::split_words(tokens->scope ? *tokens->scope : std::string(requested_scopes));

  // The first write to storage. A failure in any earlier step leaves the stored accounts as they
  // were.
  VL_TRY_VOID(utils::store_microsoft_tokens(me->id, *chosen, tokens->access_token, *tokens->refresh_token, *expiry,
                                            scopes));
  // Must be read before the next statement moves the scopes into the reply.
  const bool onenote_ready = model::has_notes_read_scope(scopes);
  model::ConnectedAccount account{me->id, *chosen, "microsoft", utils::rfc3339_utc_now(), std::move(scopes),
                                  onenote_ready, false, std::nullopt};
  return json::to_value(account);
}

Reply refresh_microsoft_token(Context& ctx, std::string account_id) {
  // The new token is not returned to the caller; success is answered with an empty value.
  VL_TRY_VOID(refresh_microsoft_access_token(ctx.endpoints, account_id));
  return json::Value();
}

Reply disconnect_microsoft_account(Context&, std::string account_id) {
  // Only the stored row goes; the grant is not revoked at Microsoft.
  VL_TRY_VOID(utils::delete_microsoft_account(account_id));
  return json::Value();
}

}  // namespace vl::commands
