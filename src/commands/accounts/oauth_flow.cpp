// The flow registry and its generators.
#include "commands/accounts/oauth_flow.hpp"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "utils/base64.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace vl::commands {
namespace {

// Makes the random values a sign-in starts with and keeps at most one open flow per provider until
// it is completed. A flow built around a verifier and a state goes in through
// register_active_oauth_flow and comes out at most once through take_active_oauth_flow, which
// wants the same state back. The flows are shared between threads and are touched only under the
// registry's mutex. When randomness fails, the process ends instead of an error being returned.
constexpr std::size_t verifier_random_bytes = 32;

// Unpadded URL-safe base64 (RFC 7636 §4.1 and appendix A).
std::string base64url_unpadded(std::string_view bytes) {
  // The encoder may pad: 32 bytes give 44 characters ending in one "=", and 43 remain once it is
  // stripped.
  std::string text = utils::base64_encode(bytes, utils::Base64Alphabet::url_safe);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Without the system's randomness no secure sign-in can be made; carrying on with weaker bytes
// would hand out guessable verifiers and states.
[[noreturn]] void no_randomness() {
  utils::log_error("[oauth] the system's random source cannot be read");
  std::abort();
}

struct Registry {
  std::mutex mutex;
  std::map<OAuthProvider, ActiveOAuthFlow> flows;
};

// The local static is built on the first call, and the language makes that safe when several
// threads arrive together.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::string_view provider_display_name(OAuthProvider provider) {
  switch (provider) {
    case OAuthProvider::Google: return "Google";
    case OAuthProvider::Microsoft: return "Microsoft";
  }
  return "Google";
}

// Hashes the verifier's text, not the random bytes it encodes, because the provider repeats the
// hash over the text it is sent.
std::string pkce_challenge_for(std::string_view code_verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  const int ok = EVP_Digest(code_verifier.data(), code_verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  assert(ok == 1 && length == 32 && "SHA-256 is always available");
  (void)ok;
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

PkcePair generate_pkce_pair() {
  std::array<unsigned char, verifier_random_bytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) no_randomness();
  std::string verifier = base64url_unpadded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::string challenge = pkce_challenge_for(verifier);
  return {std::move(verifier), std::move(challenge)};
}

std::string new_oauth_state() {
  auto state = utils::uuid_v4_text();
  if (!state) no_randomness();
  return *state;
}

std::string masked_state(std::string_view state) {
  constexpr std::size_t shown = 8;
  // A state this short would be shown whole by the prefix, so it is hidden entirely.
  if (state.size() <= shown) return "***";
  return std::string(state.substr(0, shown)) + "...";
}

void register_active_oauth_flow(OAuthProvider provider, ActiveOAuthFlow flow) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto now = std::chrono::steady_clock::now();
  // `flow` is passed as an lvalue and copied, so it is still intact for the exchange below when
  // the provider already has an entry.
  auto [it, inserted] = r.flows.try_emplace(provider, flow);
  if (inserted) return;
  const ActiveOAuthFlow previous = std::exchange(it->second, std::move(flow));
  // created_at comes from the caller and may lie after `now`; the age is then reported as 0 rather
  // than as a negative number.
  const auto age = previous.created_at < now
                       ? std::chrono::duration_cast<std::chrono::seconds>(now - previous.created_at).count()
                       : 0;
  utils::log_warning(fmt::format("[oauth] replacing active flow for provider {} (previous state={} age={}s)",
                                 provider_display_name(provider), masked_state(previous.state), age));
}

Result<ActiveOAuthFlow> take_active_oauth_flow(OAuthProvider provider, std::string_view state,
                                               std::chrono::steady_clock::time_point now) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.flows.find(provider);
  if (it == r.flows.end()) return fail_text(std::string(invalid_oauth_state_text));
  // Age is tested before the state, so an expired flow is removed even by a call with a wrong
  // state. Exactly 600 seconds still passes.
  if (now - it->second.created_at > oauth_flow_lifetime) {
    r.flows.erase(it);
    return fail_text(std::string(invalid_oauth_state_text));
  }
  // Keeping the flow here lets the genuine callback still succeed after a stray one.
  if (it->second.state != state) return fail_text(std::string(invalid_oauth_state_text));
  // Moved out before the erase, which destroys the entry; a second call with the same state then
  // fails.
  ActiveOAuthFlow flow = std::move(it->second);
  r.flows.erase(it);
  return flow;
}

}  // namespace vl::commands
