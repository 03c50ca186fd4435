// The command dispatcher: runs a command at once on the calling thread or as a task on the
// worker pool, and answers each invocation exactly once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "commands/context.hpp"
#include "json/value.hpp"
#include "dispatch/command_table.hpp"

namespace vl::app {

// "Command {name} not found": the shell's answer for a name outside the table.
std::string unknown_command_text(std::string_view name);

class Dispatcher {
 public:
  // `task_threads` and `blocking_threads`: 0 picks a count from the machine.
  // `dialogs`, when given, must outlive the dispatcher.
  explicit Dispatcher(commands::EventSink& events, unsigned task_threads = 0, unsigned blocking_threads = 0,
                      platform::NativeDialogs* dialogs = nullptr);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // False for a name outside the table: nothing runs and `reply` is not called.
  bool dispatch_command(std::string_view name, json::Value args, ReplyFn reply);
  // Runs one command of the table (or one made like it) in its mode. A body that throws is
  // answered "Failed to run {name}: {what}".
  void dispatch(const Command& command, json::Value args, ReplyFn reply);

  // The remote addresses handed to every command from now on (varnelith-invoke's test override).
  void use_endpoints(utils::RemoteEndpoints endpoints) { endpoints_ = std::move(endpoints); }

  // Waits for every task started so far (tools and tests; the window never waits).
  void wait_idle();

 private:
  struct Pools;
  commands::EventSink& events_;
  platform::NativeDialogs* dialogs_;
  utils::RemoteEndpoints endpoints_ = utils::production_endpoints();
  std::unique_ptr<Pools> pools_;
};

}  // namespace vl::app
