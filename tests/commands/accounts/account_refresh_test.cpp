// Token renewals against a fake backend and a fake identity platform: the exact requests, the
// permanent and temporary failures, rotation, and one renewal at a time per account.
#include "commands/accounts/account_refresh.hpp"

#include <thread>

#include "commands/account_fixture.hpp"
#include "fakes/fake_ollama.hpp"
#include "json/reader.hpp"

namespace {

using namespace std::chrono_literals;
using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using namespace vl::commands;

// Runs the Google and Microsoft token renewals against the fixture's fake server. The usual path
// is to store an account, script the answer for the provider's path, call the renewal, then
// compare the request, the error text and the stored account. Scripting a path again replaces its
// earlier answer, so one test can go through several outcomes. Two further themes are an account
// deleted while its renewal is under way and two renewals of one account at once.
constexpr const char* refresh_path = "/functions/v1/google-oauth-token-refresh";
constexpr const char* token_path = "/common/oauth2/v2.0/token";

// One rejected renewal: the answer, whether it removes the account, and the error it gives.
struct Rejection {
  int status;
  std::string body;
  bool refused;  // the account is then kept and marked as needing reconnection
  std::string error;
};

class GoogleRefresh : public vl::test::AccountsTest {};
class MicrosoftRefresh : public vl::test::AccountsTest {};

// The renewal reads the stored refresh token, posts it as JSON and writes back only the access
// token and its expiry. The answer holds no refresh token, email or scopes, so those must survive
// from the stored account.
TEST_F(GoogleRefresh, SendsTheStoredRefreshTokenAndKeepsIt) {
  // The characters +, / and = would show up changed in the body check if the token were escaped as
  // it is for a form.
  add_google("g-0123456789", "old", "1//r+/=", in_seconds(-10), {"openid", "email"});
  // The two trailing slashes must be dropped before the path is joined; otherwise the recorded
  // target would not equal refresh_path.
  env_.set("SUPABASE_URL", server_.base_url() + "//");
  server_.on("POST", refresh_path, Reply{200, R"({"access_token":"new","expires_in":3600,"extra":true})"});

  // Taken before the call to give a lower bound. The expiry is some moment during the call plus
  // 3600 seconds, so it lies between this time and the time after the call, each plus 3600; the
  // extra second on both sides tolerates rounding in the stored text.
  const auto before = std::chrono::system_clock::now();
  auto refreshed = refresh_google_access_token(endpoints_, "g-0123456789", "session-1");
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().text;

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, refresh_path);
  EXPECT_EQ(seen[0].body, R"({"refresh_token":"1//r+/=","token":"session-1"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("apikey"), "sb_publishable_test");

  auto tokens = vl::utils::get_google_tokens("g-0123456789");
  EXPECT_EQ(tokens->access_token, "new");
  EXPECT_EQ(tokens->refresh_token, "1//r+/=");
  const auto expiry = vl::utils::parse_rfc3339(tokens->expires_at);
  ASSERT_TRUE(expiry);
  EXPECT_GE(*expiry, before + 3599s);
  EXPECT_LE(*expiry, std::chrono::system_clock::now() + 3601s);
  EXPECT_TRUE(tokens->expires_at.ends_with("+00:00"));
  const auto listed = *vl::utils::list_google_accounts();
  EXPECT_EQ(listed[0].email, "g-0123456789@gmail.example");
  EXPECT_EQ(listed[0].scopes, (std::vector<std::string>{"openid", "email"}));

  // Without a session token the member is the empty text; a negative lifetime is stored as it is.
  server_.on("POST", refresh_path, Reply{200, R"({"access_token":"n2","expires_in":-60})"});
  ASSERT_TRUE(refresh_google_access_token(endpoints_, "g-0123456789", std::nullopt).ok());
  EXPECT_EQ(server_.requests().back().body, R"({"refresh_token":"1//r+/=","token":""})");
  EXPECT_LT(*vl::utils::parse_rfc3339(vl::utils::get_google_tokens("g-0123456789")->expires_at),
            std::chrono::system_clock::now());
}

TEST_F(GoogleRefresh, SortsRejectionsIntoPermanentAndTemporary) {
  // The same invalid_grant body is permanent with 400 and temporary with 401, so the status counts
  // as well as the text. The fourth case has invalid_grant only in detail, which a plain search of
  // the body would wrongly take as permanent. The last shows that an empty body leaves the message
  // ending after the colon.
  const Rejection cases[] = {
      {400, "invalid_client", true,
       "Google account needs reconnecting: permanent auth error: invalid_client. Please reconnect this account."},
      {400, R"({"google_error":"invalid_grant"})", true,
       R"(Google account needs reconnecting: permanent auth error: {"google_error":"invalid_grant"}. Please reconnect this account.)"},
      {401, R"({"google_error":"invalid_grant"})", false, R"(temporary refresh error (401): {"google_error":"invalid_grant"})"},
      {400, R"({"google_error":"rate","detail":"invalid_grant"})", false,
       R"(temporary refresh error (400): {"google_error":"rate","detail":"invalid_grant"})"},
      {500, "", false, "temporary refresh error (500): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Writes the same account again each round, so the list stays at one entry and no mark carries
    // over from the case before.
    add_google("g1", "a", "r", in_seconds(-1));
    server_.on("POST", refresh_path, Reply{c.status, c.body});
    testing::internal::CaptureStderr();
    auto refreshed = refresh_google_access_token(endpoints_, "g1", std::nullopt);
    // Capture ends before the first ASSERT, because an early return with it still active would
    // break the next test that captures stderr.
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().text, c.error);
    // A refusal never deletes the account: it is kept, marked with the reason.
    EXPECT_TRUE(has_google("g1"));
    const auto listed = *vl::utils::list_google_accounts();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].reconnect_reason.has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(*listed[0].reconnect_reason, "Google refused to renew access: permanent auth error: " + c.body);
      // A permanent refusal logs two lines, the failure and then the marking, while a temporary
      // one logs a single line with the status and without the body.
      EXPECT_EQ(lines, "[google_auth] refresh failed for account_id=g1: permanent auth error: " + c.body +
                           "\n[google_auth] marking account_id=g1 as needing reconnection: permanent auth error: " +
                           c.body + "\n");
      // Storing the tokens again (a sign-in) clears the mark.
      add_google("g1", "a", "r", in_seconds(3600));
      EXPECT_FALSE(vl::utils::list_google_accounts()->front().reconnect_reason);
    } else {
      EXPECT_EQ(lines, "[google_auth] transient refresh error for account_id=g1 status=" + std::to_string(c.status) + "\n");
    }
  }
}

