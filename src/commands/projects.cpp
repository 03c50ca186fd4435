// Project commands.
#include "commands/projects.hpp"

namespace vl::commands {

// The program's version as the front end shows it.
inline constexpr std::string_view app_version = "1.0.3";

// These bodies reply through not_built with their own command name. The parameters are unnamed
// because no argument is read, so the project id or log text passed in has no effect on the reply.
Reply list_projects(Context&) { return not_built("list_projects"); }
Reply load_project(Context&, std::string) { return not_built("load_project"); }
Reply load_project_summary(Context&, std::string) { return not_built("load_project_summary"); }
// The three optional arguments are accepted in any mix of present and empty, and the reply is the
// same for each.
Reply create_project(Context&, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>) {
  return not_built("create_project");
}
Reply update_project(Context&, std::string, json::Value) { return not_built("update_project"); }
Reply delete_project(Context&, std::string) { return not_built("delete_project"); }
Reply delete_all_projects(Context&) { return not_built("delete_all_projects"); }
Reply get_last_project_id(Context&) { return not_built("get_last_project_id"); }
Reply save_last_project_id(Context&, std::string) { return not_built("save_last_project_id"); }
Reply get_app_support_dir(Context&) { return not_built("get_app_support_dir"); }
// The reply comes from the constant above as a JSON string, so it needs neither the context nor
// stored data.
Reply get_app_version(Context&) { return json::Value(app_version); }
Reply write_log(Context&, std::string, std::string) { return not_built("write_log"); }

}  // namespace vl::commands
