// APPDATA on Linux.
#include "platform/linux_environment.hpp"

#include <cstdlib>

namespace vl::platform {

// Chooses a folder to stand for APPDATA and exports it. HOME as "/home/a" or "/home/a/" gives the
// same "/home/a/.local/share".
std::optional<std::string> linux_app_data_default(const char* xdg_data_home, const char* home) {
  if (xdg_data_home && xdg_data_home[0] == '/') return std::string(xdg_data_home);
  if (home && home[0] != '\0') {
    std::string base = home;
    if (base.back() != '/') base += '/';
    return base + ".local/share";
  }
  return std::nullopt;
}

void apply_app_data_default() {
  // An APPDATA that is set but empty also counts as set and is kept.
  if (std::getenv("APPDATA")) return;
  if (auto dir = linux_app_data_default(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"))) {
    ::setenv("APPDATA", dir->c_str(), 0);
  }
}

}  // namespace vl::platform
