// The capability check and the page's content security policy.
#include "platform/app_config.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vl::platform {

// Matches command names against the granted list and builds the texts that go with it: the refusal
// message and the page's policy. The functions keep no state.
bool is_plugin_command(std::string_view name) { return name.starts_with(plugin_command_prefix); }

bool is_granted_plugin_command(std::string_view name) {
  // Whole names are compared, so "plugin:event|listen2" is not granted by "plugin:event|listen".
  return std::find(granted_plugin_commands.begin(), granted_plugin_commands.end(), name) !=
         granted_plugin_commands.end();
}

std::string refused_plugin_command_text(std::string_view name) {
  return fmt::format("Command {} not allowed by the capability default", name);
}

std::string content_security_policy(std::string_view connect_sources) {
  std::string connect = "'self'";
  // The space keeps the sources apart from 'self'; without sources the directive stays
  // "connect-src 'self'".
  if (!connect_sources.empty()) connect += fmt::format(" {}", connect_sources);
  return fmt::format(
      "default-src 'self'; script-src 'self'; connect-src {}; img-src 'self' data: blob:; "
      "style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'self'; "
      "form-action 'self'; frame-ancestors 'none'",
      connect);
}

}  // namespace vl::platform
