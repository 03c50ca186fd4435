// Pack builds through varnelith-invoke against fake Google services and web servers that misbehave:
// a token service that hangs, web hosts that hang, an account disconnected while the build runs,
// items the server deleted, a listing refused with 429, and a Drive shortcut. Each build must end
// in reasonable time with every item accounted for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account_store_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/temp_files.hpp"
#include "utils/base64.hpp"
#include "utils/secure_storage.hpp"
#include "utils/time.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using test::q;
using Reply = FakeHttpServer::Reply;
using Clock = std::chrono::steady_clock;

constexpr const char* gmail_root = "/gmail/v1/users/me";
constexpr const char* refresh_path = "/functions/v1/google-oauth-token-refresh";

std::string thread_body(const std::string& id, const std::string& subject, const std::string& text) {
  const std::string data = utils::base64_encode(text, utils::Base64Alphabet::url_safe);
  return R"({"id":")" + id + R"(","messages":[{"id":"m-)" + id + R"(","threadId":")" + id +
         R"(","internalDate":"1000","payload":{"mimeType":"text/plain","headers":[{"name":"Subject","value":")" +
         subject + R"("}],"body":{"data":")" + data + R"("}}}]})";
}

// A reply that waits until the test lets it go (or the server closes): a peer that hangs.
FakeHttpServer::Handler hanging(const std::shared_ptr<std::atomic<bool>>& released) {
  return [released](const FakeHttpServer::Recorded&) {
    while (!released->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Reply{503, "released"};
  };
}

class RemoteFaultsE2e : public test::InvokeAccountStoreTest {
 protected:
  void SetUp() override {
    InvokeAccountStoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(sign_in_both("Mail.Read"));
    const json::Value created = ok(run("create_project", R"({"name":"Harbour","rootPath":null,"rootType":"folder"})"));
    id_ = created.find("project_id")->as_string();
    pack_ = home() / "Documents" / "Varnelith Library" / created.find("internal_folder_name")->as_string();
    // A local file, so that a build whose remote items all fail still ends with its outcome.
    local_ = home() / "log.txt";
    test::write_file(local_, "Logged the soundings.\n");
  }
  void TearDown() override { released_->store(true); }

  std::map<std::string, std::string> child_env() const {
    std::map<std::string, std::string> env = {
        {"APPDATA", app_data_.string()},
        {"HOME", home().string()},
        {"TZ", "UTC"},
        {"SUPABASE_PUBLISHABLE_KEY", "test-key"},
        {"VARNELITH_TEST_ENDPOINTS", R"({"gmail":")" + server_.base_url() + R"(","drive":")" + server_.base_url() +
                                         R"(","hosted_backend":")" + server_.base_url() + R"("})"}};
    if (time_limit_ms_ > 0) env["VARNELITH_TEST_TIME_LIMIT_MS"] = std::to_string(time_limit_ms_);
    return env;
  }
  test::InvokeRun run(const std::string& name, const std::string& args, const std::string& err = "stderr.txt") {
    return test::run_invoke_with_env(child_env(), name, args, root_.path() / err);
  }
  json::Value ok(const test::InvokeRun& r) { return test::reply_value(r); }
  void select(const std::vector<std::string>& items) {
    std::string list = q(local_.string());
    for (const std::string& item : items) list += "," + q(item);
    ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" + list + "]}}"));
  }
  test::InvokeRun build(const std::string& err = "stderr.txt") {
    return run("varnelith_project", R"({"projectId":)" + q(id_) + R"(,"enableSummaries":false,"forceFull":false})", err);
  }
  // The failures of a build's outcome by key.
  static std::map<std::string, json::Value> failures_of(const json::Value& outcome) {
    std::map<std::string, json::Value> out;
    if (const json::Value* failures = outcome.find("failures")) {
      for (const json::Value& f : failures->as_array()) out[f.find("key")->as_string()] = f;
    }
    return out;
  }
  std::size_t requests_with_token(const std::string& token) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.header("Authorization") == "Bearer " + token ? 1 : 0;
    return n;
  }
  std::string pack_texts() const {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(pack_)) {
      if (entry.is_regular_file() && entry.path().extension() == ".md") all += test::read_file(entry.path());
    }
    return all;
  }

  FakeHttpServer server_;
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  std::string id_;
  fs::path pack_;
  fs::path local_;
  long time_limit_ms_ = 0;
};

