// The desktop shell on Linux: one GTK 3 window with a WebKitGTK web view that shows the embedded
// front end on a private scheme, the script bridge through which the page invokes commands and
// listens to events, the plugin commands of the capability `default`, and the single instance.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/context.hpp"
#include "platform/native_dialogs.hpp"
#include "json/result.hpp"
#include "json/value.hpp"

namespace vl::shell {

// The page's origin. Not `varnelith:`, which belongs to deep links.
inline constexpr std::string_view app_scheme = "varnelith-app";
inline constexpr std::string_view app_origin = "varnelith-app://localhost";

// Receives the one reply of an invocation, from any thread.
using ReplyFn = std::function<void(commands::Reply)>;
// Where the page's commands go (every name outside the plugin commands): the dispatcher, wired in
// by the start-up. Called on the main thread; answers every invocation exactly once, an unknown
// name included.
using CommandSink = std::function<void(std::string_view name, json::Value args, ReplyFn reply)>;

struct ShellOptions {
  // Where the single-instance lock and socket live; empty: the user's runtime folder.
  std::filesystem::path instance_folder;
  // Sees every event as it is sent to the page, on the GTK main thread.
  std::function<void(std::string_view event, const json::Value& payload)> event_observer;
};

class Application {
 public:
  // Create it on the thread that will run the GTK main loop.
  explicit Application(ShellOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  enum class Started { running, handed_over };
  // Claims the single instance (a later start hands `args` over here and is done), starts GTK,
  // the deep-link facility (which looks at `args`) and the dialogs, and opens the window `main`.
  // `args` begins with the program path. Failure: the shell's error text.
  Result<Started> start(std::span<const std::string> args);

  // The GTK main loop, until the window is closed (or SIGINT / SIGTERM closes it).
  void run();

  GtkWindow* window() const;
  WebKitWebView* web_view() const;
  // Events to every listener, from any thread; the page receives them on the main thread.
  commands::EventSink& events();
  // The window's dialogs, for the commands that ask the user.
  platform::NativeDialogs& dialogs();
  // Where the page's commands go from now on; until it is set they are refused. Whatever the sink
  // holds on to (the dispatcher and its workers) must be gone before the application is.
  void set_command_sink(CommandSink sink);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vl::shell
