// The export command and the shape command around their parts: the progress relay, the project's
// lock for the whole run, the gate, the writer on the pool for blocking work and the baseline.
// What they call outside the program (the rebuild, the mail providers) comes in `ExportDeps`.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "commands/context.hpp"
#include "commands/export/export_gate.hpp"

namespace vl::commands::exporting {

struct ExportDeps {
  std::function<Rebuild(EventSink&, const build::ProjectBuildLock&)> make_rebuild = locked_rebuild;
  build::ThreadMessageCounter count_messages = live_thread_message_count();
  FreshnessCheck check_freshness = build::check_pack_freshness;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

Reply run_export_command(Context& ctx, const std::string& project_id, const std::optional<std::string>& save_path,
                         const ExportDeps& deps = {});
Reply run_shape_command(Context& ctx, const std::string& project_id, const ExportDeps& deps = {});

}  // namespace vl::commands::exporting
