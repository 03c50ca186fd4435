// Work on a list of items done ahead on a few threads and handed over strictly in list order, so
// the remote waits of many items overlap while events and documents still follow the selection.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vl::commands::build {

template <class T>
class OrderedPrefetch {
 public:
  // What take() does with an item that no thread has started yet.
  enum class Taker { helps, waits };

  // `prepare(i)` runs at most once per item, on one of `threads` threads, never more than
  // `window` items ahead of the furthest item taken. With no threads every item is prepared in
  // take(). A taker that waits never prepares an item itself, so no more than `threads` items are
  // ever being prepared at once.
  OrderedPrefetch(std::size_t count, std::size_t threads, std::size_t window, std::function<T(std::size_t)> prepare,
                  Taker taker = Taker::helps)
      : prepare_(std::move(prepare)),
        slots_(count),
        started_(count, false),
        window_(std::max<std::size_t>(window, 1)),
        taker_helps_(taker == Taker::helps) {
    for (std::size_t t = 0; t < std::min(threads, count); ++t) threads_.emplace_back([this] { work(); });
  }
  OrderedPrefetch(const OrderedPrefetch&) = delete;
  OrderedPrefetch& operator=(const OrderedPrefetch&) = delete;
  // Items not started are never started; the ones running are waited for (their own bounds end
  // them) and their results dropped.
  ~OrderedPrefetch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    open_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Items are taken each once, in list order by one taker or roughly so by several (the threads
  // of a later stage). Unless the taker waits, one that no thread has started yet is prepared here.
  T take(std::size_t i) {
    if (threads_.empty()) return prepare_(i);
    std::unique_lock<std::mutex> lock(mutex_);
    taken_ = std::max(taken_, i + 1);
    // Each take lets the window reach further: threads can start what came into it.
    open_.notify_all();
    if (taker_helps_ && !started_[i]) {
      started_[i] = true;
      lock.unlock();
      return prepare_(i);
    }
    filled_.wait(lock, [&] { return slots_[i].has_value(); });
    T out = std::move(*slots_[i]);
    slots_[i].reset();
    return out;
  }

 private:
  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        open_.wait(lock, [&] {
          while (next_ < slots_.size() && started_[next_]) ++next_;  // taken and prepared by a taker
          return stop_ || next_ >= slots_.size() || next_ < taken_ + window_;
        });
        if (stop_ || next_ >= slots_.size()) return;
        i = next_++;
        started_[i] = true;
      }
      T result = prepare_(i);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[i].emplace(std::move(result));
      }
      filled_.notify_all();  // several takers may wait, each for its own item
    }
  }

  std::function<T(std::size_t)> prepare_;
  std::vector<std::optional<T>> slots_;
  std::vector<bool> started_;  // by a thread or a taker
  const std::size_t window_;
  const bool taker_helps_;
  std::mutex mutex_;
  std::condition_variable open_;    // threads wait here for an item inside the window
  std::condition_variable filled_;  // take() waits here for its item
  std::size_t next_ = 0;            // no item before it is left to start
  std::size_t taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vl::commands::build
