// The sign-in flow registry: lifetime on the monotonic clock, state matching, one flow per
// provider, and the PKCE pair of RFC 7636.
#include "commands/accounts/oauth_flow.hpp"

#include <set>

#include <gtest/gtest.h>

namespace {

using namespace vl::commands;
using namespace std::chrono;

// The creation time is a parameter so that a test can place a flow anywhere on the clock without
// sleeping. The verifier carries its tick count, so flows created at different instants have
// different verifiers.
ActiveOAuthFlow flow_at(std::string state, steady_clock::time_point created) {
  return {std::move(state), "verifier-" + std::to_string(created.time_since_epoch().count()), "http://r", created};
}

// Each test starts from an empty registry: a take with a wrong state after the lifetime clears it.
class FlowRegistry : public testing::Test {
 protected:
  void SetUp() override {
    // Each provider has its own slot, so both are cleared. One hour ahead lies beyond the 600
    // second lifetime, and the result is dropped because a take from an empty slot fails too.
    for (auto p : {OAuthProvider::Google, OAuthProvider::Microsoft}) {
      (void)take_active_oauth_flow(p, "", steady_clock::now() + hours(1));
    }
  }
  // GoogleTest builds a new fixture object for each test, so t0 is fixed within one test and the
  // limits can be checked to the nanosecond as offsets from it.
  const steady_clock::time_point t0 = steady_clock::now();
};

TEST(Pkce, Rfc7636AppendixBVector) {
  // The challenge is the SHA-256 of the verifier's characters in base64url, so this fixed pair
  // catches a wrong alphabet, leftover padding or hashing of the decoded bytes.
  EXPECT_EQ(pkce_challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, PairsAreUnpaddedUrlSafeAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const PkcePair pair = generate_pkce_pair();
    for (const std::string* text : {&pair.code_verifier, &pair.code_challenge}) {
      // 32 bytes are 256 bits, which need 43 characters of six bits; a padded text would have 44.
      ASSERT_EQ(text->size(), 43u);
      EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << *text;
    }
    EXPECT_EQ(pair.code_challenge, pkce_challenge_for(pair.code_verifier));
    // The insert reports false for a verifier that was already seen, so a repeat within the 50
    // rounds fails.
    EXPECT_TRUE(seen.insert(pair.code_verifier).second);
  }
}

TEST(OAuthState, IsLowerCaseUuidV4) {
  const std::string state = new_oauth_state();
  ASSERT_EQ(state.size(), 36u);
  // Groups of 8, 4 and 4 digits with their hyphens put the version digit at index 14 and the
  // variant digit at index 19, where the two variant bits allow 8, 9, a or b.
  EXPECT_EQ(state[14], '4');
  EXPECT_NE(std::string("89ab").find(state[19]), std::string::npos);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(new_oauth_state(), state);
  EXPECT_EQ(masked_state(state), state.substr(0, 8) + "...");
}

TEST_F(FlowRegistry, NothingRegisteredFails) {
  auto taken = take_active_oauth_flow(OAuthProvider::Google, "s");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().text, "Invalid or expired OAuth state");
}

TEST_F(FlowRegistry, ValidAtExactly600SecondsAndGoneAfter) {
  register_active_oauth_flow(OAuthProvider::Google, flow_at("s", t0));
  // The limit is inclusive: an age of exactly 600 s still succeeds, and one nanosecond more fails.
  auto at_limit = take_active_oauth_flow(OAuthProvider::Google, "s", t0 + seconds(600));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->state, "s");

  // The successful take above removed the flow, so it has to be registered again.
  register_active_oauth_flow(OAuthProvider::Google, flow_at("s", t0));
  auto late = take_active_oauth_flow(OAuthProvider::Google, "s", t0 + seconds(600) + nanoseconds(1));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text, "Invalid or expired OAuth state");
  // The expired flow was removed, so even a take inside its old lifetime fails now.
  EXPECT_FALSE(take_active_oauth_flow(OAuthProvider::Google, "s", t0).ok());
}

TEST_F(FlowRegistry, WrongStateKeepsTheFlowAndTheRightOneTakesIt) {
  register_active_oauth_flow(OAuthProvider::Microsoft, flow_at("abc-def", t0));
  // Different case, a missing last character, a trailing space and an empty state each fail, so
  // the comparison is exact.
  for (const char* wrong : {"ABC-DEF", "abc-de", "abc-def ", ""}) {
    EXPECT_FALSE(take_active_oauth_flow(OAuthProvider::Microsoft, wrong, t0).ok()) << wrong;
  }
  auto taken = take_active_oauth_flow(OAuthProvider::Microsoft, "abc-def", t0 + seconds(1));
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->redirect_uri, "http://r");
  // A flow can be taken once; the same state at the same instant fails the second time.
  EXPECT_FALSE(take_active_oauth_flow(OAuthProvider::Microsoft, "abc-def", t0 + seconds(1)).ok());
}

TEST_F(FlowRegistry, ANewFlowReplacesTheOldOneWithAWarning) {
  // Created seven seconds back so that the warning has a known age. The state is cut to its first
  // eight characters there, which gives "first-st...".
  register_active_oauth_flow(OAuthProvider::Google, flow_at("first-state-1234", steady_clock::now() - seconds(7)));
  testing::internal::CaptureStderr();
  register_active_oauth_flow(OAuthProvider::Google, flow_at("second-state", steady_clock::now()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARN] [oauth] replacing active flow for provider Google (previous state=first-st... age=7s)\n");
  EXPECT_FALSE(take_active_oauth_flow(OAuthProvider::Google, "first-state-1234").ok());
  EXPECT_TRUE(take_active_oauth_flow(OAuthProvider::Google, "second-state").ok());
}

TEST_F(FlowRegistry, ProvidersAreIndependent) {
  // Both flows use the same state string, so a registry keyed by state alone would lose one of
  // them.
  register_active_oauth_flow(OAuthProvider::Google, flow_at("same", t0));
  register_active_oauth_flow(OAuthProvider::Microsoft, flow_at("same", t0));
  EXPECT_TRUE(take_active_oauth_flow(OAuthProvider::Google, "same", t0).ok());
  EXPECT_TRUE(take_active_oauth_flow(OAuthProvider::Microsoft, "same", t0).ok());
}

}  // namespace
