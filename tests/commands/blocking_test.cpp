// Blocking work of commands: the value comes back, and a throw becomes the task's failure text.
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

  Context dropping{sink, [](std::function<void()>) {}};
  const auto never = run_blocking_task(dropping, [] { return 1; });
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error().text, "the task ended without an answer");
}

}  // namespace
}  // namespace vl::commands
