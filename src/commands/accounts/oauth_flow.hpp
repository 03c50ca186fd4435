// The sign-ins in progress: one OAuth flow per provider between the command that sends the user to
// the provider and the one that completes the sign-in, with its PKCE verifier (RFC 7636, S256) and
// its state. Flows live in memory for 600 seconds of the monotonic clock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::commands {

enum class OAuthProvider { Google, Microsoft };

// "Google" or "Microsoft".
std::string_view provider_display_name(OAuthProvider provider);

struct ActiveOAuthFlow {
  std::string state;  // sent in the authorisation request; compared byte for byte
  std::string code_verifier;
  std::string redirect_uri;  // as put into the authorisation request
  std::chrono::steady_clock::time_point created_at;
};

struct PkcePair {
  std::string code_verifier;   // 43 URL-safe base64 characters of 32 random bytes
  std::string code_challenge;  // URL-safe base64 of the verifier's SHA-256, unpadded
};

// A flow is taken up to this age; one second-fraction later it is gone.
inline constexpr std::chrono::seconds oauth_flow_lifetime{600};
inline constexpr std::string_view invalid_oauth_state_text = "Invalid or expired OAuth state";

PkcePair generate_pkce_pair();
// The S256 challenge of a verifier.
std::string pkce_challenge_for(std::string_view code_verifier);
// A random version-4 UUID, lower case and hyphenated.
std::string new_oauth_state();
// A state as diagnostics show it: its first 8 characters and "...", so a log never carries a
// value that could complete a sign-in.
std::string masked_state(std::string_view state);

// Replaces the provider's flow; a replaced flow is reported on standard error.
void register_active_oauth_flow(OAuthProvider provider, ActiveOAuthFlow flow);
// The provider's flow when `state` matches and it is at most 600 seconds old; it is removed then.
// A wrong state keeps the flow; an expired one is removed. Every failure is
// "Invalid or expired OAuth state".
Result<ActiveOAuthFlow> take_active_oauth_flow(OAuthProvider provider, std::string_view state,
                                               std::chrono::steady_clock::time_point now =
                                                   std::chrono::steady_clock::now());

}  // namespace vl::commands
