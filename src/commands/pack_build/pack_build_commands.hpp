// Pack build commands: the build of a project, its cancellation, diagnosis and pack folders.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"

namespace vl::commands {

// The build's cancel flag: one per process. A build clears it when it starts and when its
// processing stage begins; `cancel_varnelith` sets it; the build tests it between items.
std::atomic<bool>& build_cancel_flag();
// The answer of a build stopped because its project is being deleted.
inline constexpr std::string_view build_stopped_for_deletion_message =
    "The build stopped because its project was deleted.";
// Cancels the running build for the project's deletion, so that it answers that and not the user's
// cancel.
void cancel_build_for_deletion(std::string_view project_id);
// Whether the project's deletion asked its build to stop; asked once, as the build ends.
bool take_deletion_stop(std::string_view project_id);

Reply varnelith_project(Context&, std::string project_id, std::optional<bool> enable_summaries,
                        std::optional<bool> force_full);
Reply cancel_varnelith(Context&);
Reply diagnose_context_selection(Context&, std::string project_id);
Reply open_in_finder(Context&, std::string project_id);
Reply reveal_export_in_finder(Context&, std::string primary_output_path);

}  // namespace vl::commands
