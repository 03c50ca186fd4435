// The account panel's commands: the listing with its renewals and removals, and the disconnects.
#include "commands/accounts/google_auth.hpp"
#include "commands/accounts/microsoft_auth.hpp"

#include "commands/account_fixture.hpp"
#include "utils/database.hpp"
#include "json/writer.hpp"

namespace {

using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using namespace vl::commands;

// The tests seed accounts through the inherited add_ helpers, script provider replies on server_,
// run a command with ctx_, and then compare the JSON, the captured stderr and the rows left in the
// store.
class ConnectedAccounts : public vl::test::AccountsTest {
 protected:
  // A failed command logs its error text and gives back an empty string, so the caller's own
  // comparison fails as well and no value is read from an error. The text after EXPECT_TRUE is
  // evaluated only when the check fails.
  std::string listing(std::optional<std::string> session = std::nullopt) {
    auto reply = get_connected_accounts(ctx_, std::move(session));
    EXPECT_TRUE(reply.ok()) << reply.error().text;
    return reply.ok() ? vl::json::write_compact(*reply) : std::string();
  }
  // Connection times are set when a row is stored, so expected JSON has to read them back from the
  // table. An id that is not listed gives an empty string.
  std::string created_at(bool google, const std::string& id) {
    auto rows = google ? vl::utils::list_google_accounts() : vl::utils::list_microsoft_accounts();
    for (const auto& row : *rows) {
      if (row.account_id == id) return row.created_at;
    }
    return {};
  }
  // A row whose tokens no key opens.
  void add_sealed_elsewhere(const std::string& table, const std::string& id) {
    // The row goes straight into the database file because the add_ helpers store tokens that can
    // be opened again.
    auto db = vl::db::Connection::open(app_dir() / "accounts.db", vl::db::OpenMode::read_write);
    ASSERT_TRUE(db.ok());
    // The text must get as far as the authentication check: the test for undecryptable accounts
    // expects the tag mismatch message, and a value refused earlier would give another one.
    const std::string foreign = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    // A bound parameter cannot stand for a table name, hence the concatenation. No columns are
    // named, so both tables must keep the same column count and order. Parameter ?2 fills both
    // token columns.
    ASSERT_TRUE(db->execute("INSERT INTO " + table + " VALUES (?1, 'x@example.com', ?2, ?2, 'e', '[]', 'c', NULL)",
                            {id, foreign})
                    .ok());
  }
};

TEST_F(ConnectedAccounts, NoAccounts) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(listing(), "[]");
  // The count line is written even when there is nothing to return.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[google_auth] returning 0 google accounts to JS\n");
}