TEST_F(GoogleRefresh, FailuresThatKeepTheAccount) {
  add_google("g1", "a", "r", in_seconds(-1));
  // An answer without expires_in.
  server_.on("POST", refresh_path, Reply{200, R"({"access_token":"x"})"});
  auto parsed = refresh_google_access_token(endpoints_, "g1", std::nullopt);
  EXPECT_TRUE(parsed.error().text.starts_with("failed to parse refresh response: ")) << parsed.error().text;
  // The message must name the missing member, but the parser's exact wording is left open.
  EXPECT_NE(parsed.error().text.find("expires_in"), std::string::npos);
  // A connection that drops mid-answer, and no server at all.
  server_.on("POST", refresh_path, Reply{.drop = true});
  auto dropped = refresh_google_access_token(endpoints_, "g1", std::nullopt);
  EXPECT_TRUE(dropped.error().text.starts_with("network error during token refresh: ")) << dropped.error().text;
  env_.set("SUPABASE_URL", vl::test::unused_local_url());
  EXPECT_TRUE(refresh_google_access_token(endpoints_, "g1", std::nullopt)
                  .error()
                  .text.starts_with("network error during token refresh: "));
  // None of the failed renewals above may have touched the stored token.
  EXPECT_EQ(vl::utils::get_google_tokens("g1")->access_token, "a");
  // SUPABASE_URL still points at an address with no server, so getting this error and not a
  // network error shows that the account is looked up before anything is sent.
  EXPECT_EQ(refresh_google_access_token(endpoints_, "nobody", std::nullopt).error().text,
            "No tokens found for account: nobody");
}

