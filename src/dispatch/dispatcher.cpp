// The command dispatcher.
#include "dispatch/dispatcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace vl::app {

std::string unknown_command_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

struct Dispatcher::Pools {
  Pools(unsigned tasks, unsigned blocking) : task_pool(tasks), blocking_pool(blocking) {}
  asio::thread_pool task_pool;
  asio::thread_pool blocking_pool;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

namespace {
unsigned pick(unsigned requested, unsigned minimum) {
  if (requested) return requested;
  return std::max(minimum, std::thread::hardware_concurrency());
}
}  // namespace

Dispatcher::Dispatcher(commands::EventSink& events, unsigned task_threads, unsigned blocking_threads,
                       platform::NativeDialogs* dialogs)
    : events_(events), dialogs_(dialogs), pools_(std::make_unique<Pools>(pick(task_threads, 4), pick(blocking_threads, 2))) {}

Dispatcher::~Dispatcher() {
  pools_->task_pool.join();
  pools_->blocking_pool.join();
}

bool Dispatcher::dispatch_command(std::string_view name, json::Value args, ReplyFn reply) {
  const Command* command = find_command(name);
  if (!command) return false;
  Pools* pools = pools_.get();
  commands::Context ctx{events_, [pools](std::function<void()> work) {
                          std::promise<void> done;
                          auto finished = done.get_future();
                          asio::post(pools->blocking_pool, [&] {
                            work();
                            done.set_value();
                          });
                          finished.wait();
                        },
                        dialogs_};
  if (command->mode == Mode::now) {
    command->run(ctx, args, reply);
    return true;
  }
  {
    std::lock_guard lock(pools->mutex);
    ++pools->running;
  }
  asio::post(pools->task_pool, [pools, command, ctx = std::move(ctx), args = std::move(args),
                                reply = std::move(reply)]() mutable {
    command->run(ctx, args, reply);
    std::lock_guard lock(pools->mutex);
    if (--pools->running == 0) pools->idle.notify_all();
  });
  return true;
}

void Dispatcher::wait_idle() {
  std::unique_lock lock(pools_->mutex);
  pools_->idle.wait(lock, [&] { return pools_->running == 0; });
}

}  // namespace vl::app
