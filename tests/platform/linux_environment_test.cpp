// APPDATA's stand-in on Linux.
#include "platform/linux_environment.hpp"

#include <gtest/gtest.h>

namespace {

// Checks which folder stands in for APPDATA, first through a function given the two variables as
// arguments and then through the one that changes the process environment. A relative XDG path is
// passed over for the home folder.
TEST(LinuxAppDataDefault, PrefersAbsoluteXdgDataHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg"},
      {"relative/xdg", "/home/u", "/home/u/.local/share"},
      {"", "/home/u/", "/home/u/.local/share"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {nullptr, "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(vl::platform::linux_app_data_default(c.xdg, c.home), c.expected);
  }
}

TEST(LinuxAppDataDefault, LeavesASetAppDataAlone) {
  ::setenv("APPDATA", "", 1);
  // An empty APPDATA still counts as set and must not be replaced.
  vl::platform::apply_app_data_default();
  EXPECT_STREQ(std::getenv("APPDATA"), "");

  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  vl::platform::apply_app_data_default();
  EXPECT_STREQ(std::getenv("APPDATA"), "/x/data");
  ::unsetenv("APPDATA");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
