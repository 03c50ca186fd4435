// What every command body receives besides its arguments: the event sink through which long work
// reports, and the pool for blocking work. Nothing here knows about the window or the event loop.
#pragma once

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "commands/events.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "platform/native_dialogs.hpp"
#include "utils/endpoints.hpp"

namespace vl::commands {

// Events to every listener of the front end: a name of events.def and a JSON payload.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
};

// Runs a piece of blocking work (files, databases, conversion) off the task threads and waits.
using BlockingRunner = std::function<void(std::function<void()>)>;

// The wall clock and the random draw (uniform in [0, 1)) from which the commands take their times
// and their chances; tests hand in fixed ones.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
using RandomDraw = std::function<double()>;
inline std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }
inline double system_draw() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

struct Context {
  EventSink& events;
  BlockingRunner run_blocking;
  // The window's dialogs; none where no one can answer (tools without a script), which the
  // commands that ask treat as a cancel.
  platform::NativeDialogs* dialogs = nullptr;
  // Runs a wait that may last as long as another command (a running build of the same project)
  // on the calling thread; a task pool lends a thread meanwhile, so waiting commands never hold
  // back the others. Empty: the wait simply runs.
  BlockingRunner run_waiting;
  // Where the remote services are: production, or the fakes of a test.
  utils::RemoteEndpoints endpoints = utils::production_endpoints();
  WallClock now = system_now;
  RandomDraw draw = system_draw;
};

// Runs `wait` through the context's waiting path.
inline void wait_in(Context& ctx, const std::function<void()>& wait) {
  if (ctx.run_waiting) {
    ctx.run_waiting(wait);
  } else {
    wait();
  }
}

using Reply = Result<json::Value>;

// The answer of a body whose issue has not been built yet: never a pretended success.
inline Error not_built(std::string_view name) { return fail("Failed to run {}: not built yet", name); }

}  // namespace vl::commands
