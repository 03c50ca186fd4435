// Start-up steps 1 to 3.
#include "main/startup.hpp"

#include <fmt/format.h>

#include "model/white_space.hpp"
#include "utils/secure_storage.hpp"

namespace vl::app {

std::vector<std::string> prepare_account_store() {
  std::vector<std::string> lines;
  // A failure here only adds a warning: the count below is still tried, so the answer holds one or
  // two lines, the warning first.
  if (auto init = utils::init_account_tables(); !init.ok()) {
    lines.push_back(fmt::format("Warning: Failed to initialize secure storage schema: {}", init.error().text));
  }
  auto counts = utils::count_connected_accounts();
  if (counts.ok()) {
    lines.push_back(fmt::format("[secure_storage] found {} google accounts, {} microsoft accounts", counts->google,
                                counts->microsoft));
  } else {
    lines.push_back(fmt::format("[secure_storage] could not count account rows: {}", counts.error().text));
  }
  return lines;
}

Result<void> check_google_client_config(std::string_view build_time_id, std::string_view compiled_default_id) {
  // Success carries no value: the caller learns that one of the ids is present, not which. The
  // order of the two tests does not change the answer.
  if (!model::is_blank(build_time_id)) return {};
  if (!model::is_blank(compiled_default_id)) return {};
  // `main` puts this text through `fatal_google_config_line` and returns 101 before the shell is
  // built.
  return fail_text(std::string(missing_google_client_id_text));
}

std::string fatal_google_config_line(std::string_view error) {
  return fmt::format("Fatal Google OAuth config error: {}", error);
}

}  // namespace vl::app
