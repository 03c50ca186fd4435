// The fixed configuration the shell is built with: identity, the one window, the deep-link
// schemes and the capability `default`, which lists the shell's own plugin commands the page may
// use. The program's own commands are not subject to it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vl::platform {

struct WindowConfig {
  std::string_view label;
  std::string_view content;  // entry file of the embedded front end
  std::string_view title;
  int width;  // initial inner size, logical pixels
  int height;
  int min_width;  // minimum inner size; it governs the initial size too
  int min_height;
};

struct AppConfig {
  std::string_view identifier;
  std::string_view product_name;
  std::string_view version;
  WindowConfig window;
  std::array<std::string_view, 1> deep_link_schemes;
};

inline constexpr AppConfig app_config{
    .identifier = "com.varnelith.desktop",
    .product_name = "Varnelith",
    .version = "1.0.3",
    .window = {.label = "main", .content = "index.html", .title = "Varnelith",
               .width = 1200, .height = 800, .min_width = 1280, .min_height = 700},
    .deep_link_schemes = {"varnelith"},
};

// Plugin commands are named "plugin:{plugin}|{command}".
inline constexpr std::string_view plugin_command_prefix = "plugin:";

// The capability `default`: events, the deep-link query and the five dialogs.
inline constexpr std::array<std::string_view, 10> granted_plugin_commands = {
    "plugin:event|listen",  "plugin:event|unlisten",  "plugin:event|emit",    "plugin:event|emit_to",
    "plugin:deep-link|get_current",
    "plugin:dialog|ask",    "plugin:dialog|confirm",  "plugin:dialog|message", "plugin:dialog|open",
    "plugin:dialog|save",
};

bool is_plugin_command(std::string_view name);
bool is_granted_plugin_command(std::string_view name);
// The refusal of a plugin command outside the capability.
std::string refused_plugin_command_text(std::string_view name);

// The Content-Security-Policy sent with the page: scripts only from the application, connections
// only to it and to `connect_sources` (space-separated origins fixed at build time).
std::string content_security_policy(std::string_view connect_sources);

}  // namespace vl::platform