// The order is SUPABASE_URL, then VITE_SUPABASE_URL, then the hosted_backend endpoint. A value of
// white space counts as unset, and a used value is trimmed.
TEST_F(GoogleRefresh, ResolvesTheBackendAndItsKey) {
  env_.set("SUPABASE_URL", " \t");
  env_.set("VITE_SUPABASE_URL", " https://backend.example ");
  EXPECT_EQ(*resolve_backend_url(endpoints_), "https://backend.example");
  env_.unset("VITE_SUPABASE_URL");
  EXPECT_EQ(*resolve_backend_url(endpoints_), server_.base_url());
  // Changes a copy, because the fixture's endpoints are needed again below.
  auto no_default = endpoints_;
  no_default.hosted_backend = "";
  EXPECT_EQ(resolve_backend_url(no_default).error().text, "SUPABASE_URL not set");
  // A token never goes out in the clear to another machine.
  env_.set("SUPABASE_URL", "http://backend.example");
  EXPECT_EQ(resolve_backend_url(endpoints_).error().text,
            "Refusing the address http://backend.example: only https, or http to 127.0.0.1 or localhost");
  env_.unset("SUPABASE_PUBLISHABLE_KEY");
  // A build may carry its own key, in which case unsetting the variable gives no error to check.
  if (vl::utils::built_in_publishable_key().empty()) {
    EXPECT_EQ(resolve_backend_publishable_key().error().text, "SUPABASE_PUBLISHABLE_KEY not set");
  }
}

TEST_F(GoogleRefresh, AnAccountRemovedMeanwhileIsNotBroughtBack) {
  add_google("g1", "a", "r", in_seconds(-1));
  // The handler runs while the renewal waits for its answer, so the deletion falls between reading
  // the old token and storing the new one. A write that inserts missing accounts would bring g1
  // back.
  server_.on("POST", refresh_path, [](const FakeHttpServer::Recorded&) {
    // EXPECT is needed here, since ASSERT returns without a value and this lambda must return a
    // Reply.
    EXPECT_TRUE(vl::utils::delete_google_account("g1").ok());
    return Reply{200, R"({"access_token":"x","expires_in":3600})"};
  });
  auto refreshed = refresh_google_access_token(endpoints_, "g1", std::nullopt);
  EXPECT_EQ(refreshed.error().text, "Google account disconnected: account not found. Please reconnect this account.");
  EXPECT_FALSE(has_google("g1"));
}

TEST_F(MicrosoftRefresh, SendsTheFormAndTakesARotatedRefreshToken) {
  // The spaces are trimmed and the plus is then encoded, giving c%2Bid in the form body.
  env_.set("MICROSOFT_APPLICATION_CLIENT_ID", " c+id ");
  // Covers the characters a form must escape: / becomes %2F, = becomes %3D and the space becomes
  // %20, not a plus sign.
  add_microsoft("m1", "old", "r/1= x", in_seconds(-1), {"Notes.Read"});
  // The answer names Mail.Read while the account holds Notes.Read; the stored scopes must win.
  server_.on("POST", token_path,
             Reply{200, R"({"token_type":"Bearer","scope":"Mail.Read","access_token":"new","expires_in":3600,"refresh_token":"r2"})"});
  ASSERT_TRUE(refresh_microsoft_access_token(endpoints_, "m1").ok());
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "client_id=c%2Bid&grant_type=refresh_token&refresh_token=r%2F1%3D%20x");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The client is identified by client_id in the body alone.
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  auto tokens = vl::utils::get_microsoft_tokens("m1");
  EXPECT_EQ(tokens->access_token, "new");
  EXPECT_EQ(tokens->refresh_token, "r2");
  EXPECT_EQ(vl::utils::list_microsoft_accounts()->front().scopes, std::vector<std::string>{"Notes.Read"});

  // Without a refresh token in the answer the stored one stays.
  server_.on("POST", token_path, Reply{200, R"({"access_token":"newer","expires_in":60})"});
  ASSERT_TRUE(refresh_microsoft_access_token(endpoints_, "m1").ok());
  EXPECT_EQ(vl::utils::get_microsoft_tokens("m1")->refresh_token, "r2");
  EXPECT_EQ(vl::utils::get_microsoft_tokens("m1")->access_token, "newer");
}

