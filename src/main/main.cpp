// Start-up of the application, in its fixed order.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/startup.hpp"
#include "platform/allocator.hpp"
#include "platform/linux_environment.hpp"
#include "main/wiring.hpp"

#ifndef VARNELITH_BUILD_GOOGLE_CLIENT_ID
#error "VARNELITH_BUILD_GOOGLE_CLIENT_ID comes from the build"
#endif
#ifndef VARNELITH_DEFAULT_GOOGLE_CLIENT_ID
#error "VARNELITH_DEFAULT_GOOGLE_CLIENT_ID comes from the build"
#endif

namespace {

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The process ends with its window: tasks still running are not waited for, and every file
// and database was closed by the command that opened it.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  vl::platform::reserve_arena_room();
  // Linux has no APPDATA; the core reads it, so it gets its stand-in before anything runs.
  vl::platform::apply_app_data_default();

  // 1-2. The account store's tables and counts; failures are reported and start-up goes on.
  for (const auto& line : vl::app::prepare_account_store()) print_line(line);

  // A Google client id must have been built in.
  if (auto check = vl::app::check_google_client_config(VARNELITH_BUILD_GOOGLE_CLIENT_ID,
                                                      VARNELITH_DEFAULT_GOOGLE_CLIENT_ID);
      !check.ok()) {
    print_line(vl::app::fatal_google_config_line(check.error().text));
    return vl::app::fatal_exit_status;
  }

  // 4-9. The shell with its plugins, menu handler and dispatcher, from the fixed configuration.
  const std::vector<std::string> args(argv, argv + argc);
  vl::app::WiredShell wired;
  vl::shell::Application& app = wired.shell();

  // Single instance (a later start hands over and ends here), deep links, dialogs, window.
  auto started = app.start(args);
  if (!started.ok()) {
    print_line("Fatal: the application cannot run: " + started.error().text);
    end_process(vl::app::fatal_exit_status);
  }
  if (*started == vl::shell::Application::Started::handed_over) end_process(0);

  // The event loop, until the window closes.
  app.run();
  end_process(0);
}
