// The account store and the remote calls under faults, through varnelith-invoke against a fake
// peer that plays the hosted backend, the identity platform, Drive, Graph and the People API:
// refused and rotated tokens, busy services, refreshes that fail for a moment or for good, a lost
// or damaged key file, a damaged store, a fresh application-data folder, and how often a build
// writes the account store.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "account_store_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/temp_files.hpp"
#include "utils/secure_storage.hpp"
#include "utils/time.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::count_of;
using test::FakeHttpServer;
using test::q;
using Reply = FakeHttpServer::Reply;

constexpr const char* refresh_path = "/functions/v1/google-oauth-token-refresh";
constexpr const char* microsoft_token_path = "/common/oauth2/v2.0/token";

std::string in_seconds(long long s) {
  return utils::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::seconds{s});
}

// SQLite's file change counter (header bytes 24 to 27): one more for every transaction that wrote
// the file, which without a write-ahead log is every write of the account store.
std::uint32_t change_counter(const fs::path& db) {
  std::ifstream in(db, std::ios::binary);
  unsigned char header[28] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  return (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) | (std::uint32_t{header[26]} << 8) |
         header[27];
}

std::vector<std::string> names_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

class AccountFaultsE2e : public test::InvokeAccountStoreTest {
 protected:
  fs::path store_dir() const { return app_data_ / "Varnelith"; }
  std::map<std::string, std::string> child_env() const {
    const std::string base = server_.base_url();
    return {{"APPDATA", app_data_.string()},
            {"HOME", home().string()},
            {"SUPABASE_PUBLISHABLE_KEY", "sb_publishable_e2e"},
            {"MICROSOFT_APPLICATION_CLIENT_ID", "client-e2e"},
            {"VARNELITH_TEST_ENDPOINTS", R"({"drive":")" + base + R"(","graph":")" + base + R"(","hosted_backend":")" +
                                             base + R"(","microsoft_login":")" + base + R"(","google_people":")" +
                                             base + R"("})"}};
  }
  test::InvokeRun run(const std::string& name, const std::string& args) {
    return test::run_invoke_with_env(child_env(), name, args, root_.path() / "stderr.txt");
  }
  // The whole reply line of a command.
  std::string reply_line(const std::string& name, const std::string& args) {
    last_ = run(name, args);
    EXPECT_EQ(last_.exit_code, 0) << last_.err;
    const auto lines = test::lines_of(last_.out);
    return lines.empty() ? std::string() : lines.back();
  }
  json::Value ok(const test::InvokeRun& r) { return test::reply_value(r); }

  // A project selecting these items; its id.
  std::string project_with(const std::vector<std::string>& selected) {
    const std::string id = ok(run("create_project", R"({"name":"Harbour","rootPath":null,"rootType":"folder"})"))
                               .find("project_id")
                               ->as_string();
    std::string list;
    for (const auto& p : selected) list += (list.empty() ? "" : ",") + q(p);
    ok(run("update_project", R"({"projectId":)" + q(id) + R"(,"updates":{"selected_paths":[)" + list + "]}}"));
    return id;
  }
  test::InvokeRun build(const std::string& id) {
    return run("varnelith_project", R"({"projectId":)" + q(id) + R"(,"enableSummaries":false,"forceFull":false})");
  }
  std::string files_md(const std::string& id) {
    const json::Value project = ok(run("load_project", R"({"projectId":)" + q(id) + "}"));
    return test::read_file(home() / "Documents" / "Varnelith Library" /
                           project.find("internal_folder_name")->as_string() / "combined" / "files.md");
  }
  void serve_drive_text(const std::string& id, const std::string& text) {
    server_.on("GET", "/drive/v3/files/" + id, [id, text](const FakeHttpServer::Recorded& r) {
      if (r.target.find("alt=media") != std::string::npos) return Reply{200, text, "text/plain"};
      return Reply{200, R"({"id":")" + id + R"(","name":")" + id + R"(.txt","mimeType":"text/plain"})"};
    });
  }
  void serve_onedrive_text(const std::string& id, const std::string& text) {
    server_.on("GET", "/v1.0/me/drive/items/" + id,
               Reply{200, R"({"id":")" + id + R"(","name":")" + id + R"(.txt","file":{"mimeType":"text/plain"}})"});
    server_.on("GET", "/v1.0/me/drive/items/" + id + "/content", Reply{200, text, "text/plain"});
  }
  static std::string listed(const std::string& id, const std::string& provider, const std::string& email,
                            const std::string& connected_at, const std::string& scopes, const std::string& tail) {
    return R"({"account_id":")" + id + R"(","email":")" + email + R"(","provider":")" + provider +
           R"(","connected_at":")" + connected_at + R"(","scopes":)" + scopes + tail + "}";
  }
  std::string created_at(bool google, const std::string& id) {
    auto rows = google ? utils::list_google_accounts() : utils::list_microsoft_accounts();
    for (const auto& row : *rows) {
      if (row.account_id == id) return row.created_at;
    }
    return {};
  }

  FakeHttpServer server_;
  test::InvokeRun last_;
};

