// Pack build commands.
#include "commands/pack_build/pack_build_commands.hpp"

#include <mutex>
#include <set>
#include <string>

#include "commands/blocking.hpp"

#include "commands/pack_build/pack_build.hpp"
#include "commands/pack_build/pack_folders.hpp"
#include "commands/pack_build/selection/selection_diagnosis.hpp"
#include "json/record.hpp"

namespace vl::commands {

// Runs pack builds, selection checks and folder openings as blocking tasks, turning a failed task
// into an error reply. Cancelling goes through one flag shared by the whole process, which a
// running build tests and which each build clears as it starts. So a cancel sent before that point
// is lost. A stop for a deletion also leaves the project's id in a locked set, from which the
// ending build learns why it was stopped.
std::atomic<bool>& build_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {
struct DeletionStops {
  std::mutex mutex;
  // The transparent comparison lets a string_view be looked up without building a string. Repeated
  // stops of one project leave a single entry.
  std::set<std::string, std::less<>> projects;
};
DeletionStops& deletion_stops() {
  static DeletionStops stops;
  return stops;
}
}  // namespace

void cancel_build_for_deletion(std::string_view project_id) {
  {
    // The id goes in before the flag is raised: a build that saw the flag first could end and
    // report a user's cancel.
    std::lock_guard lock(deletion_stops().mutex);
    deletion_stops().projects.emplace(project_id);
  }
  build_cancel_flag().store(true, std::memory_order_relaxed);
}

bool take_deletion_stop(std::string_view project_id) {
  std::lock_guard lock(deletion_stops().mutex);
  auto& projects = deletion_stops().projects;
  const auto found = projects.find(project_id);
  if (found == projects.end()) return false;
  // Taken once: the build asks at its end even when it succeeded, so a stop that came too late
  // does not relabel a later build's cancel.
  projects.erase(found);
  return true;
}

Reply varnelith_project(Context& context, std::string project_id, std::optional<bool> enable_summaries,
                        std::optional<bool> force_full) {
  const build::BuildRequest request{.project_id = std::move(project_id),
                                    .enable_summaries = enable_summaries.value_or(false),
                                    .force_full = force_full.value_or(false),
                                    .endpoints = context.endpoints,
                                    .now = context.now,
                                    .draw = context.draw};
  // The build fills this on failure too, but then only the error is returned.
  json::Value outcome;
  auto built =
      run_blocking_task(context, [&] { return build::build_context_pack(context.events, request, &outcome); });
  if (!built) return thrown_as(std::move(built).error(), "Failed to run varnelith_project");
  return outcome;
}

// Answers true whether or not a build is running.
Reply cancel_varnelith(Context&) {
  build_cancel_flag().store(true, std::memory_order_relaxed);
  return json::Value(true);
}

Reply diagnose_context_selection(Context& context, std::string project_id) {
  auto joined = run_blocking_task(context, [&] { return build::classify_selection(project_id); });
  if (!joined) return thrown_as(std::move(joined).error(), "Diagnostics task failed");
  return json::to_value(*joined);
}

Reply open_in_finder(Context& context, std::string project_id) {
  auto opened = run_blocking_task(context, [&] { return build::open_project_folder(project_id); });
  if (!opened) return thrown_as(std::move(opened).error(), "Failed to run open_in_finder");
  return json::Value();
}
Reply reveal_export_in_finder(Context& context, std::string primary_output_path) {
  auto revealed = run_blocking_task(
      context, [&] { return build::reveal_in_explorer(std::filesystem::path(primary_output_path)); });
  if (!revealed) return thrown_as(std::move(revealed).error(), "Failed to run reveal_export_in_finder");
  return json::Value();
}

}  // namespace vl::commands
