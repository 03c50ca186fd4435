// Work spread over threads: every index once, whatever the count and the number of threads.
#include "utils/parallel_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

TEST(ParallelFor, RunsEveryIndexOnce) {
  for (const std::size_t count : {0u, 1u, 63u, 64u, 65u, 1000u}) {
    for (const std::size_t threads : {0u, 1u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(count) + " items on " + std::to_string(threads) + " threads");
      std::vector<std::atomic<int>> runs(count);
      vl::utils::parallel_for(count, threads, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    }
  }
}

}  // namespace