// A token the service refuses although it has not expired is renewed once and the request sent
// again; a busy answer is waited out after its Retry-After; a wait longer than the bound is not
// waited, and the item fails with the service's answer.
TEST_F(AccountFaultsE2e, ARefusedTokenIsRenewedOnceAndBusyAnswersAreWaitedOut) {
  ASSERT_NO_FATAL_FAILURE(sign_in_both("Files.Read"));
  serve_drive_text("d2", "Second drive note.\n");
  server_.on("POST", refresh_path, Reply{200, R"({"access_token":"ga2","expires_in":3600})"});
  server_.on_sequence("GET", "/v1.0/me/drive/items/o1",
                      {Reply{.status = 429, .body = "slow down", .headers = {{"Retry-After", "1"}}},
                       Reply{200, R"({"id":"o1","name":"o1.txt","file":{"mimeType":"text/plain"}})"}});
  server_.on("GET", "/v1.0/me/drive/items/o1/content", Reply{200, "OneDrive minutes.\n", "text/plain"});
  server_.on("GET", "/v1.0/me/drive/items/o2",
             Reply{.status = 503, .body = "busy", .content_type = "text/plain", .headers = {{"Retry-After", "3600"}}});
  const std::string id =
      project_with({"cloud://google/g1/d1", "cloud://google/g1/d2", "cloud://microsoft/m1/o1", "cloud://microsoft/m1/o2"});
  // The first item's first request meets a token the service no longer takes.
  auto seen = std::make_shared<std::atomic<int>>(0);
  server_.on("GET", "/drive/v3/files/d1", [seen](const FakeHttpServer::Recorded& r) {
    if (r.target.find("alt=media") != std::string::npos) return Reply{200, "First drive note.\n", "text/plain"};
    if ((*seen)++ == 0) return Reply{401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"};
    return Reply{200, R"({"id":"d1","name":"d1.txt","mimeType":"text/plain"})"};
  });

  const test::InvokeRun built = build(id);
  EXPECT_TRUE(ok(built).is_object()) << built.out << built.err;
  // One renewal for the refused token, sent with the stored refresh token; every later request of
  // the account carries the renewed token.
  const auto renewals = server_.requests_to(refresh_path);
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_EQ(renewals[0].body, R"({"refresh_token":"gr","token":""})");
  const auto d1 = server_.requests_to("/drive/v3/files/d1");
  ASSERT_EQ(d1.size(), 3u);
  EXPECT_EQ(d1[0].header("Authorization"), "Bearer ga");
  EXPECT_EQ(d1[1].header("Authorization"), "Bearer ga2");
  for (const auto& r : server_.requests_to("/v1.0/me/drive/items/o1")) EXPECT_EQ(r.header("Authorization"), "Bearer ma");
  EXPECT_EQ(utils::get_google_tokens("g1")->access_token, "ga2");
  // The busy OneDrive item was asked twice; the one that asks for an hour once.
  EXPECT_EQ(server_.requests_to("/v1.0/me/drive/items/o1").size(), 2u);
  EXPECT_EQ(server_.requests_to("/v1.0/me/drive/items/o2").size(), 1u);
  EXPECT_NE(built.err.find("[WARN] [varnelith] Failed to fetch cloud file metadata for cloud://microsoft/m1/o2: "
                           "Microsoft Graph HTTP 503 Service Unavailable: busy\n"),
            std::string::npos)
      << built.err;
  EXPECT_EQ(count_of(built.err, "[varnelith] Failed"), 1u) << built.err;

  const std::string files = files_md(id);
  for (const char* text : {"First drive note.", "Second drive note.", "OneDrive minutes."}) {
    EXPECT_NE(files.find(text), std::string::npos) << text << "\n" << files;
  }
}

// A token refused again after its renewal is not renewed a second time: the account's access is
// gone, and each further item fails with the service's answer instead of another renewal.
TEST_F(AccountFaultsE2e, ATokenRefusedAfterItsRenewalIsNotRenewedAgain) {
  ASSERT_NO_FATAL_FAILURE(sign_in_both("Files.Read"));
  for (const char* item : {"/drive/v3/files/d1", "/drive/v3/files/d2"}) {
    server_.on("GET", item, Reply{401, R"({"error":"revoked"})"});
  }
  server_.on("POST", refresh_path, Reply{200, R"({"access_token":"ga2","expires_in":3600})"});
  const std::string id = project_with({"cloud://google/g1/d1", "cloud://google/g1/d2"});
  const test::InvokeRun built = build(id);
  EXPECT_EQ(server_.requests_to(refresh_path).size(), 1u) << built.err;
  // Each item is sent at most twice (the items run side by side, so the second may meet the old
  // token as well), and the account is renewed once.
  EXPECT_LE(server_.requests_to("/drive/v3/files/d1").size(), 2u);
  EXPECT_LE(server_.requests_to("/drive/v3/files/d2").size(), 2u);
  for (const char* item : {"d1", "d2"}) {
    EXPECT_NE(built.err.find(std::string("[WARN] [varnelith] Failed to fetch cloud file metadata for cloud://google/g1/") +
                             item + R"(: Get Drive file failed: 401 Unauthorized - {"error":"revoked"})" + "\n"),
              std::string::npos)
        << built.err;
  }
}

// A build reads each account once and writes the account store at most once per account: the
// record of use, or the renewal that replaces the tokens.
TEST_F(AccountFaultsE2e, ABuildWritesTheAccountStoreAtMostOncePerAccount) {
  ASSERT_TRUE(utils::store_google_tokens("g1", "ada@gmail.example", "ga", "gr", in_seconds(-30), {"openid"}).ok());
  ASSERT_TRUE(
      utils::store_microsoft_tokens("m1", "ada@outlook.example", "ma", "mr", in_seconds(3600), {"Files.Read"}).ok());
  server_.on("POST", refresh_path, Reply{200, R"({"access_token":"ga2","expires_in":3600})"});
  std::vector<std::string> selected;
  for (int k = 0; k < 12; ++k) {
    serve_drive_text("d" + std::to_string(k), "Drive note " + std::to_string(k) + ".\n");
    serve_onedrive_text("o" + std::to_string(k), "OneDrive note " + std::to_string(k) + ".\n");
    selected.push_back("cloud://google/g1/d" + std::to_string(k));
    selected.push_back("cloud://microsoft/m1/o" + std::to_string(k));
  }
  const std::string id = project_with(selected);
  const fs::path db = store_dir() / "accounts.db";
  const std::uint32_t before = change_counter(db);
  const test::InvokeRun built = build(id);
  EXPECT_TRUE(ok(built).is_object()) << built.out << built.err;
  // g1: its renewal (which also records the use); m1: the record of use.
  EXPECT_EQ(change_counter(db) - before, 2u);
  EXPECT_EQ(server_.requests_to(refresh_path).size(), 1u);
  EXPECT_TRUE(utils::list_microsoft_accounts()->front().last_used_at);
  EXPECT_NE(files_md(id).find("OneDrive note 11."), std::string::npos);

  // A second build with fresh tokens: one record of use per account, nothing else.
  const std::uint32_t again = change_counter(db);
  EXPECT_TRUE(ok(build(id)).is_object());
  EXPECT_EQ(change_counter(db) - again, 2u);
  EXPECT_EQ(server_.requests_to(refresh_path).size(), 1u);
}

// A refresh that fails for a moment leaves every account listed as it is; a refused one lists it
// as needing reconnection, with the reason; neither removes a row.
TEST_F(AccountFaultsE2e, TheListingKeepsEveryAccountThroughFailedRefreshes) {
  ASSERT_TRUE(utils::store_google_tokens("g1", "ada@gmail.example", "ga", "gr", in_seconds(-30), {"openid"}).ok());
  ASSERT_TRUE(
      utils::store_microsoft_tokens("m1", "ada@outlook.example", "ma", "mr", in_seconds(-30), {"Notes.Read"}).ok());
  server_.on("POST", refresh_path, Reply{500, "backend down"});
  server_.on("POST", microsoft_token_path, Reply{500, "identity down"});
  const std::string g_at = created_at(true, "g1");
  const std::string m_at = created_at(false, "m1");
  const std::string usable = R"({"ok":[)" + listed("g1", "google", "ada@gmail.example", g_at, R"(["openid"])",
                                                   R"(,"needs_reconnect":false)") +
                             "," +
                             listed("m1", "microsoft", "ada@outlook.example", m_at, R"(["Notes.Read"])",
                                    R"(,"microsoft_onenote_ready":true,"needs_reconnect":false)") +
                             "]}";
  EXPECT_EQ(reply_line("get_connected_accounts", "{}"), usable);
  EXPECT_NE(last_.err.find("[google_auth] account g1 not renewed: temporary refresh error (500): backend down\n"),
            std::string::npos)
      << last_.err;
  EXPECT_NE(last_.err.find("[google_auth] returning 2 google accounts to JS\n"), std::string::npos);

  server_.on("POST", refresh_path, Reply{400, R"({"google_error":"invalid_grant"})"});
  server_.on("POST", microsoft_token_path, Reply{400, R"({"error":"invalid_grant"})"});
  EXPECT_EQ(
      reply_line("get_connected_accounts", "{}"),
      R"({"ok":[)" +
          listed("g1", "google", "ada@gmail.example", g_at, R"(["openid"])",
                 R"(,"needs_reconnect":true,"reconnect_reason":"Google refused to renew access: permanent auth error: )"
                 R"({\"google_error\":\"invalid_grant\"}")") +
          "," +
          listed("m1", "microsoft", "ada@outlook.example", m_at, R"(["Notes.Read"])",
                 R"(,"microsoft_onenote_ready":true,"needs_reconnect":true,"reconnect_reason":"Microsoft refused to )"
                 R"(renew access (400): {\"error\":\"invalid_grant\"}")") +
          "]}");
  EXPECT_NE(last_.err.find("[google_auth] marking account_id=g1 as needing reconnection: permanent auth error: "),
            std::string::npos)
      << last_.err;
  EXPECT_NE(last_.err.find("[microsoft_auth] marking account_id=m1 as needing reconnection status=400\n"),
            std::string::npos)
      << last_.err;
  EXPECT_EQ(last_.err.find("delete_tokens"), std::string::npos) << last_.err;
  EXPECT_EQ(utils::list_google_accounts()->size(), 1u);
  EXPECT_EQ(utils::list_microsoft_accounts()->size(), 1u);
}

