// The access token every cloud call starts with: when it is renewed (counted on the fake backend),
// what is returned afterwards, and concurrent callers of one account.
#include "commands/accounts/account_refresh.hpp"

#include <chrono>
#include <thread>

#include "commands/account_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using vl::commands::get_fresh_drive_access_token;
using vl::commands::get_fresh_gmail_access_token;
using vl::commands::get_fresh_microsoft_access_token;

constexpr const char* google_refresh_path = "/functions/v1/google-oauth-token-refresh";
constexpr const char* microsoft_token_path = "/common/oauth2/v2.0/token";
constexpr const char* google_renewed = R"({"access_token":"renewed","expires_in":3600})";
// Unlike the Google reply, this one also brings a new refresh token.
constexpr const char* microsoft_renewed = R"({"access_token":"renewed","expires_in":3600,"refresh_token":"r2"})";

// Both renewal addresses answer with success unless a test calls on() again for the same path,
// which replaces the reply set here.
class TokenFreshness : public vl::test::AccountsTest {
 protected:
  void SetUp() override {
    // The server comes from the base fixture, so its set-up runs before replies are added to it.
    AccountsTest::SetUp();
    server_.on("POST", google_refresh_path, Reply{200, google_renewed});
    server_.on("POST", microsoft_token_path, Reply{200, microsoft_renewed});
  }
  // The server's record grows over the whole test, so the table tests compare the count before and
  // after a call instead of reading it as an absolute number.
  std::size_t google_renewals() const { return server_.requests_to(google_refresh_path).size(); }
  std::size_t microsoft_renewals() const { return server_.requests_to(microsoft_token_path).size(); }
};

TEST_F(TokenFreshness, GoogleRenewsWithinSixtySecondsOfExpiry) {
  struct Case {
    long long expires_in;
    bool renewed;
  };
  // A Google token is renewed when 60 seconds or fewer remain: 61 keeps the stored token, 60
  // already renews. The 61 row leaves one second for the test itself to reach the check.
  const Case cases[] = {{61, false}, {60, true}, {59, true}, {0, true}, {-3600, true}, {3600, false}};
  for (const auto& c : cases) {
    // Gmail and Drive callers go through the same rule, so each case runs against both functions.
    for (auto* fresh : {&get_fresh_gmail_access_token, &get_fresh_drive_access_token}) {
      SCOPED_TRACE(c.expires_in);
      // The row is written anew on each pass, because a renewal in the pass before has replaced
      // the token and its expiry.
      add_google("g1", "stored", "r", in_seconds(c.expires_in));
      const std::size_t before = google_renewals();
      auto token = (*fresh)(endpoints_, "g1");
      ASSERT_TRUE(token.ok()) << token.error().text;
      EXPECT_EQ(*token, c.renewed ? "renewed" : "stored");
      EXPECT_EQ(google_renewals() - before, c.renewed ? 1u : 0u);
    }
  }
}