TEST_F(ConnectedAccounts, CurrentAccountsAreListedGoogleFirst) {
  // The Microsoft account is stored first, so the Google-first order in the result cannot come
  // from the order of insertion.
  add_microsoft("m1", "a", "r", in_seconds(3600), {"openid", "Notes.Read"});
  // One second ahead still counts as current. The zero request count at the end shows that the
  // listing does not renew early.
  add_google("g1", "a", "r", in_seconds(1), {"openid", "email"});
  testing::internal::CaptureStderr();
  const std::string json = listing();
  // The count covers both providers despite its wording: one Google row and one Microsoft row give
  // 2.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[google_auth] returning 2 google accounts to JS\n");
  // The whole text is compared, so field order is part of the contract. Only the Microsoft entry
  // carries microsoft_onenote_ready, true here with Notes.Read, and reconnect_reason is left out
  // while no reconnection is needed.
  EXPECT_EQ(json, R"([{"account_id":"g1","email":"g1@gmail.example","provider":"google","connected_at":")" +
                      created_at(true, "g1") +
                      R"(","scopes":["openid","email"],"needs_reconnect":false},{"account_id":"m1",)"
                      R"("email":"m1@outlook.example","provider":"microsoft","connected_at":")" +
                      created_at(false, "m1") +
                      R"(","scopes":["openid","Notes.Read"],"microsoft_onenote_ready":true,"needs_reconnect":false}])");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ConnectedAccounts, ExpiredAccountsAreRenewedFirst) {
  add_google("g-past", "a", "r", in_seconds(-5));
  // An expiry that cannot be parsed is treated as expired, so this account is renewed like g-past
  // and accounts for the second Google request counted below.
  add_google("g-bad", "a", "r", "not a time");
  add_microsoft("m1", "a", "r", in_seconds(-5), {"Mail.Read"});
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{200, R"({"access_token":"g","expires_in":3600})"});
  server_.on("POST", "/common/oauth2/v2.0/token", Reply{200, R"({"access_token":"m","expires_in":3600})"});
  const std::string json = listing("session-9");
  EXPECT_NE(json.find(R"("account_id":"g-past")"), std::string::npos);
  EXPECT_NE(json.find(R"("account_id":"g-bad")"), std::string::npos);
  EXPECT_NE(json.find(R"("scopes":["Mail.Read"],"microsoft_onenote_ready":false)"), std::string::npos);
  // A fatal check, because the next line indexes into the recorded requests.
  ASSERT_EQ(server_.requests_to("/functions/v1/google-oauth-token-refresh").size(), 2u);
  // Google accounts are handled before Microsoft ones, so the first request is a Google renewal.
  // The session given to the command travels in its "token" field.
  EXPECT_EQ(server_.requests()[0].body, R"({"refresh_token":"r","token":"session-9"})");
  // The renewed token must reach the store and not just serve this one listing.
  EXPECT_EQ(vl::utils::get_microsoft_tokens("m1")->access_token, "m");
}

TEST_F(ConnectedAccounts, TemporaryRenewalFailuresKeepTheAccountListed) {
  add_google("g1", "a", "r", in_seconds(-5));
  add_microsoft("m1", "a", "r", in_seconds(-5));
  // Both rounds use the same rows. That works because a temporary failure sets no mark, so the
  // second round asks the providers again, and the newly scripted reply replaces the one for 500.
  for (const int status : {500, 503}) {
    SCOPED_TRACE(status);
    server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{status, "later"});
    server_.on("POST", "/common/oauth2/v2.0/token", Reply{status, "later"});
    testing::internal::CaptureStderr();
    const std::string json = listing();
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(json, R"([{"account_id":"g1","email":"g1@gmail.example","provider":"google","connected_at":")" +
                        created_at(true, "g1") + R"(","scopes":["openid"],"needs_reconnect":false},{"account_id":"m1",)"
                        R"("email":"m1@outlook.example","provider":"microsoft","connected_at":")" +
                        created_at(false, "m1") +
                        R"(","scopes":["Mail.Read"],"microsoft_onenote_ready":false,"needs_reconnect":false}])");
    // Status and reply body both end up in the log line; the first round gives "temporary refresh
    // error (500): later".
    EXPECT_NE(lines.find("[google_auth] account g1 not renewed: temporary refresh error (" + std::to_string(status) +
                         "): later\n"),
              std::string::npos);
  }
  // The old token survives both failed rounds.
  EXPECT_EQ(vl::utils::get_google_tokens("g1")->access_token, "a");
}