// Deleting the key file, or one of the wrong size: the key is made anew (a bad one set aside
// beside it), the accounts it sealed stay listed as needing reconnection, and signing in again
// works at once.
TEST_F(AccountFaultsE2e, ALostOrBrokenKeyKeepsTheAccountsForReconnection) {
  server_.on("GET", "/v1/people/me", Reply{200, R"({"emailAddresses":[{"value":"ada@gmail.example"}]})"});
  const fs::path key = store_dir() / "accounts.key";
  const std::string reason =
      "The stored sign-in cannot be read on this computer (Decryption failed: the authentication tag does not match)";
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "wrong size");
    ASSERT_NO_FATAL_FAILURE(sign_in_both("Files.Read"));
    if (deleted) {
      fs::remove(key);
    } else {
      test::write_file(key, "short");
    }
    const std::string g_at = created_at(true, "g1");
    const std::string m_at = created_at(false, "m1");
    EXPECT_EQ(reply_line("get_connected_accounts", "{}"),
              R"({"ok":[)" +
                  listed("g1", "google", "ada@gmail.example", g_at, R"(["openid"])",
                         R"(,"needs_reconnect":true,"reconnect_reason":")" + reason + "\"") +
                  "," +
                  listed("m1", "microsoft", "ada@outlook.example", m_at, R"(["Files.Read"])",
                         R"(,"microsoft_onenote_ready":false,"needs_reconnect":true,"reconnect_reason":")" + reason +
                             "\"") +
                  "]}");
    EXPECT_EQ(fs::file_size(key), 32u);
    const auto aside = names_starting(store_dir(), "accounts.key.unreadable-");
    EXPECT_EQ(aside.size(), deleted ? 0u : 1u);
    if (!deleted) {
      EXPECT_EQ(test::read_file(store_dir() / aside[0]), "short");
      EXPECT_NE(last_.err.find("[secure_storage] the token key could not be read (" + key.string() +
                               " is not a key file of 32 bytes); set aside as " + aside[0] + "\n"),
                std::string::npos)
          << last_.err;
    }
    // Signing in again under the new key replaces the row and clears the mark.
    const json::Value signed_in = ok(run("store_google_oauth_tokens",
                                         R"({"accessToken":"ga3","refreshToken":"gr3","expiresIn":3600,"scope":"openid"})"));
    EXPECT_EQ(signed_in.find("account_id")->as_string(), "g1");
    const auto rows = *utils::list_google_accounts();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].reconnect_reason);
    EXPECT_EQ(utils::get_google_tokens("g1")->access_token, "ga3");
    for (const auto& name : names_starting(store_dir(), "accounts.key.unreadable-")) fs::remove(store_dir() / name);
  }
}

