/*
 * Checks the events a build reports and the lock that keeps builds of one project apart. The event
 * helpers write to a recording sink whose lines are compared as whole text, so the order of events
 * and of JSON keys both count. A lock is taken by project id and held until its object is
 * destroyed; a second try is refused, while a blocking acquire waits.
 */
#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/build_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "json/writer.hpp"
#include "support/event_sinks.hpp"

namespace vl::commands::build {
namespace {

using test::RecordingSink;

TEST(BuildEvents, StageEntryAndPayloadKeysInByteOrder) {
  RecordingSink sink;
  enter_stage(sink, "p1", "checking", "Checking for changes", 10);
  // Without a percentage the percent event is left out: two lines instead of three.
  enter_stage(sink, "p1", "scanning", "Scanning selected items", std::nullopt);
  emit_cancelled(sink);
  emit_pack_error(sink, "p1", "boom");
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                            R"(varnelith-progress {"message":"Checking for changes","project_id":"p1"})",
                            R"(qv://progress-stage {"message":"Checking for changes","stage":"checking"})",
                            R"(qv://progress-percent {"value":10})",
                            R"(varnelith-progress {"message":"Scanning selected items","project_id":"p1"})",
                            R"(qv://progress-stage {"message":"Scanning selected items","stage":"scanning"})",
                            R"(qv://progress-stage {"message":"Conversion cancelled by user","stage":"cancelled"})",
                            R"(varnelith-error {"error":"boom","project_id":"p1"})",
                        }));
}

TEST(ProjectBuildLock, SecondBuildOfTheSameProjectIsRefusedOthersRun) {
  auto first = ProjectBuildLock::try_acquire("a");
  ASSERT_TRUE(first);
  EXPECT_FALSE(ProjectBuildLock::try_acquire("a"));
  // The lock is a temporary here, so "b" is free again after this statement.
  EXPECT_TRUE(ProjectBuildLock::try_acquire("b"));
  first.reset();
  EXPECT_TRUE(ProjectBuildLock::try_acquire("a"));
}

TEST(ProjectBuildLock, ExportWaitsForTheRunningBuild) {
  auto build = ProjectBuildLock::try_acquire("w");
  ASSERT_TRUE(build);
  std::atomic<bool> got{false};
  std::thread exporter([&] {
    ProjectBuildLock lock = ProjectBuildLock::acquire("w");
    got = true;
  });
  // Gives the exporter time to reach acquire.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  build.reset();
  // Joining before the reset would deadlock, as the exporter waits for that lock.
  exporter.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(ProjectBuildLock::try_acquire("w"));
}

}  // namespace
}  // namespace vl::commands::build