// The token service takes the request and never answers: one renewal waits out its deadline, and
// the other 49 threads of the account fail at once with the same plain words.
TEST_F(RemoteFaultsE2e, AHangingTokenServiceCostsOneRenewalForTheWholeAccount) {
  const auto past = utils::rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(utils::store_google_tokens("g1", "ada@gmail.example", "ga", "gr", past, {"openid"}).ok());
  server_.on("POST", refresh_path, hanging(released_));
  std::vector<std::string> threads;
  for (int k = 0; k < 50; ++k) threads.push_back("email-thread://google/g1/t" + std::to_string(k));
  select(threads);

  const auto started = Clock::now();
  const test::InvokeRun built = build();
  const auto took = Clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(30));
  const json::Value outcome = ok(built);
  ASSERT_TRUE(outcome.is_object()) << built.out << built.err;
  const auto failures = failures_of(outcome);
  EXPECT_EQ(failures.size(), 50u);
  for (const std::string& key : threads) {
    ASSERT_TRUE(failures.contains(key)) << key;
    const std::string reason = failures.at(key).find("reason")->as_string();
    EXPECT_NE(reason.find("Google account ada@gmail.example could not renew its access"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("g1"), std::string::npos) << reason;
  }
  EXPECT_EQ(server_.requests_to(refresh_path).size(), 1u);
  EXPECT_TRUE(server_.requests_to(std::string(gmail_root) + "/threads/t0").empty());
}

// The service refuses the renewal: asked once, and every thread says the account needs reconnecting.
TEST_F(RemoteFaultsE2e, ARefusedRenewalIsAskedOnceAndNamesTheAccount) {
  const auto past = utils::rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(utils::store_google_tokens("g1", "ada@gmail.example", "ga", "gr", past, {"openid"}).ok());
  server_.on("POST", refresh_path, Reply{400, R"({"google_error":"invalid_grant"})"});
  std::vector<std::string> threads;
  for (int k = 0; k < 10; ++k) threads.push_back("email-thread://google/g1/t" + std::to_string(k));
  select(threads);
  const json::Value outcome = ok(build());
  const auto failures = failures_of(outcome);
  ASSERT_EQ(failures.size(), 10u);
  for (const auto& [key, f] : failures) {
    EXPECT_EQ(f.find("reason")->as_string(),
              "Google account ada@gmail.example needs reconnecting: Google refused to renew its access. Please "
              "reconnect this account.");
  }
  EXPECT_EQ(server_.requests_to(refresh_path).size(), 1u);
}

// 100 pages on six hosts, five of which never answer: the hanging pages wait out their deadline
// side by side, so the build takes about one deadline, not five.
TEST_F(RemoteFaultsE2e, HangingWebHostsCostOneDeadlineTogether) {
  time_limit_ms_ = 5'000;
  std::vector<std::unique_ptr<FakeHttpServer>> hung;
  std::vector<std::string> keys;
  auto add_source = [&](const std::string& url) {
    const json::Value source = ok(run("upsert_online_source", R"({"projectId":)" + q(id_) + R"(,"url":)" + q(url) + "}"));
    keys.push_back("web://" + source.find("id")->as_string());
  };
  for (int h = 0; h < 5; ++h) {
    hung.push_back(std::make_unique<FakeHttpServer>("127.0.0." + std::to_string(h + 2)));
    hung.back()->on("GET", "/hangs", hanging(released_));
  }
  for (int k = 0; k < 95; ++k) {
    const std::string path = "/page" + std::to_string(k);
    server_.on("GET", path,
               Reply{200, "<html><head><title>Page " + std::to_string(k) + "</title></head><body><p>Tide table " +
                              std::to_string(k) + ".</p></body></html>",
                     "text/html"});
    add_source(server_.base_url() + path);
    if (k % 19 == 5) add_source(hung[static_cast<std::size_t>(k / 19)]->base_url() + "/hangs");
  }
  ASSERT_EQ(keys.size(), 100u);
  select(keys);

  const auto started = Clock::now();
  const test::InvokeRun built = build();
  const auto took = Clock::now() - started;
  released_->store(true);
  EXPECT_LT(took, std::chrono::milliseconds(2 * time_limit_ms_)) << built.err;
  const json::Value outcome = ok(built);
  ASSERT_TRUE(outcome.is_object()) << built.out << built.err;
  EXPECT_EQ(json::write_compact(*outcome.find("converted")), "96");  // 95 pages and the local file
  const auto failures = failures_of(outcome);
  EXPECT_EQ(failures.size(), 5u);
  for (const auto& [key, f] : failures) {
    // Named by the page's address, not by the source's id.
    EXPECT_TRUE(f.find("name")->as_string().ends_with("/hangs")) << json::write_compact(f);
  }
  // No host had more than two of our requests at once: each hanging host got its one.
  for (const auto& server : hung) EXPECT_EQ(server->request_count(), 1u);
}

