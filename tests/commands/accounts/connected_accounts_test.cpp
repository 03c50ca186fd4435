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

class ConnectedAccounts : public vl::test::AccountsTest {
 protected:
  std::string listing(std::optional<std::string> session = std::nullopt) {
    auto reply = get_connected_accounts(ctx_, std::move(session));
    EXPECT_TRUE(reply.ok()) << reply.error().text;
    return reply.ok() ? vl::json::write_compact(*reply) : std::string();
  }
  std::string created_at(bool google, const std::string& id) {
    auto rows = google ? vl::utils::list_google_accounts() : vl::utils::list_microsoft_accounts();
    for (const auto& row : *rows) {
      if (row.account_id == id) return row.created_at;
    }
    return {};
  }
  // A row whose tokens no key opens.
  void add_sealed_elsewhere(const std::string& table, const std::string& id) {
    auto db = vl::db::Connection::open(app_dir() / "accounts.db", vl::db::OpenMode::read_write);
    ASSERT_TRUE(db.ok());
    const std::string foreign = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    ASSERT_TRUE(db->execute("INSERT INTO " + table + " VALUES (?1, 'x@example.com', ?2, ?2, 'e', '[]', 'c', NULL)",
                            {id, foreign})
                    .ok());
  }
};

TEST_F(ConnectedAccounts, NoAccounts) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(listing(), "[]");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[google_auth] returning 0 google accounts to JS\n");
}

TEST_F(ConnectedAccounts, CurrentAccountsAreListedGoogleFirst) {
  add_microsoft("m1", "a", "r", in_seconds(3600), {"openid", "Notes.Read"});
  add_google("g1", "a", "r", in_seconds(1), {"openid", "email"});
  testing::internal::CaptureStderr();
  const std::string json = listing();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[google_auth] returning 2 google accounts to JS\n");
  EXPECT_EQ(json, R"([{"account_id":"g1","email":"g1@gmail.example","provider":"google","connected_at":")" +
                      created_at(true, "g1") +
                      R"(","scopes":["openid","email"]},{"account_id":"m1","email":"m1@outlook.example",)"
                      R"("provider":"microsoft","connected_at":")" +
                      created_at(false, "m1") + R"(","scopes":["openid","Notes.Read"],"microsoft_onenote_ready":true}])");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ConnectedAccounts, ExpiredAccountsAreRenewedFirst) {
  add_google("g-past", "a", "r", in_seconds(-5));
  add_google("g-bad", "a", "r", "not a time");
  add_microsoft("m1", "a", "r", in_seconds(-5), {"Mail.Read"});
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{200, R"({"access_token":"g","expires_in":3600})"});
  server_.on("POST", "/common/oauth2/v2.0/token", Reply{200, R"({"access_token":"m","expires_in":3600})"});
  const std::string json = listing("session-9");
  EXPECT_NE(json.find(R"("account_id":"g-past")"), std::string::npos);
  EXPECT_NE(json.find(R"("account_id":"g-bad")"), std::string::npos);
  EXPECT_NE(json.find(R"("scopes":["Mail.Read"],"microsoft_onenote_ready":false)"), std::string::npos);
  ASSERT_EQ(server_.requests_to("/functions/v1/google-oauth-token-refresh").size(), 2u);
  EXPECT_EQ(server_.requests()[0].body, R"({"refresh_token":"r","token":"session-9"})");
  EXPECT_EQ(vl::utils::get_microsoft_tokens("m1")->access_token, "m");
}

TEST_F(ConnectedAccounts, FailedRenewalsLeaveTheAccountOutButStored) {
  add_google("g1", "a", "r", in_seconds(-5));
  add_microsoft("m1", "a", "r", in_seconds(-5));
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{503, "later"});
  server_.on("POST", "/common/oauth2/v2.0/token", Reply{503, "later"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(listing(), "[]");
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("[google_auth] account g1 skipped after refresh failure: temporary refresh error (503): later\n"),
            std::string::npos);
  EXPECT_TRUE(has_google("g1"));
  EXPECT_TRUE(has_microsoft("m1"));
  // Once the backend answers again the account is back.
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{200, R"({"access_token":"g","expires_in":3600})"});
  EXPECT_NE(listing().find(R"("account_id":"g1")"), std::string::npos);
}

