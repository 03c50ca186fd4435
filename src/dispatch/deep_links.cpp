// Deep links and menu events.
#include "dispatch/deep_links.hpp"

#include <algorithm>

#include "platform/app_config.hpp"
#include "utils/url.hpp"

namespace vl::app {
namespace {

// Turns command-line arguments into deep-link events and passes the About menu item on as an
// event. An argument counts only if it parses as a URL and its scheme is in the configured list;
// the serialised form is kept, not the raw text. A later start goes first through the facility,
// which stores a lone link under its mutex, then through the filter over all arguments, and last
// to the window focus.
std::optional<std::string> qualifying_url(const std::string& arg) {
  auto url = utils::parse_url(arg);
  if (!url.ok()) return std::nullopt;
  const auto& schemes = platform::app_config.deep_link_schemes;
  if (std::find(schemes.begin(), schemes.end(), url->scheme) == schemes.end()) return std::nullopt;
  return url->serialize();
}

json::Value url_list(const std::vector<std::string>& urls) {
  json::Array items;
  for (const auto& u : urls) items.emplace_back(u);
  return json::Value(std::move(items));
}

}  // namespace

void DeepLinkFacility::take_command_line(std::span<const std::string> args, commands::EventSink& events) {
  // Program path plus one argument makes 2; with any other count the stored link stays as it was.
  if (args.size() != 2) return;
  auto url = qualifying_url(args[1]);
  if (!url) return;
  std::vector<std::string> list{*url};
  {
    // The lock ends before emit(), so a sink that calls current() on this thread does not block on
    // a mutex it already holds.
    std::lock_guard lock(mutex_);
    current_ = list;
  }
  events.emit(commands::events::deep_link_new_url, url_list(list));
}

std::optional<std::vector<std::string>> DeepLinkFacility::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::vector<std::string> filter_app_scheme_urls(std::span<const std::string> args) {
  std::vector<std::string> urls;
  for (const auto& arg : args) {
    if (auto url = qualifying_url(arg)) urls.push_back(std::move(*url));
  }
  return urls;
}

void forward_second_instance(AppHandle& app, std::span<const std::string> args, std::string_view) {
  // The facility looks first, so a lone URL is announced twice: by it and below.
  app.deep_links().take_command_line(args, app);
  // 2-3. Every qualifying argument, the program path included.
  const auto urls = filter_app_scheme_urls(args);
  if (!urls.empty()) app.emit(commands::events::deep_link_new_url, url_list(urls));
  // Focus; a missing window is not an error.
  app.focus_window(platform::app_config.window.label);
}

void handle_menu_event(AppHandle& app, std::string_view item_id) {
  // Other item ids are ignored.
  if (item_id == about_menu_item_id) app.emit(commands::events::about_varnelith, json::Value(nullptr));
}

}  // namespace vl::app