TEST_F(TokenFreshness, MicrosoftRenewsOnceExpiredOrUnreadable) {
  struct Case {
    std::string expires_at;
    bool renewed;
  };
  // Microsoft has no margin: two seconds left still return the stored token, zero renews. An empty
  // or unreadable expiry counts as expired here, while the Google side reports an unreadable one
  // as an error.
  const Case cases[] = {
      {in_seconds(2), false}, {in_seconds(0), true}, {in_seconds(-60), true}, {"", true}, {"tomorrow", true},
      // A far expiry written with an offset.
      {"2200-01-01T12:00:00+02:00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_at);
    add_microsoft("m1", "stored", "r", c.expires_at);
    const std::size_t before = microsoft_renewals();
    auto token = get_fresh_microsoft_access_token(endpoints_, "m1");
    ASSERT_TRUE(token.ok()) << token.error().text;
    EXPECT_EQ(*token, c.renewed ? "renewed" : "stored");
    EXPECT_EQ(microsoft_renewals() - before, c.renewed ? 1u : 0u);
  }
}

TEST_F(TokenFreshness, ExpiryOffsetsAreInstants) {
  // 40 s ahead in UTC, written at -05:00: inside the Google margin, still valid for Microsoft.
  const auto at = std::chrono::system_clock::now() + 40s - 5h;
  // This prints the clock digits of a time five hours back. At 12:00:00 UTC the digits are
  // 07:00:40, and with the suffix -05:00 they mean 12:00:40 UTC. Code that ignored the offset
  // would see a time long past and renew the Microsoft token too.
  const std::string utc = vl::utils::rfc3339_utc(at);
  // The next line cuts six characters from the end, which is right only for a numeric offset and
  // not for a "Z".
  ASSERT_TRUE(utc.ends_with("+00:00"));
  const std::string minus_five = utc.substr(0, utc.size() - 6) + "-05:00";
  add_google("g1", "stored", "r", minus_five);
  add_microsoft("m1", "stored", "r", minus_five);
  EXPECT_EQ(*get_fresh_gmail_access_token(endpoints_, "g1"), "renewed");
  EXPECT_EQ(*get_fresh_microsoft_access_token(endpoints_, "m1"), "stored");
}

TEST_F(TokenFreshness, FailuresPassUnchanged) {
  // An unreadable Google expiry fails without any request.
  add_google("g1", "stored", "r", "soon");
  EXPECT_EQ(get_fresh_gmail_access_token(endpoints_, "g1").error().text,
            "Failed to parse expiry: input is not an RFC 3339 date-time");
  // The count covers the whole test so far, so zero proves that the bad expiry was found before
  // anything was sent. The same holds after the two unknown accounts below.
  EXPECT_EQ(server_.request_count(), 0u);
  // Accounts without a row.
  EXPECT_EQ(get_fresh_drive_access_token(endpoints_, "nobody").error().text, "No tokens found for account: nobody");
  EXPECT_EQ(get_fresh_microsoft_access_token(endpoints_, "nobody").error().text,
            "No Microsoft tokens found for account: nobody");
  EXPECT_EQ(server_.request_count(), 0u);
  // A refused renewal: its own text, and the old token is not handed out.
  add_microsoft("m1", "stored", "r", in_seconds(-1));
  // This replaces the success reply from SetUp for the rest of the test.
  server_.on("POST", microsoft_token_path, Reply{503, "busy"});
  EXPECT_EQ(get_fresh_microsoft_access_token(endpoints_, "m1").error().text,
            "temporary Microsoft refresh error (503): busy");
  add_google("g2", "stored", "r", in_seconds(-1));
  // A 400 with invalid_grant is treated as permanent, unlike the 503 above, which is reported as
  // temporary.
  server_.on("POST", google_refresh_path, Reply{400, R"({"google_error":"invalid_grant"})"});
  EXPECT_EQ(get_fresh_gmail_access_token(endpoints_, "g2").error().text,
            R"(Google account needs reconnecting: permanent auth error: {"google_error":"invalid_grant"}. )"
            "Please reconnect this account.");
  // The permanent error keeps the account's row and marks it with a reason to reconnect. The check
  // on back() expects g2 to be listed last, after g1.
  EXPECT_TRUE(has_google("g2"));
  EXPECT_TRUE(vl::utils::list_google_accounts()->back().reconnect_reason);
}

TEST_F(TokenFreshness, ARowRemovedDuringTheRenewalIsAnError) {
  add_microsoft("m1", "stored", "r", in_seconds(-1));
  // The handler runs while the caller waits for its reply, so the row disappears after it was read
  // and before the new token can be stored. The renewal itself succeeds, yet the caller gets the
  // error and not the token.
  server_.on("POST", microsoft_token_path, [](const FakeHttpServer::Recorded&) {
    (void)vl::utils::delete_microsoft_account("m1");
    return Reply{200, microsoft_renewed};
  });
  EXPECT_EQ(get_fresh_microsoft_access_token(endpoints_, "m1").error().text,
            "No Microsoft tokens found for account: m1");
}

TEST_F(TokenFreshness, ConcurrentCallersShareOneRenewal) {
  // Ten seconds lie inside the Google margin, while Microsoft needs a token that has really
  // expired.
  add_google("g1", "stored", "r", in_seconds(10));
  add_microsoft("m1", "stored", "r", in_seconds(-1));
  // The delay keeps the first renewal under way while the other threads arrive.
  server_.on("POST", google_refresh_path, Reply{.status = 200, .body = google_renewed, .delay = 30ms});
  server_.on("POST", microsoft_token_path, Reply{.status = 200, .body = microsoft_renewed, .delay = 30ms});
  constexpr int callers = 4;
  std::vector<std::thread> threads;
  // Each slot starts as a failure, so a thread that never stored its answer shows up as "not run".
  // A thread writes only its own element, so the vectors need no lock.
  std::vector<vl::Result<std::string>> google(callers, vl::fail_text("not run"));
  std::vector<vl::Result<std::string>> microsoft(callers, vl::fail_text("not run"));
  for (int k = 0; k < callers; ++k) {
    // The index is captured by value because the loop changes it; the rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, k] { google[k] = get_fresh_gmail_access_token(endpoints_, "g1"); });
    threads.emplace_back([&, k] { microsoft[k] = get_fresh_microsoft_access_token(endpoints_, "m1"); });
  }
  for (auto& t : threads) t.join();
  for (int k = 0; k < callers; ++k) {
    EXPECT_EQ(google[k].ok() ? *google[k] : google[k].error().text, "renewed");
    EXPECT_EQ(microsoft[k].ok() ? *microsoft[k] : microsoft[k].error().text, "renewed");
  }
  // Four callers and one request: the others use the token the first one obtained, whether they
  // came during the renewal or after it.
  EXPECT_EQ(google_renewals(), 1u);
  EXPECT_EQ(microsoft_renewals(), 1u);
}

}  // namespace