TEST_F(MicrosoftRefresh, SortsRejectionsIntoPermanentAndTemporary) {
  // A 401 is permanent whatever its body says, unlike for Google. A 400 is permanent with
  // invalid_grant but temporary with invalid_request, and a 503 is temporary.
  const Rejection cases[] = {
      {401, "anything", true, "Microsoft refresh failed: anything. Please reconnect this account."},
      {400, R"({"error":"invalid_grant","error_description":"AADSTS70008"})", true,
       R"(Microsoft refresh failed: {"error":"invalid_grant","error_description":"AADSTS70008"}. Please reconnect this account.)"},
      {400, R"({"error":"invalid_request"})", false, R"(temporary Microsoft refresh error (400): {"error":"invalid_request"})"},
      {503, "", false, "temporary Microsoft refresh error (503): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The id has twelve characters so that the log check can see it cut to the first eight,
    // m-012345. The full id must still find the account.
    add_microsoft("m-0123456789", "a", "r", in_seconds(-1));
    server_.on("POST", token_path, Reply{c.status, c.body});
    testing::internal::CaptureStderr();
    auto refreshed = refresh_microsoft_access_token(endpoints_, "m-0123456789");
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().text, c.error);
    EXPECT_TRUE(has_microsoft("m-0123456789"));
    const auto listed = *vl::utils::list_microsoft_accounts();
    ASSERT_EQ(listed.size(), 1u);
    // One comparison covers both outcomes: a reason with status and body after a refusal, no
    // reason after a temporary failure.
    EXPECT_EQ(listed[0].reconnect_reason,
              c.refused ? std::optional<std::string>(fmt::format("Microsoft refused to renew access ({}): {}", c.status, c.body))
                        : std::nullopt);
    const std::string status = std::to_string(c.status);
    EXPECT_EQ(lines, c.refused ? "[microsoft_auth] refresh failed for account_id=m-012345 status=" + status +
                                     " (permanent)\n[microsoft_auth] marking account_id=m-012345 as needing "
                                     "reconnection status=" +
                                     status + "\n"
                               : "[microsoft_auth] transient refresh error for account_id=m-012345 status=" + status +
                                     "\n");
  }
}

TEST_F(MicrosoftRefresh, FailuresThatKeepTheAccount) {
  add_microsoft("m1", "a", "r", in_seconds(-1));
  env_.unset("MICROSOFT_APPLICATION_CLIENT_ID");
  // A missing client id and a blank one give different messages, and both end the renewal before
  // the fake server has an answer scripted.
  EXPECT_EQ(refresh_microsoft_access_token(endpoints_, "m1").error().text, "Missing MICROSOFT_APPLICATION_CLIENT_ID");
  env_.set("MICROSOFT_APPLICATION_CLIENT_ID", "  ");
  EXPECT_EQ(refresh_microsoft_access_token(endpoints_, "m1").error().text, "MICROSOFT_APPLICATION_CLIENT_ID is empty");
  env_.set("MICROSOFT_APPLICATION_CLIENT_ID", "c");
  server_.on("POST", token_path, Reply{200, R"({"access_token":"x"})"});
  // Column 20 is the closing brace: the body is twenty characters long, and the parser can only
  // tell that the member is missing once the object ends.
  EXPECT_EQ(refresh_microsoft_access_token(endpoints_, "m1").error().text,
            "Failed to parse Microsoft refresh response: missing field `expires_in` at line 1 column 20");
  auto ep = endpoints_;
  // This address is taken from the endpoints passed in, so a changed copy is enough to reach an
  // address with no server.
  ep.microsoft_login = vl::test::unused_local_url();
  EXPECT_TRUE(refresh_microsoft_access_token(ep, "m1").error().text.starts_with(
      "network error during Microsoft token refresh: "));
  EXPECT_EQ(vl::utils::get_microsoft_tokens("m1")->access_token, "a");
  EXPECT_EQ(refresh_microsoft_access_token(endpoints_, "nobody").error().text,
            "No Microsoft tokens found for account: nobody");
}

