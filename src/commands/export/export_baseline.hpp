// The export baseline: after a successful export, the exported inputs and the live message count
// of every selected thread go into the project record, so that later scans can tell what changed
// since. It never fails the export.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "commands/context.hpp"
#include "commands/pack_build/freshness.hpp"

namespace vl::commands::exporting {

// Sets `last_export_at`, `last_export_snapshot_json` and `updated_at`; a failure is one warning.
// `seen`, when given and read from the project's selection, stands for the selection's files (the
// export gate's view of them, which the writer exported) instead of a walk of its own.
void record_export_baseline(Context& ctx, std::string_view project_id, const build::ThreadMessageCounter& count_messages,
                            const std::function<std::chrono::system_clock::time_point()>& now =
                                [] { return std::chrono::system_clock::now(); },
                            const build::SelectionSeen* seen = nullptr);

}  // namespace vl::commands::exporting
