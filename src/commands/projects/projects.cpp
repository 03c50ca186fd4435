// Project commands.
#include "commands/projects/projects.hpp"

#include "commands/pack_build/build_lock.hpp"
#include "commands/pack_build/pack_build_commands.hpp"
#include "json/record.hpp"
#include "store/metadata.hpp"
#include "store/project_changes.hpp"
#include "store/project_deletion.hpp"
#include "store/project_folders.hpp"
#include "store/project_list.hpp"
#include "store/settings_store.hpp"
#include "utils/app_dirs.hpp"
#include "utils/text.hpp"

namespace vl::commands {

// The program's version as the front end shows it.
inline constexpr std::string_view app_version = "1.0.3";

namespace {

template <class T>
Reply as_reply(Result<T> result) {
  if (!result.ok()) return std::move(result).error();
  return json::to_value(std::move(*result));
}

}  // namespace

Reply list_projects(Context&) { return as_reply(store::list_project_records()); }

Reply load_project(Context&, std::string project_id) { return as_reply(store::load_project_metadata(project_id)); }

Reply load_project_summary(Context&, std::string project_id) {
  return as_reply(store::load_checked_project_summary(project_id));
}

Reply create_project(Context&, std::optional<std::string> name, std::optional<std::string> root_path,
                     std::optional<std::string> root_type) {
  return as_reply(store::create_new_project(std::move(name), std::move(root_path), std::move(root_type)));
}

Reply update_project(Context&, std::string project_id, model::ProjectUpdates updates) {
  return as_reply(store::update_project_record(project_id, updates));
}

inline constexpr std::string_view deleting_while_built_elsewhere =
    "Cannot delete the project while another window or tool is building it. Cancel that build first, then delete "
    "the project.";

// A build of the project in this process is cancelled and waited for, so that it cannot write the
// folders again after they are gone; one in another process cannot be cancelled from here.
Reply delete_project(Context& ctx, std::string project_id) {
  std::optional<build::ProjectBuildLock> held = build::ProjectBuildLock::try_acquire(project_id);
  if (!held) {
    if (!build::ProjectBuildLock::held_in_process(project_id)) return fail_text(std::string(deleting_while_built_elsewhere));
    cancel_build_for_deletion(project_id);
    held.emplace(build::wait_for_build_lock(ctx, project_id));
  }
  return as_reply(store::delete_project_folders(project_id));
}

Reply delete_all_projects(Context&) { return as_reply(store::delete_all_project_folders()); }

Reply get_last_project_id(Context&) {
  VL_TRY(model::GlobalSettings settings, store::load_global_settings());
  return json::to_value(settings.last_project_id);
}

Reply save_last_project_id(Context&, std::string project_id) {
  // Only the id of a project that exists is remembered; the front end opens it by that id.
  VL_TRY(const std::filesystem::path folder, utils::project_data_dir(project_id));
  if (!utils::holds_project_files(folder)) return fail("Project metadata not found: {}", project_id);
  VL_TRY_VOID(store::modify_global_settings([&](model::GlobalSettings& s) {
    s.last_project_id = project_id;
    return true;
  }));
  return json::Value();
}

Reply get_app_support_dir(Context&) {
  VL_TRY(std::filesystem::path dir, utils::ensure_app_support_dir());
  return json::Value(text::decode_utf8_lossy(dir.string()));
}

Reply get_app_version(Context&) { return json::Value(app_version); }

// The front end's log lines are not kept anywhere.
Reply write_log(Context&, std::string, std::string) { return json::Value(); }

}  // namespace vl::commands
