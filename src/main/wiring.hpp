// The shell with the dispatcher wired in: the page's commands go to the dispatcher, and the
// commands' events and dialogs are the shell's.
#pragma once

#include "dispatch/dispatcher.hpp"
#include "shell/application.hpp"

namespace vl::app {

class WiredShell {
 public:
  explicit WiredShell(shell::ShellOptions options = {});
  WiredShell(const WiredShell&) = delete;
  WiredShell& operator=(const WiredShell&) = delete;

  shell::Application& shell() { return shell_; }

 private:
  shell::Application shell_;
  // After the shell, so it goes first: its workers may still send events and replies.
  Dispatcher dispatcher_;
};

}  // namespace vl::app
