// The finalizing stage, the build's last: the project's record saved as "complete" with what the
// build changed, the export-gate files (its schema marker and inputs snapshot) written in `combined`,
// and the build's end announced.
// Takes: the run after the manifests (or, for a build that found nothing changed, after checking).
// Hands on: the saved project record and the "varnelith-complete" event with the build's outcome.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/build_record.hpp"
#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/remote/email_threads.hpp"
#include "json/record.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/provenance.hpp"
#include "utils/log.hpp"
#include "utils/time.hpp"

namespace vl::commands::build {

namespace {

// Only what the build changed: a rename or tick made while it ran stays.
Result<void> save_build_result(BuildRun& run) {
  if (!run.db) return fail("{}", run.db_error);
  return store::save_build_result(*run.db, run.project.project_id, run.project);
}

// The inputs snapshot of the build as its finalizing stage writes it.
std::string inputs_snapshot_text(BuildRun& run) {
  return model::tresk_inputs_snapshot_to_json(build_inputs_snapshot(
      run.project, run.detection.route, std::move(run.detection.local_states), rendered_thread_counts(run.collections)));
}

// What this build wrote becomes the pack, in one step. The last build's record describes the pack
// it replaces; a build confirmed unchanged wrote nothing and keeps both.
Result<void> commit_pack(BuildRun& run, const std::function<void()>& before_renames) {
  if (!run.staging) return {};
  Result<void> committed = run.staging->commit(before_renames);
  if (run.staging->decided()) {
    if (run.rewrites_pack) forget_build_record(run.pack_folder);
    forget_failed_build(run.pack_folder);
  }
  if (!committed) return pack_error(run, committed.error().text);
  return {};
}

}  // namespace

// `snapshot_text`, when given, is that snapshot made ahead, while nothing of the build could change it.
Result<void> finalizing_stage(BuildRun& run, std::optional<std::string> snapshot_text,
                              const std::function<void()>& before_renames) {
  enter_stage(run.events, run.project.project_id, "finalizing", "Finalizing", 95);
  const std::string now = utils::rfc3339_utc(run.request.now());
  run.project.last_processed_at = now;
  run.project.varnelith_status = json::enum_text(model::BuildStatus::complete);
  if (!run.project.combined_outputs_info) run.project.combined_outputs_info = model::CombinedOutputsInfo{};
  run.project.last_synced_paths = run.project.selected_paths;
  run.project.updated_at = now;

  // The selection as checking routed it and the files as checking found them: the snapshot
  // describes what this build read, so a file changed during the build shows as changed later.
  // A build confirmed unchanged finds the export-gate files as the confirming build left them.
  if (!run.confirmed_unchanged) {
    write_export_gate_text(snapshot_text ? *snapshot_text : inputs_snapshot_text(run), run.output_combined(),
                           run.staging.has_value());
  }
  VL_TRY_VOID(commit_pack(run, before_renames));

  if (auto saved = save_build_result(run); !saved) {
    utils::log_error(fmt::format("[varnelith] Failed to write project metadata: {}", saved.error().text));
    return pack_error(run, saved.error().text);
  }
  emit_percent(run.events, 100);
  run.events.emit(events::varnelith_complete,
                  json::Value::object({{"outcome", build_outcome(run)}, {"project_id", run.project.project_id}}));
  return {};
}

}  // namespace vl::commands::build
