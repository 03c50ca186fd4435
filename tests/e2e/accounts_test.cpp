// The account commands through varnelith-invoke, with the remote services pointed at a fake peer:
// accounts written by the test, listed (an expired one renewed on the way), renewed, disconnected.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "account_store_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_files.hpp"
#include "utils/secure_storage.hpp"
#include "utils/time.hpp"

namespace {

namespace fs = std::filesystem;
using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;

// Commands run in child processes, while the test writes and reads the same account store directly
// through vl::utils. That is how a token renewed by a child can be checked here afterwards, and
// why child_env must hand over the fixture's own directories.
class InvokeAccounts : public vl::test::InvokeAccountStoreTest {
 protected:
  std::map<std::string, std::string> child_env() const {
    // Both endpoint entries name the one fake server, so the two services are told apart by
    // request path alone.
    return {{"APPDATA", app_data_.string()},
            {"HOME", root_.path().string()},
            {"SUPABASE_PUBLISHABLE_KEY", "sb_publishable_e2e"},
            {"MICROSOFT_APPLICATION_CLIENT_ID", "client-e2e"},
            {"VARNELITH_TEST_ENDPOINTS", R"({"hosted_backend":")" + server_.base_url() + R"(","microsoft_login":")" +
                                             server_.base_url() + R"("})"}};
  }
  // The reply line of one command.
  vl::json::Value invoke(const std::string& name, const std::string& args) {
    // Exit code 0 is expected for an "err" reply too: the refused Google renewal below also comes
    // through here. Only the reply line tells success from failure.
    const auto run = vl::test::run_invoke_with_env(child_env(), name, args, root_.path() / "err.txt");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Replaced on every call, so a check on the diagnostics of one command must come before the
    // next invoke.
    last_err_ = run.err;
    auto line = vl::json::parse(run.out);
    EXPECT_TRUE(line.ok()) << run.out;
    return line.ok() ? *line : vl::json::Value();
  }
  // A negative count gives a time already past: -30 is a token that ran out half a minute ago.
  static std::string in_seconds(long long s) {
    return vl::utils::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::seconds{s});
  }

  FakeHttpServer server_;
  std::string last_err_;
};

TEST_F(InvokeAccounts, ConnectListRefreshDisconnect) {
  // g1 is expired and m1 has an hour left, so listing has a reason to renew the first and none to
  // renew the second.
  ASSERT_TRUE(vl::utils::store_google_tokens("g1", "ada@gmail.example", "ga", "gr", in_seconds(-30), {"openid"}).ok());
  ASSERT_TRUE(
      vl::utils::store_microsoft_tokens("m1", "ada@outlook.example", "ma", "mr", in_seconds(3600), {"Notes.Read"}).ok());
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{200, R"({"access_token":"ga2","expires_in":3600})"});
  server_.on("POST", "/common/oauth2/v2.0/token",
             Reply{200, R"({"access_token":"ma2","expires_in":3600,"refresh_token":"mr2"})"});

  auto listed = invoke("get_connected_accounts", R"({"sessionToken":"s-1"})");
  const vl::json::Value* accounts = listed.find("ok");
  ASSERT_TRUE(accounts && accounts->is_array()) << vl::json::write_compact(listed);
  ASSERT_EQ(accounts->as_array().size(), 2u);
  EXPECT_EQ(accounts->as_array()[0].find("account_id")->as_string(), "g1");
  EXPECT_FALSE(accounts->as_array()[0].find("microsoft_onenote_ready"));
  EXPECT_TRUE(accounts->as_array()[1].find("microsoft_onenote_ready")->as_bool());
  EXPECT_NE(last_err_.find("[google_auth] returning 2 google accounts to JS"), std::string::npos);
  // One request in all: g1 was renewed, m1 was left alone.
  ASSERT_EQ(server_.requests().size(), 1u);
  // The sessionToken argument of the command travels as "token", beside the stored refresh token.
  EXPECT_EQ(server_.requests()[0].body, R"({"refresh_token":"gr","token":"s-1"})");
  EXPECT_EQ(vl::utils::get_google_tokens("g1")->access_token, "ga2");

  // An explicit refresh renews m1 although its token is still valid. The request carries the old
  // refresh token mr, and the mr2 of the reply must replace it in the store.
  EXPECT_EQ(vl::json::write_compact(invoke("refresh_microsoft_token", R"({"accountId":"m1"})")), R"({"ok":null})");
  EXPECT_EQ(server_.requests().back().body, "client_id=client-e2e&grant_type=refresh_token&refresh_token=mr");
  EXPECT_EQ(vl::utils::get_microsoft_tokens("m1")->refresh_token, "mr2");

  // Registering the same method and path again replaces the earlier reply, so the renewal that
  // worked above is now refused.
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{400, R"({"google_error":"invalid_grant"})"});
  EXPECT_EQ(vl::json::write_compact(invoke("refresh_google_token", R"({"accountId":"g1"})")),
            R"({"err":"Google account needs reconnecting: permanent auth error: {\"google_error\":\"invalid_grant\"}. Please reconnect this account."})");
  // The account stays, marked, until the user removes it or signs in again.
  EXPECT_TRUE(vl::utils::get_google_tokens("g1").ok());
  // The refusal is stored with the account, not just reported in the reply.
  EXPECT_TRUE(vl::utils::list_google_accounts()->front().reconnect_reason);

  EXPECT_EQ(vl::json::write_compact(invoke("disconnect_microsoft_account", R"({"accountId":"m1"})")), R"({"ok":null})");
  EXPECT_EQ(vl::json::write_compact(invoke("disconnect_google_account", R"({"accountId":"g1"})")), R"({"ok":null})");
  EXPECT_EQ(vl::json::write_compact(invoke("get_connected_accounts", "{}")), R"({"ok":[]})");
  // No token ever reaches the diagnostics.
  for (const char* secret : {"ga2", "gr", "mr2", "ma2"}) {
    EXPECT_EQ(last_err_.find(std::string("=") + secret), std::string::npos);
  }
}

TEST_F(InvokeAccounts, TheOverrideOnlyPointsAtThisMachine) {
  auto env = child_env();
  env["VARNELITH_TEST_ENDPOINTS"] = R"({"graph":"http://192.0.2.1:80"})";
  // The runner is called directly because invoke() expects exit code 0 and a JSON reply, and a
  // rejected override gives neither.
  const auto run = vl::test::run_invoke_with_env(env, "get_connected_accounts", "{}", root_.path() / "err.txt");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "varnelith-invoke: Invalid VARNELITH_TEST_ENDPOINTS: graph must be an http address on 127.0.0.1\n");
}

}  // namespace