TEST_F(ConnectedAccounts, UndecryptableAccountsAreRemoved) {
  add_google("g-keep", "a", "r", in_seconds(3600));
  add_sealed_elsewhere("google_accounts", "g-0123456789");
  add_sealed_elsewhere("microsoft_accounts", "m-0123456789");
  testing::internal::CaptureStderr();
  const std::string json = listing();
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(json.find("g-keep"), std::string::npos);
  EXPECT_FALSE(has_google("g-0123456789"));
  EXPECT_TRUE(vl::utils::list_microsoft_accounts()->empty());
  EXPECT_NE(lines.find("[google_auth] decrypt failed for account_id=g-012345: Decryption failed: "), std::string::npos);
  EXPECT_NE(lines.find("[oauth] account g-0123456789 token retrieval failed; disconnecting: Decryption failed: "),
            std::string::npos);
  EXPECT_NE(lines.find("[google_auth] delete_tokens account_id=g-012345 trigger=retrieve_tokens_failed http_status=n/a "
                       "google_error_body=Decryption failed: "),
            std::string::npos);
  EXPECT_NE(lines.find("[microsoft_auth] decrypt failed for account_id=m-012345: Decryption failed: "), std::string::npos);
  EXPECT_NE(lines.find("[oauth] Microsoft account m-0123456789 token retrieval failed; removing: "), std::string::npos);
  EXPECT_EQ(lines.find("delete_tokens account_id=m-"), std::string::npos);
}

TEST_F(ConnectedAccounts, AnUnusableKeyRemovesNothing) {
  add_google("g1", "a", "r", in_seconds(3600));
  std::filesystem::remove(app_dir() / "accounts.key");
  std::filesystem::create_directory(app_dir() / "accounts.key");
  EXPECT_EQ(listing(), "[]");
  std::filesystem::remove(app_dir() / "accounts.key");
  EXPECT_EQ(vl::utils::list_google_accounts()->size(), 1u);
}

TEST_F(ConnectedAccounts, AFailedTableListingFailsTheCommand) {
  auto db = vl::db::Connection::open(app_dir() / "accounts.db", vl::db::OpenMode::read_write);
  ASSERT_TRUE(db->execute("DROP TABLE microsoft_accounts").ok());
  EXPECT_EQ(get_connected_accounts(ctx_, std::nullopt).error().text,
            "Failed to prepare statement: no such table: microsoft_accounts");
}

TEST_F(ConnectedAccounts, DisconnectRemovesOnlyTheRow) {
  add_google("g-0123456789", "a", "r", in_seconds(3600));
  add_microsoft("m1", "a", "r", in_seconds(3600));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(disconnect_google_account(ctx_, "g-0123456789")->is_null());
  EXPECT_TRUE(disconnect_google_account(ctx_, "nobody")->is_null());
  EXPECT_TRUE(disconnect_microsoft_account(ctx_, "m1")->is_null());
  EXPECT_TRUE(disconnect_microsoft_account(ctx_, "m1")->is_null());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[google_auth] delete_tokens account_id=g-012345 trigger=user_disconnect http_status=n/a google_error_body=(none)\n"
            "[google_auth] delete_tokens account_id=nobody trigger=user_disconnect http_status=n/a google_error_body=(none)\n");
  EXPECT_FALSE(has_google("g-0123456789"));
  EXPECT_FALSE(has_microsoft("m1"));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ConnectedAccounts, RefreshCommandsAnswerNullOrTheText) {
  add_google("g1", "a", "r", in_seconds(3600));
  add_microsoft("m1", "a", "r", in_seconds(3600));
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{200, R"({"access_token":"g","expires_in":3600})"});
  server_.on("POST", "/common/oauth2/v2.0/token", Reply{500, "down"});
  EXPECT_TRUE(refresh_google_token(ctx_, "g1", std::nullopt)->is_null());
  EXPECT_EQ(refresh_microsoft_token(ctx_, "m1").error().text, "temporary Microsoft refresh error (500): down");
}

}  // namespace
