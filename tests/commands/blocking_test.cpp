// Blocking work of commands: the value comes back, a Result of the work comes back as it is, and a
// throw becomes an error of kind `thrown` that the command words with `thrown_as`.
#include "commands/blocking.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include "support/event_sinks.hpp"

namespace vl::commands {
namespace {

using vl::test::NullSink;

TEST(BlockingTask, RunsOnTheRunnerAndGivesBackTheValueOrTheFailure) {
  NullSink sink;
  std::thread::id ran_on;
  Context ctx{sink, [&](std::function<void()> work) {
                std::thread worker([&] {
                  ran_on = std::this_thread::get_id();
                  work();
                });
                worker.join();
              }};
  const auto value = run_blocking_task(ctx, [] { return 42; });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());

  const auto thrown = run_blocking_task(ctx, []() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().text, "disk on fire");
  EXPECT_EQ(thrown.error().kind, ErrorKind::thrown);
  EXPECT_EQ(thrown_as(thrown.error(), "Failed to list").text, "Failed to list: disk on fire");

  Context dropping{sink, [](std::function<void()>) {}};
  const auto never = run_blocking_task(dropping, [] { return 1; });
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error().text, "the task ended without an answer");
}

TEST(BlockingTask, AResultOfTheWorkComesBackOnceWrappedWithItsKind) {
  NullSink sink;
  Context ctx{sink, [](std::function<void()> work) { work(); }};
  const Result<int> good = run_blocking_task(ctx, []() -> Result<int> { return 7; });
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);

  const Result<void> cancelled = run_blocking_task(ctx, []() -> Result<void> { return cancel_text("Stopped"); });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().cancelled());
  // The work's own error keeps its words.
  EXPECT_EQ(thrown_as(cancelled.error(), "Failed to list").text, "Stopped");

  bool ran = false;
  const Result<void> plain = run_blocking_task(ctx, [&] { ran = true; });
  EXPECT_TRUE(plain.ok());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vl::commands
