#include "commands/pack_build/remote/ordered_prefetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace vl::commands::build {
namespace {

using namespace std::chrono_literals;

// Counts the prepares running at once.
struct Concurrency {
  std::atomic<int> now{0}, most{0};
  void enter() {
    const int n = ++now;
    for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
    }
  }
  void leave() { --now; }
};

TEST(OrderedPrefetch, OneTakerGetsEveryItemInOrderEachPreparedOnce) {
  constexpr std::size_t count = 50;
  std::vector<std::atomic<int>> prepared(count);
  OrderedPrefetch<std::size_t> ahead(count, 4, 4, [&](std::size_t i) {
    ++prepared[i];
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 3)));
    return i * 10;
  });
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(ahead.take(i), i * 10);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(prepared[i].load(), 1) << i;
}

// The shape of the cloud items: a stage whose taker waits feeds a stage of fewer threads, whose
// results one taker takes in order. No item is lost or prepared twice, and no more than the first
// stage's threads ever prepare at once, however the second stage's threads race.
TEST(OrderedPrefetch, SeveralTakersOfAWaitingStageNeverPrepareThemselves) {
  constexpr std::size_t count = 120;
  std::vector<std::atomic<int>> fetched(count);
  Concurrency first;
  OrderedPrefetch<std::size_t> downloads(
      count, 8, 32,
      [&](std::size_t i) {
        first.enter();
        ++fetched[i];
        std::this_thread::sleep_for(1ms);
        first.leave();
        return i;
      },
      OrderedPrefetch<std::size_t>::Taker::waits);
  OrderedPrefetch<std::size_t> conversions(count, 3, 8, [&](std::size_t i) {
    const std::size_t got = downloads.take(i);
    if (i % 17 == 0) std::this_thread::sleep_for(5ms);  // a long conversion now and then
    return got + 1000;
  });
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(conversions.take(i), i + 1000);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(fetched[i].load(), 1) << i;
  EXPECT_LE(first.most.load(), 8);
  EXPECT_GE(first.most.load(), 2);
}

// Leaving early: the stages end without waiting for items nobody started.
TEST(OrderedPrefetch, StagesLeftEarlyEndPromptly) {
  std::atomic<int> started{0};
  const auto start = std::chrono::steady_clock::now();
  {
    OrderedPrefetch<int> downloads(
        1000, 8, 32,
        [&](std::size_t) {
          ++started;
          std::this_thread::sleep_for(2ms);
          return 0;
        },
        OrderedPrefetch<int>::Taker::waits);
    OrderedPrefetch<int> conversions(1000, 2, 8, [&](std::size_t i) { return downloads.take(i); });
    EXPECT_EQ(conversions.take(0), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_LT(started.load(), 1000);
}

}  // namespace
}  // namespace vl::commands::build
