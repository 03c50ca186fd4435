// Independent work on every index of a list, spread over a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace vl::utils {

// Runs fn(i) once for every i below `count`, on up to `threads` threads, this one among them,
// and returns when all are done. The indices go out `chunk` at a time so that small pieces of work
// do not meet on one counter (a chunk of 1 for slow ones); `fn` must not throw and must touch only
// what index i owns or reads only.
template <class Fn>
void parallel_for(std::size_t count, std::size_t threads, Fn fn, std::size_t chunk = 64) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (;;) {
      const std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
      if (begin >= count) return;
      const std::size_t end = std::min(count, begin + chunk);
      for (std::size_t i = begin; i < end; ++i) fn(i);
    }
  };
  if (count == 0) return;
  const std::size_t chunks = (count + chunk - 1) / chunk;
  const std::size_t helpers = std::min(std::max<std::size_t>(threads, 1), chunks) - 1;
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(run);
  run();
}

}  // namespace vl::utils
