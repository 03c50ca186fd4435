// The command dispatcher.
#include "dispatch/dispatcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "model/identity_replies.hpp"
#include "utils/account_token_cache.hpp"
#include "utils/log.hpp"

namespace vl::app {

std::string unknown_command_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// A pool that starts a thread only when its work outnumbers its threads, up to its limit: a process
// that runs one command (the invoke tool, a test) starts the one or two threads that command uses,
// not a machine's worth for each pool. Its end waits for the work given to it.
class GrowingPool {
 public:
  explicit GrowingPool(unsigned most) : most_(most) {}
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;
  ~GrowingPool() {
    // The pool stops once the work given to it is done; its threads then return.
    pool_.wait();
    for (std::thread& t : threads_) t.join();
  }

  template <class Work>
  void post(Work work) {
    {
      std::lock_guard lock(mutex_);
      ++unfinished_;
      try {
        grow_if_short();
      } catch (const std::system_error&) {
        --unfinished_;  // no thread at all to run it: the caller hears why
        throw;
      }
    }
    asio::post(pool_, [this, work = std::move(work)]() mutable {
      struct Finished {
        GrowingPool& pool;
        ~Finished() {
          std::lock_guard lock(pool.mutex_);
          --pool.unfinished_;
        }
      } finished{*this};
      work();
    });
  }

  // One thread more may run: for a task that waits long on its thread.
  void raise_limit() {
    std::lock_guard lock(mutex_);
    ++most_;
    grow_if_short();
  }

 private:
  // A thread that cannot start is done without while the pool has one: the work waits its turn.
  void grow_if_short() {
    if (unfinished_ <= threads_.size() || threads_.size() >= most_) return;
    try {
      threads_.emplace_back([this] { pool_.attach(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) throw;
    }
  }

  asio::thread_pool pool_{0};
  std::mutex mutex_;
  std::size_t most_;
  std::size_t unfinished_ = 0;  // work posted and not done yet
  std::vector<std::thread> threads_;
};

struct Dispatcher::Pools {
  Pools(unsigned tasks, unsigned blocking) : blocking_pool(blocking), task_pool(tasks) {}

  // Blocking work on its pool; the caller waits, and an exception of the work is rethrown here.
  void run_blocking(const std::function<void()>& work) {
    std::promise<void> done;
    auto finished = done.get_future();
    blocking_pool.post([&] {
      try {
        work();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    finished.get();
  }

  // A long wait on the calling thread. While it lasts, the task pool may run one thread more than
  // it has waiters, so a few commands waiting for a build never take every task thread.
  void run_waiting(const std::function<void()>& wait) {
    {
      std::lock_guard lock(mutex);
      if (++waiting > lent) {
        ++lent;
        task_pool.raise_limit();
      }
    }
    struct Done {
      Pools& pools;
      ~Done() {
        std::lock_guard lock(pools.mutex);
        --pools.waiting;
      }
    } done{*this};
    wait();
  }

  // Before the pools, so ended after them: a command still running as the pools end counts itself
  // out under this lock.
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  std::size_t waiting = 0;
  std::size_t lent = 0;  // threads the task pool may run beyond its own count
  // The blocking pool before the task pool, so ended after it: a task may still hand blocking work
  // on while the task pool ends.
  GrowingPool blocking_pool;
  GrowingPool task_pool;
};

namespace {
unsigned pick(unsigned requested, unsigned minimum) {
  if (requested) return requested;
  return std::max(minimum, std::thread::hardware_concurrency());
}

// Every failure is written here, once, with the command's name as its area tag. A cancel is no
// failure; a failure whose line was written where it arose is not said again. A quoted string value
// in the text (a decoder's echo of what it received, which may be a token) is left out.
void log_failure(std::string_view command, const commands::Reply& reply) {
  if (reply.ok() || reply.error().cancelled() || reply.error().reported) return;
  utils::log_error(fmt::format("[{}] {}", command, model::without_quoted_values(reply.error().text)));
}

// Runs the command and answers once, whatever its body throws.
void run_guarded(const Command& command, commands::Context& ctx, const json::Value& args, const ReplyFn& reply) {
  bool answered = false;
  const ReplyFn once = [&](commands::Reply r) {
    answered = true;
    log_failure(command.name, r);
    reply(std::move(r));
  };
  std::string what;
  try {
    command.run(ctx, args, once);
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  if (!answered) once(fail("Failed to run {}: {}", command.name, what));
}
}  // namespace

Dispatcher::Dispatcher(commands::EventSink& events, unsigned task_threads, unsigned blocking_threads,
                       platform::NativeDialogs* dialogs)
    : events_(events), dialogs_(dialogs), pools_(std::make_unique<Pools>(pick(task_threads, 4), pick(blocking_threads, 2))) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch_command(std::string_view name, json::Value args, ReplyFn reply) {
  const Command* command = find_command(name);
  if (!command) return false;
  dispatch(*command, std::move(args), std::move(reply));
  return true;
}

void Dispatcher::dispatch(const Command& command, json::Value args, ReplyFn reply) {
  Pools* pools = pools_.get();
  commands::Context ctx{events_, [pools](std::function<void()> work) { pools->run_blocking(work); }, dialogs_,
                        [pools](std::function<void()> wait) { pools->run_waiting(wait); }, endpoints_};
  // Each command reads an account's tokens once, however many requests it sends.
  ctx.endpoints.tokens = std::make_shared<utils::AccountTokenCache>();
  if (command.mode == Mode::now) {
    run_guarded(command, ctx, args, reply);
    return;
  }
  {
    std::lock_guard lock(pools->mutex);
    ++pools->running;
  }
  auto counted_out = [pools] {
    std::lock_guard lock(pools->mutex);
    if (--pools->running == 0) pools->idle.notify_all();
  };
  try {
    pools->task_pool.post([&command, ctx = std::move(ctx), args = std::move(args), reply = std::move(reply),
                           counted_out]() mutable {
      run_guarded(command, ctx, args, reply);
      counted_out();
    });
  } catch (const std::system_error&) {
    counted_out();  // never posted: wait_idle does not wait for it
    throw;
  }
}

void Dispatcher::wait_idle() {
  std::unique_lock lock(pools_->mutex);
  pools_->idle.wait(lock, [&] { return pools_->running == 0; });
}

}  // namespace vl::app
