// Values that Windows gives a program and Linux does not.
#pragma once

#include <optional>
#include <string>

namespace vl::platform {

// The folder that stands for APPDATA on Linux: XDG_DATA_HOME when it is an absolute path (the
// XDG base-directory rules ignore a relative one), else "$HOME/.local/share"; none without HOME.
// Either argument may be null (unset).
std::optional<std::string> linux_app_data_default(const char* xdg_data_home, const char* home);

// Sets APPDATA from `linux_app_data_default` when APPDATA is unset. The entry point calls it
// before anything else runs; the core still reads APPDATA and reports its own error without it.
void apply_app_data_default();

}  // namespace vl::platform