TEST_F(ConnectedAccounts, RefusedRenewalsMarkTheAccountInsteadOfRemovingIt) {
  add_google("g1", "a", "r", in_seconds(-5));
  add_microsoft("m1", "a", "r", in_seconds(-5));
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{400, R"({"google_error":"invalid_grant"})"});
  server_.on("POST", "/common/oauth2/v2.0/token", Reply{400, "invalid_grant"});
  // The reason repeats the provider's reply body, so a JSON body appears with escaped quotes
  // inside the outer JSON. In a raw string the backslashes stand for themselves.
  const std::string expected =
      R"([{"account_id":"g1","email":"g1@gmail.example","provider":"google","connected_at":")" + created_at(true, "g1") +
      R"(","scopes":["openid"],"needs_reconnect":true,"reconnect_reason":"Google refused to renew access: permanent auth error: )"
      R"({\"google_error\":\"invalid_grant\"}"},{"account_id":"m1","email":"m1@outlook.example","provider":"microsoft",)"
      R"("connected_at":")" +
      created_at(false, "m1") +
      R"(","scopes":["Mail.Read"],"microsoft_onenote_ready":false,"needs_reconnect":true,)"
      R"("reconnect_reason":"Microsoft refused to renew access (400): invalid_grant"}])";
  EXPECT_EQ(listing(), expected);
  // A marked account is not sent to the provider again until it is signed in anew.
  EXPECT_EQ(listing(), expected);
  // The first listing sends one request per provider; the second adds none, as the mark is kept in
  // the store between calls.
  EXPECT_EQ(server_.request_count(), 2u);
  add_google("g1", "a2", "r2", in_seconds(3600));
  // The connection time is read again because the sign-in above replaced the row that the earlier
  // expected text was built from.
  EXPECT_NE(listing().find(R"("account_id":"g1","email":"g1@gmail.example","provider":"google","connected_at":")" +
                           created_at(true, "g1") + R"(","scopes":["openid"],"needs_reconnect":false})"),
            std::string::npos);
}

TEST_F(ConnectedAccounts, UndecryptableAccountsAreMarkedNotRemoved) {
  // A readable account beside the broken ones shows that one bad row does not spoil the others.
  add_google("g-keep", "a", "r", in_seconds(3600));
  add_sealed_elsewhere("google_accounts", "g-0123456789");
  add_sealed_elsewhere("microsoft_accounts", "m-0123456789");
  testing::internal::CaptureStderr();
  const std::string json = listing();
  const std::string lines = testing::internal::GetCapturedStderr();
  const std::string reason =
      "The stored sign-in cannot be read on this computer (Decryption failed: the authentication tag does not match)";
  EXPECT_NE(json.find(R"("account_id":"g-keep","email":"g-keep@gmail.example","provider":"google")"), std::string::npos);
  // The "c" and the empty scopes are the literals from add_sealed_elsewhere, so an account with
  // unreadable tokens is still listed with its other stored fields.
  EXPECT_NE(json.find(R"("account_id":"g-0123456789","email":"x@example.com","provider":"google","connected_at":"c",)"
                      R"("scopes":[],"needs_reconnect":true,"reconnect_reason":")" + reason + "\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("account_id":"m-0123456789","email":"x@example.com","provider":"microsoft")"), std::string::npos);
  EXPECT_EQ(vl::utils::list_google_accounts()->size(), 2u);
  // The mark is read from the store here, which shows that it was saved and not merely added to
  // the reply.
  EXPECT_EQ(vl::utils::list_microsoft_accounts()->front().reconnect_reason, reason);
  // The decrypt lines shorten the id to eight characters, g-0123456789 becoming g-012345, while
  // the [oauth] lines print it in full.
  EXPECT_NE(lines.find("[google_auth] decrypt failed for account_id=g-012345: Decryption failed: "), std::string::npos);
  EXPECT_NE(lines.find("[oauth] account g-0123456789 token retrieval failed; marked as needing reconnection: "
                       "Decryption failed: "),
            std::string::npos);
  EXPECT_NE(lines.find("[microsoft_auth] decrypt failed for account_id=m-012345: Decryption failed: "), std::string::npos);
  EXPECT_NE(lines.find("[oauth] Microsoft account m-0123456789 token retrieval failed; marked as needing reconnection: "),
            std::string::npos);
  EXPECT_EQ(lines.find("delete_tokens"), std::string::npos);
  // Signing in again replaces the row and clears the mark.
  add_google("g-0123456789", "a", "r", in_seconds(3600));
  EXPECT_FALSE(vl::utils::list_google_accounts()->back().reconnect_reason);
}

TEST_F(ConnectedAccounts, AnUnreadableKeyIsSetAsideAndRemovesNothing) {
  add_google("g1", "a", "r", in_seconds(3600));
  // A directory under the key's name makes reading the key fail. The file has to go first, since a
  // directory cannot be created over it.
  std::filesystem::remove(app_dir() / "accounts.key");
  std::filesystem::create_directory(app_dir() / "accounts.key");
  testing::internal::CaptureStderr();
  const std::string json = listing();
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(json.find(R"("account_id":"g1")"), std::string::npos);
  EXPECT_NE(json.find(R"("needs_reconnect":true)"), std::string::npos);
  EXPECT_NE(lines.find("[secure_storage] the token key could not be read ("), std::string::npos);
  // The listing itself has moved the directory aside and written a fresh key file in its place.
  EXPECT_TRUE(std::filesystem::is_regular_file(app_dir() / "accounts.key"));
  EXPECT_EQ(std::filesystem::file_size(app_dir() / "accounts.key"), 32u);
  // The row stays although the new key cannot open its tokens; only a new sign-in makes the
  // account usable again.
  EXPECT_EQ(vl::utils::list_google_accounts()->size(), 1u);
  // A new sign-in works at once with the new key.
  add_google("g2", "a", "r", in_seconds(3600));
  EXPECT_EQ(vl::utils::get_google_tokens("g2")->access_token, "a");
}

TEST_F(ConnectedAccounts, AFailedTableListingFailsTheCommand) {
  auto db = vl::db::Connection::open(app_dir() / "accounts.db", vl::db::OpenMode::read_write);
  // A blob in the id column makes the row itself unreadable. Unlike tokens that cannot be
  // decrypted, which only mark their account, this fails the whole command.
  ASSERT_TRUE(db->execute("INSERT INTO microsoft_accounts VALUES (X'00', 'e', 'a', 'r', 'x', '[]', 'c', NULL)").ok());
  auto reply = get_connected_accounts(ctx_, std::nullopt);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().text.starts_with("Failed to read Microsoft account: ")) << reply.error().text;
}

