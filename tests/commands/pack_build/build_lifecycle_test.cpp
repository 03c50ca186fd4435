// A build through the real dispatcher in one process, as the window runs it, against a fake Gmail
// whose thread requests hang until the test lets them go: a cancel ends the build at once with the
// requests still in flight, and deleting the project while it builds cancels the build, waits for
// it and leaves nothing of the project behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/project_fixture.hpp"
#include "dispatch/dispatcher.hpp"
#include "fakes/fake_http_server.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/event_sinks.hpp"
#include "utils/endpoints.hpp"
#include "utils/secure_storage.hpp"
#include "utils/test_env.hpp"
#include "utils/time.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;

class BuildLifecycle : public test::AppDataTest {
 protected:
  void SetUp() override {
    test::AppDataTest::SetUp();
    ASSERT_TRUE(utils::init_account_tables().ok());
    const auto expiry = utils::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::hours(1));
    ASSERT_TRUE(utils::store_google_tokens("g1", "a@example.com", "ga", "gr", expiry, {"openid"}).ok());
    utils::RemoteEndpoints endpoints = utils::production_endpoints();
    endpoints.gmail = server_.base_url();
    dispatcher_.use_endpoints(endpoints);
    // Every thread request hangs until the test ends (or a minute passes).
    for (int k = 0; k < 4; ++k) {
      const std::string id = "t" + std::to_string(k);
      server_.on("GET", "/gmail/v1/users/me/threads/" + id, [this](const FakeHttpServer::Recorded&) {
        ++hanging_;
        for (int waited = 0; !released_ && waited < 60'000; waited += 10) std::this_thread::sleep_for(10ms);
        return Reply{503, "released"};
      });
      uris_.push_back("email-thread://google/g1/" + id);
    }
  }
  void TearDown() override {
    released_ = true;
    dispatcher_.wait_idle();
  }

  // Starts a command; its reply, as "ok:" or "err:" and the text, comes through the future.
  std::future<std::string> start(const std::string& name, const std::string& args) {
    auto replied = std::make_shared<std::promise<std::string>>();
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.ok()) << args;
    EXPECT_TRUE(dispatcher_.dispatch_command(name, *parsed, [replied](commands::Reply r) {
      replied->set_value(r.ok() ? "ok:" + json::write_compact(*r) : "err:" + r.error().text);
    }));
    return replied->get_future();
  }
  std::string now(const std::string& name, const std::string& args) { return start(name, args).get(); }
  void wait_for_hanging_requests() {
    for (int waited = 0; hanging_ == 0 && waited < 10'000; waited += 5) std::this_thread::sleep_for(5ms);
    ASSERT_GT(hanging_.load(), 0) << "no thread request reached the fake";
    std::this_thread::sleep_for(100ms);
  }

  std::atomic<bool> released_{false};
  std::atomic<int> hanging_{0};
  FakeHttpServer server_;
  test::NullSink sink_;
  app::Dispatcher dispatcher_{sink_, 4, 2};
  std::vector<std::string> uris_;
};

TEST_F(BuildLifecycle, ACancelEndsABuildWithRequestsInFlightWithinASecond) {
  const std::string id = test::project_selecting(uris_);
  auto built = start("varnelith_project", R"({"projectId":")" + id + R"("})");
  wait_for_hanging_requests();
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(now("cancel_varnelith", "{}"), "ok:true");
  ASSERT_EQ(built.wait_for(5s), std::future_status::ready) << "the build did not end after the cancel";
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  EXPECT_EQ(built.get(), "err:Conversion cancelled by user");
  EXPECT_LT(took, 1200ms);
  std::printf("[measure] cancel with %d requests hanging: %lld ms\n", hanging_.load(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(BuildLifecycle, DeletingAProjectWhileItBuildsCancelsTheBuildAndLeavesNothing) {
  const std::string id = test::project_selecting(uris_);
  const fs::path pack = test::pack_folder(id);
  auto built = start("varnelith_project", R"({"projectId":")" + id + R"("})");
  wait_for_hanging_requests();
  ASSERT_TRUE(fs::exists(pack));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(now("delete_project", R"({"projectId":")" + id + R"("})"), "ok:true");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  ASSERT_EQ(built.wait_for(5s), std::future_status::ready);
  // The build says why it stopped: not the user's cancel.
  EXPECT_EQ(built.get(), "err:The build stopped because its project was deleted.");
  dispatcher_.wait_idle();
  EXPECT_FALSE(fs::exists(project_dir(id)));
  EXPECT_FALSE(fs::exists(pack));
  EXPECT_TRUE(fs::is_empty(pack.parent_path())) << "something was left in the library";
  EXPECT_EQ(now("list_projects", "{}"), "ok:[]");
  // A build of the project afterwards finds no project.
  EXPECT_EQ(now("varnelith_project", R"({"projectId":")" + id + R"("})"), "err:Project metadata not found: " + id);
}

}  // namespace
}  // namespace vl
