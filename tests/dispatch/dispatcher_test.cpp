// The dispatcher's guarantees: every invocation is answered once, even when a body throws, and
// commands that wait for a running build hold back no other command.
#include "dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "commands/pack_build/build_lock.hpp"
#include "json/reader.hpp"
#include "support/event_sinks.hpp"
#include "utils/log.hpp"
#include "utils/test_env.hpp"

namespace vl::app {
namespace {

using namespace std::chrono_literals;
using vl::test::NullSink;

void throws_in_body(commands::Context&, const json::Value&, const ReplyFn&) {
  throw std::runtime_error("disk on fire");
}
void throws_in_blocking_work(commands::Context& ctx, const json::Value&, const ReplyFn& reply) {
  ctx.run_blocking([] { throw std::runtime_error("worker gone"); });
  reply(json::Value(true));
}
void throws_something_else(commands::Context&, const json::Value&, const ReplyFn&) { throw 42; }
void answers_then_throws(commands::Context&, const json::Value&, const ReplyFn& reply) {
  reply(json::Value(1));
  throw std::runtime_error("after the answer");
}

struct Answers {
  std::mutex mutex;
  std::vector<std::string> texts;
  ReplyFn collect() {
    return [this](commands::Reply r) {
      std::lock_guard lock(mutex);
      texts.push_back(r.ok() ? "ok" : r.error().text);
    };
  }
};

std::string answer_of(Dispatcher& d, const Command& command) {
  Answers answers;
  d.dispatch(command, json::Value::object(), answers.collect());
  d.wait_idle();
  std::lock_guard lock(answers.mutex);
  EXPECT_EQ(answers.texts.size(), 1u) << command.name;
  return answers.texts.empty() ? "" : answers.texts.front();
}

TEST(Dispatcher, ABodyThatThrowsIsAnsweredOnceAndThePoolsGoOn) {
  struct Case {
    Wrapper run;
    std::string expected;
  };
  const Case cases[] = {
      {&throws_in_body, "Failed to run boom: disk on fire"},
      {&throws_in_blocking_work, "Failed to run boom: worker gone"},
      {&throws_something_else, "Failed to run boom: unknown exception"},
      {&answers_then_throws, "ok"},
  };
  NullSink sink;
  Dispatcher d(sink, 1, 1);
  for (const Case& c : cases) {
    for (Mode mode : {Mode::now, Mode::task}) {
      const Command command{"boom", mode, c.run, 0};
      EXPECT_EQ(answer_of(d, command), c.expected) << (mode == Mode::now ? "now" : "task");
    }
  }
  // The single task thread and the single blocking thread are still there.
  const Command* version = find_command("get_app_version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(answer_of(d, *version), "ok");
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Tasks that each wait until all of them run at once (or a deadline long past what they need).
struct Gathering {
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t present = 0;
  std::size_t met = 0;  // tasks that saw every other one running
  void join(std::size_t all) {
    std::unique_lock lock(mutex);
    ++present;
    arrived.notify_all();
    if (arrived.wait_for(lock, 10s, [&] { return present >= all; })) ++met;
  }
};
Gathering* gathering = nullptr;
void gathers(commands::Context& ctx, const json::Value&, const ReplyFn& reply) {
  ctx.run_blocking([] { gathering->join(4); });
  reply(json::Value(true));
}
void blocks_briefly(commands::Context& ctx, const json::Value&, const ReplyFn& reply) {
  ctx.run_blocking([] {});
  reply(json::Value(true));
}

// A dispatcher starts a thread only when its work needs one: one command at a time keeps a thread
// or two in each pool (the next command may be posted a moment before the last one's thread counts
// itself free), far below their limits, and commands that run at once get threads of their own.
TEST(Dispatcher, StartsThreadsAsTheCommandsNeedThem) {
  NullSink sink;
  const std::size_t before = thread_count();
  Dispatcher d(sink, 8, 8);
  EXPECT_EQ(thread_count(), before);
  const Command one{"one", Mode::task, &blocks_briefly, 0};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answer_of(d, one), "ok");
  EXPECT_LE(thread_count(), before + 4);

  Gathering together;
  gathering = &together;
  const Command gather{"gather", Mode::task, &gathers, 0};
  Answers answers;
  for (int i = 0; i < 4; ++i) d.dispatch(gather, json::Value::object(), answers.collect());
  d.wait_idle();
  gathering = nullptr;
  EXPECT_EQ(together.met, 4u);
  EXPECT_EQ(answers.texts, std::vector<std::string>(4, "ok"));
}

// A failure is written once, where the command answers: one "[ERROR] [{command}] {text}" line,
// none for a cancel or for a failure whose line was written where it arose, and never a quoted
// string value the text echoes (a decoder's echo of what it was given, which may be a token).
void fails_plainly(commands::Context&, const json::Value&, const ReplyFn& reply) {
  reply(fail_text("Failed to load metadata: no such project"));
}
void is_cancelled(commands::Context&, const json::Value&, const ReplyFn& reply) {
  reply(cancel_text("Export cancelled by user."));
}
void fails_reported(commands::Context&, const json::Value&, const ReplyFn& reply) {
  reply(utils::reported("[varnelith] Failed to write combined file /p/files.md: disk full",
                        fail_text("Failed to write combined file: disk full")));
}
void fails_echoing(commands::Context&, const json::Value&, const ReplyFn& reply) {
  reply(fail_text("invalid args `code` for command `x`: invalid type: string \"s3cr3t\", expected u32"));
}
void throws_once(commands::Context&, const json::Value&, const ReplyFn&) { throw std::runtime_error("disk on fire"); }

TEST(Dispatcher, WritesEachFailureOnceWhereItAnswers) {
  const struct {
    Wrapper run;
    std::string lines;
  } cases[] = {
      {&fails_plainly, "[ERROR] [cmd_under_test] Failed to load metadata: no such project\n"},
      {&is_cancelled, ""},
      {&fails_reported, "[ERROR] [varnelith] Failed to write combined file /p/files.md: disk full\n"},
      {&fails_echoing,
       "[ERROR] [cmd_under_test] invalid args `code` for command `x`: invalid type: string, expected u32\n"},
      {&throws_once, "[ERROR] [cmd_under_test] Failed to run cmd_under_test: disk on fire\n"},
  };
  NullSink sink;
  Dispatcher d(sink, 1, 1);
  for (const auto& c : cases) {
    for (Mode mode : {Mode::now, Mode::task}) {
      const Command command{"cmd_under_test", mode, c.run, 0};
      testing::internal::CaptureStderr();
      answer_of(d, command);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines) << (mode == Mode::now ? "now" : "task");
    }
  }
}

class DispatcherWaiting : public test::AppDataTest {};

TEST_F(DispatcherWaiting, ExportsWaitingForARunningBuildDoNotFreezeOtherCommands) {
  NullSink sink;
  Dispatcher d(sink, 2, 1);
  auto build = commands::build::ProjectBuildLock::try_acquire("busy-project");
  ASSERT_TRUE(build.has_value());

  Answers waiting;
  const auto args = json::parse(R"({"projectId":"busy-project"})");
  ASSERT_TRUE(args.ok());
  for (int i = 0; i < 4; ++i) {
    const char* name = i % 2 ? "export_llm_context_shape" : "export_llm_context";
    ASSERT_TRUE(d.dispatch_command(name, *args, waiting.collect()));
  }

  // More waiters than task threads, and still a command of another kind is answered at once.
  std::promise<commands::Reply> replied;
  auto version = replied.get_future();
  ASSERT_TRUE(d.dispatch_command("get_app_version", json::Value::object(),
                                 [&](commands::Reply r) { replied.set_value(std::move(r)); }));
  ASSERT_EQ(version.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(version.get().ok());
  {
    std::lock_guard lock(waiting.mutex);
    EXPECT_TRUE(waiting.texts.empty()) << "the exports ran while the build held the project";
  }

  // The build ends: every export goes on and answers (the project does not exist here).
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  build.reset();
  d.wait_idle();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  std::lock_guard lock(waiting.mutex);
  EXPECT_EQ(waiting.texts.size(), 4u);
}

}  // namespace
}  // namespace vl::app