// The account is disconnected while its threads are fetched: no request with its token is sent
// after the disconnect's answer, and its threads fail as "account disconnected".
TEST_F(RemoteFaultsE2e, ADisconnectDuringTheBuildStopsItsRequests) {
  std::vector<std::string> threads;
  for (int k = 0; k < 40; ++k) {
    const std::string id = "t" + std::to_string(k);
    threads.push_back("email-thread://google/g1/" + id);
    server_.on("GET", std::string(gmail_root) + "/threads/" + id,
               Reply{.status = 200, .body = thread_body(id, "Plan " + id, "Body " + id), .delay = std::chrono::milliseconds(400)});
  }
  select(threads);
  test::InvokeRun built;
  std::thread builder([&] { built = build("build-stderr.txt"); });
  const auto waited_from = Clock::now();
  while (requests_with_token("ga") < 8 && Clock::now() - waited_from < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const test::InvokeRun disconnected = run("disconnect_google_account", R"({"accountId":"g1"})", "disconnect-stderr.txt");
  const std::size_t sent_before_answer = requests_with_token("ga");
  const auto answered = Clock::now();
  builder.join();
  EXPECT_EQ(disconnected.out.find(R"({"ok":null})"), 0u) << disconnected.out << disconnected.err;
  EXPECT_EQ(requests_with_token("ga"), sent_before_answer);
  // The threads in flight were stopped, not waited for.
  EXPECT_LT(Clock::now() - answered, std::chrono::seconds(20));

  const json::Value outcome = ok(built);
  ASSERT_TRUE(outcome.is_object()) << built.out << built.err;
  const auto failures = failures_of(outcome);
  EXPECT_GT(failures.size(), 20u);
  std::size_t accounted = failures.size();
  for (const auto& [key, f] : failures) EXPECT_EQ(f.find("reason")->as_string(), "account disconnected") << key;
  const std::size_t converted = static_cast<std::size_t>(outcome.find("converted")->as_number().u);
  accounted += converted - 1;  // the local file
  EXPECT_EQ(accounted, threads.size());
}

// A thread and a Drive file that were packed, then deleted at the source (404): the next build
// takes them out of the pack and names them as removed at the source.
TEST_F(RemoteFaultsE2e, ItemsDeletedAtTheSourceLeaveThePack) {
  server_.on("GET", std::string(gmail_root) + "/threads/t1", Reply{200, thread_body("t1", "Berths", "Moor at four.")});
  server_.on("GET", "/drive/v3/files/f1", [](const FakeHttpServer::Recorded& r) {
    if (r.target.find("alt=media") != std::string::npos) return Reply{200, "The crane lifts forty tonnes.\n", "text/plain"};
    return Reply{200, R"({"id":"f1","name":"Crane.txt","mimeType":"text/plain","modifiedTime":"2024-05-01T10:00:00Z"})"};
  });
  const std::string thread = "email-thread://google/g1/t1";
  const std::string file = "cloud://google/g1/f1";
  select({thread, file});
  const json::Value first = ok(build());
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(json::write_compact(*first.find("converted")), "3");
  ASSERT_NE(pack_texts().find("Moor at four."), std::string::npos);
  ASSERT_NE(pack_texts().find("The crane lifts forty tonnes."), std::string::npos);

  server_.on("GET", std::string(gmail_root) + "/threads/t1", Reply{404, R"({"error":{"code":404}})"});
  server_.on("GET", "/drive/v3/files/f1", Reply{404, R"({"error":{"code":404}})"});
  const test::InvokeRun second = build();
  const json::Value outcome = ok(second);
  ASSERT_TRUE(outcome.is_object()) << second.out << second.err;
  EXPECT_EQ(json::write_compact(*outcome.find("removed_at_source")), "2");
  EXPECT_EQ(json::write_compact(*outcome.find("not_refreshed")), "0");
  const auto failures = failures_of(outcome);
  for (const std::string& key : {thread, file}) {
    ASSERT_TRUE(failures.contains(key)) << key;
    EXPECT_TRUE(failures.at(key).find("removed_at_source")->as_bool());
    EXPECT_FALSE(failures.at(key).find("kept_earlier")->as_bool());
  }
  EXPECT_NE(second.out.find("Removed at the source: Crane.txt"), std::string::npos) << second.out;
  const std::string texts = pack_texts();
  EXPECT_EQ(texts.find("Moor at four."), std::string::npos);
  EXPECT_EQ(texts.find("The crane lifts forty tonnes."), std::string::npos);
  EXPECT_NE(texts.find("Logged the soundings."), std::string::npos);
}

// A passing failure (500) keeps the document of the last build, marked as not refreshed.
TEST_F(RemoteFaultsE2e, AServerErrorKeepsTheEarlierDocument) {
  server_.on("GET", std::string(gmail_root) + "/threads/t1", Reply{200, thread_body("t1", "Berths", "Moor at four.")});
  select({"email-thread://google/g1/t1"});
  ASSERT_TRUE(ok(build()).is_object());
  server_.on("GET", std::string(gmail_root) + "/threads/t1", Reply{500, "down"});
  const json::Value outcome = ok(build());
  EXPECT_EQ(json::write_compact(*outcome.find("not_refreshed")), "1");
  EXPECT_EQ(json::write_compact(*outcome.find("removed_at_source")), "0");
  EXPECT_NE(pack_texts().find("Moor at four."), std::string::npos);
  // Sent again once after the server error.
  EXPECT_EQ(server_.requests_to(std::string(gmail_root) + "/threads/t1").size(), 3u);
}

// A Drive shortcut is followed to its target, whose content is built under its own name.
TEST_F(RemoteFaultsE2e, ADriveShortcutBuildsItsTarget) {
  server_.on("GET", "/drive/v3/files/sc1",
             Reply{200, R"({"id":"sc1","name":"Quarterly.pdf","mimeType":"application/vnd.google-apps.shortcut",)"
                        R"("shortcutDetails":{"targetId":"tg1","targetMimeType":"text/plain"}})"});
  server_.on("GET", "/drive/v3/files/tg1", [](const FakeHttpServer::Recorded& r) {
    if (r.target.find("alt=media") != std::string::npos) return Reply{200, "Quarterly figures are up.\n", "text/plain"};
    return Reply{200, R"({"id":"tg1","name":"Quarterly.txt","mimeType":"text/plain","modifiedTime":"2024-05-01T10:00:00Z"})"};
  });
  select({"cloud://google/g1/sc1"});
  const test::InvokeRun built = build();
  const json::Value outcome = ok(built);
  ASSERT_TRUE(outcome.is_object()) << built.out << built.err;
  EXPECT_EQ(json::write_compact(*outcome.find("failed")), "0") << json::write_compact(outcome);
  EXPECT_NE(pack_texts().find("Quarterly figures are up."), std::string::npos);
  EXPECT_TRUE(server_.requests_to("/drive/v3/files/sc1/export").empty());
}

// A mail listing whose requests are refused with 429: the list request waits out its Retry-After,
// and a page whose messages could not all be loaded says so.
TEST_F(RemoteFaultsE2e, AListingRefusedWith429SaysSomeMessagesAreMissing) {
  server_.on_sequence("GET", std::string(gmail_root) + "/messages",
                      {Reply{.status = 429, .body = "slow down", .headers = {{"Retry-After", "1"}}},
                       Reply{200, R"({"messages":[{"id":"m1","threadId":"t1"},{"id":"m2","threadId":"t2"},)"
                                  R"({"id":"m3","threadId":"t3"}]})"}});
  for (const char* id : {"m1", "m3"}) {
    server_.on("GET", std::string(gmail_root) + "/messages/" + id,
               Reply{200, R"({"id":")" + std::string(id) + R"(","threadId":"t1","payload":{"headers":[]}})"});
  }
  server_.on("GET", std::string(gmail_root) + "/messages/m2",
             Reply{.status = 429, .body = "slow down", .headers = {{"Retry-After", "0"}}});
  const test::InvokeRun listed = run("list_gmail_messages", R"({"accountId":"g1","label":"INBOX","pageToken":null})");
  const json::Value page = ok(listed);
  ASSERT_TRUE(page.is_object()) << listed.out << listed.err;
  EXPECT_EQ(page.find("messages")->as_array().size(), 2u);
  ASSERT_NE(page.find("incomplete"), nullptr) << json::write_compact(page);
  EXPECT_TRUE(page.find("incomplete")->as_bool());
  EXPECT_EQ(server_.requests_to(std::string(gmail_root) + "/messages").size(), 2u);
  // Asked again once after its own refusal, then counted as not loaded.
  EXPECT_EQ(server_.requests_to(std::string(gmail_root) + "/messages/m2").size(), 2u);
}

}  // namespace
}  // namespace vl
