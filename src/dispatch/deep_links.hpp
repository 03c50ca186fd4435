// The hand-over of a later start, the deep-link facility's current link and the menu-event
// handler: what the running application does with them, free of any window toolkit.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"

namespace vl::app {

inline constexpr std::string_view about_menu_item_id = "about_varnelith";

// The deep-link facility of the shell: it remembers the link that a start was given as its only
// argument. Thread-safe: the page may query it while a hand-over arrives.
class DeepLinkFacility {
 public:
  // `args` starts with the program path. When exactly one argument follows it and that argument
  // is a `varnelith` URL, it becomes the current link and "deep-link://new-url" announces it.
  void take_command_line(std::span<const std::string> args, commands::EventSink& events);
  // The current link as a one-element list, or none; never cleared once set.
  std::optional<std::vector<std::string>> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

// What the handlers need of the running application.
class AppHandle : public commands::EventSink {
 public:
  // Asks the window system to focus the window with this label; nothing when there is none.
  virtual void focus_window(std::string_view label) = 0;
  virtual DeepLinkFacility& deep_links() = 0;
};

// The URLs of the configured deep-link schemes (`varnelith`) among `args`, in order, each as the URL serialiser writes it.
// Arguments that are not absolute URLs, and URLs of other schemes, are skipped.
std::vector<std::string> filter_app_scheme_urls(std::span<const std::string> args);

// A later start handed over its arguments (program path first). The working directory is not used.
void forward_second_instance(AppHandle& app, std::span<const std::string> args, std::string_view working_directory);

void handle_menu_event(AppHandle& app, std::string_view item_id);

}  // namespace vl::app
