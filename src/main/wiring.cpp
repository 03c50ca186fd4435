// Wires the dispatcher into the shell.
#include "main/wiring.hpp"

#include <utility>

namespace vl::app {

WiredShell::WiredShell(shell::ShellOptions options)
    : shell_(std::move(options)), dispatcher_(shell_.events(), 0, 0, &shell_.dialogs()) {
  // The sink keeps `this`, so the object must stay where it was built.
  shell_.set_command_sink([this](std::string_view name, json::Value args, shell::ReplyFn reply) {
    // `reply` is not moved: it is needed again when the dispatcher returns false.
    if (!dispatcher_.dispatch_command(name, std::move(args), reply)) reply(fail_text(unknown_command_text(name)));
  });
}

}  // namespace vl::app