TEST_F(ConnectedAccounts, DisconnectRemovesOnlyTheRow) {
  add_google("g-0123456789", "a", "r", in_seconds(3600));
  add_microsoft("m1", "a", "r", in_seconds(3600));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(disconnect_google_account(ctx_, "g-0123456789")->is_null());
  // An id that matches no row is answered with null too, so disconnecting twice is not an error.
  EXPECT_TRUE(disconnect_google_account(ctx_, "nobody")->is_null());
  EXPECT_TRUE(disconnect_microsoft_account(ctx_, "m1")->is_null());
  EXPECT_TRUE(disconnect_microsoft_account(ctx_, "m1")->is_null());
  // Each Google call logs its line, even for an id without a row, again with the id cut to eight
  // characters. The Microsoft calls write nothing to stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[google_auth] delete_tokens account_id=g-012345 trigger=user_disconnect http_status=n/a google_error_body=(none)\n"
            "[google_auth] delete_tokens account_id=nobody trigger=user_disconnect http_status=n/a google_error_body=(none)\n");
  EXPECT_FALSE(has_google("g-0123456789"));
  EXPECT_FALSE(has_microsoft("m1"));
  // Disconnecting is purely local: no request goes out to a provider.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ConnectedAccounts, RefreshCommandsAnswerNullOrTheText) {
  // Both tokens are good for another hour. The Microsoft error below can only come from the
  // scripted 500, so that command asks the provider without waiting for expiry.
  add_google("g1", "a", "r", in_seconds(3600));
  add_microsoft("m1", "a", "r", in_seconds(3600));
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{200, R"({"access_token":"g","expires_in":3600})"});
  server_.on("POST", "/common/oauth2/v2.0/token", Reply{500, "down"});
  EXPECT_TRUE(refresh_google_token(ctx_, "g1", std::nullopt)->is_null());
  EXPECT_EQ(refresh_microsoft_token(ctx_, "m1").error().text, "temporary Microsoft refresh error (500): down");
}

}  // namespace
