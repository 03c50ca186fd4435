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
  // `prepare(i)` runs at most once per item, on one of `threads` threads, never more than
  // `window` items ahead of the item taken last. With no threads every item is prepared in take().
  OrderedPrefetch(std::size_t count, std::size_t threads, std::size_t window, std::function<T(std::size_t)> prepare)
      : prepare_(std::move(prepare)), slots_(count), window_(std::max<std::size_t>(window, 1)) {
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

  // Items are taken in list order, each once. One that no thread has started yet is prepared
  // here rather than waited for.
  T take(std::size_t i) {
    if (threads_.empty()) return prepare_(i);
    std::unique_lock<std::mutex> lock(mutex_);
    taken_ = i + 1;
    // Each take lets the window reach one item further: one thread can start it.
    open_.notify_one();
    if (i >= next_) {
      next_ = i + 1;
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
        open_.wait(lock, [&] { return stop_ || next_ >= slots_.size() || next_ < taken_ + window_; });
        if (stop_ || next_ >= slots_.size()) return;
        i = next_++;
      }
      T result = prepare_(i);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[i].emplace(std::move(result));
      }
      filled_.notify_one();  // only take() waits here
    }
  }

  std::function<T(std::size_t)> prepare_;
  std::vector<std::optional<T>> slots_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable open_;    // threads wait here for an item inside the window
  std::condition_variable filled_;  // take() waits here for its item
  std::size_t next_ = 0;            // the first item no thread has started
  std::size_t taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vl::commands::build
