// Project commands: listing, loading, creating, updating and deleting projects, and the small
// facts about the installation.
#pragma once

#include <optional>
#include <string>

#include "commands/context.hpp"
#include "model/project.hpp"

namespace vl::commands {

Reply list_projects(Context&);
Reply load_project(Context&, std::string project_id);
Reply load_project_summary(Context&, std::string project_id);
// An argument left out of the call arrives as an empty optional, because the argument decoder
// resets it instead of failing.
Reply create_project(Context&, std::optional<std::string> name, std::optional<std::string> root_path,
                     std::optional<std::string> root_type);
Reply update_project(Context&, std::string project_id, vl::model::ProjectUpdates updates);
// Can wait: a build of the same project in this process has to release its lock before the folders
// are deleted.
Reply delete_project(Context&, std::string project_id);
Reply delete_all_projects(Context&);
Reply get_last_project_id(Context&);
// Fails for an id whose folder holds no project files.
Reply save_last_project_id(Context&, std::string project_id);
Reply get_app_support_dir(Context&);
Reply get_app_version(Context&);
Reply write_log(Context&, std::string message, std::string level);

}  // namespace vl::commands