// A damaged accounts.db is set aside beside itself and a new store started, so the user can sign in.
TEST_F(AccountFaultsE2e, ADamagedStoreIsSetAsideAndSigningInWorks) {
  server_.on("GET", "/v1/people/me", Reply{200, R"({"emailAddresses":[{"value":"ada@gmail.example"}]})"});
  const fs::path db = store_dir() / "accounts.db";
  test::write_file(db, std::string(8192, 'x'));
  EXPECT_EQ(reply_line("get_connected_accounts", "{}"), R"({"ok":[]})");
  const auto aside = names_starting(store_dir(), "accounts.db.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_file(store_dir() / aside[0]), std::string(8192, 'x'));
  EXPECT_NE(last_.err.find("[secure_storage] accounts.db could not be read (Failed to create google_accounts table: "
                           "file is not a database); set aside as " +
                           aside[0] + "\n"),
            std::string::npos)
      << last_.err;
  const json::Value signed_in = ok(run("store_google_oauth_tokens",
                                       R"({"accessToken":"ga","refreshToken":"gr","expiresIn":3600,"scope":"openid"})"));
  EXPECT_EQ(signed_in.find("email")->as_string(), "ada@gmail.example");
  EXPECT_EQ(utils::list_google_accounts()->size(), 1u);
}

// varnelith-invoke on an application-data folder that no other entry point has prepared.
TEST_F(AccountFaultsE2e, AFreshFolderTakesAnAccountThroughTheCommandLineTool) {
  server_.on("GET", "/v1/people/me", Reply{200, R"({"emailAddresses":[{"value":"ada@gmail.example"}]})"});
  fs::remove_all(app_data_);
  fs::create_directories(app_data_);
  const json::Value signed_in = ok(run("store_google_oauth_tokens",
                                       R"({"accessToken":"ga","refreshToken":"gr","expiresIn":3600,"scope":"openid"})"));
  ASSERT_TRUE(signed_in.is_object()) << last_.err;
  EXPECT_EQ(signed_in.find("needs_reconnect")->as_bool(), false);
  const std::string line = reply_line("get_connected_accounts", "{}");
  EXPECT_NE(line.find(R"("email":"ada@gmail.example","provider":"google")"), std::string::npos) << line << last_.err;
  EXPECT_EQ(last_.err.find("no such table"), std::string::npos) << last_.err;
}

}  // namespace
}  // namespace vl