TEST_F(MicrosoftRefresh, AnAccountRemovedMeanwhileIsNotWrittenAgain) {
  add_microsoft("m1", "a", "r", in_seconds(-1));
  // The account disappears after its refresh token was sent. The rotated token r2 must then be
  // dropped, and the error is the one an unknown account gives.
  server_.on("POST", token_path, [](const FakeHttpServer::Recorded&) {
    EXPECT_TRUE(vl::utils::delete_microsoft_account("m1").ok());
    return Reply{200, R"({"access_token":"x","expires_in":3600,"refresh_token":"r2"})"};
  });
  EXPECT_EQ(refresh_microsoft_access_token(endpoints_, "m1").error().text, "No Microsoft tokens found for account: m1");
  EXPECT_FALSE(has_microsoft("m1"));
}

// Renewals of one account must run one after the other, with the second reading the store only
// after the first has written to it. If both sent r1, the later one would be refused with
// invalid_grant and the account marked as needing reconnection.
TEST_F(MicrosoftRefresh, TwoRenewalsAtOnceNeverSpendARotatedToken) {
  add_microsoft("m1", "a", "r1", in_seconds(-1));
  // The identity platform rotates on every use and refuses a refresh token it already replaced.
  std::mutex mutex;
  // The number of the one refresh token accepted now, starting with the stored r1.
  int generation = 1;
  // Captures locals by reference, which holds because both threads are joined before the test
  // returns.
  server_.on("POST", token_path, [&](const FakeHttpServer::Recorded& request) {
    // Sleeps before taking the lock, so the first request stays open long enough for the other
    // thread to start its renewal and unguarded requests could overlap.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    if (request.body.find("refresh_token=r" + std::to_string(generation)) == std::string::npos) {
      return Reply{400, R"({"error":"invalid_grant"})"};
    }
    ++generation;
    // The first renewal sends r1 and gets a2 and r2; the second must send r2 and gets a3 and r3.
    return Reply{200, R"({"access_token":"a)" + std::to_string(generation) + R"(","expires_in":3600,"refresh_token":"r)" +
                          std::to_string(generation) + R"("})"};
  });
  // Each thread writes its own result, and both are read only after the joins, so they need no
  // lock.
  vl::Result<void> first = vl::Ok{};
  vl::Result<void> second = vl::Ok{};
  std::thread a([&] { first = refresh_microsoft_access_token(endpoints_, "m1"); });
  std::thread b([&] { second = refresh_microsoft_access_token(endpoints_, "m1"); });
  a.join();
  b.join();
  EXPECT_TRUE(first.ok()) << first.error().text;
  EXPECT_TRUE(second.ok()) << second.error().text;
  // Ending at r3 proves that two requests succeeded in turn; r2 would mean that only one renewal
  // reached the server.
  EXPECT_EQ(vl::utils::get_microsoft_tokens("m1")->refresh_token, "r3");
}

// Adding a lifetime near either end of the 64-bit range to the current time would overflow the
// clock. The result is then empty, so a wrapped time can't be stored as an expiry.
TEST(TokenExpiry, OutOfRangeLifetimesAreRefused) {
  EXPECT_TRUE(expiry_after(3600).has_value());
  EXPECT_FALSE(expiry_after(std::numeric_limits<std::int64_t>::max()).has_value());
  EXPECT_FALSE(expiry_after(std::numeric_limits<std::int64_t>::min()).has_value());
}

}  // namespace
