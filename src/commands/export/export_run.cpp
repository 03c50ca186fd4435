// The runs of the export and shape commands around their parts, their outside calls given in `ExportDeps`.
#include "commands/export/export_run.hpp"

#include "commands/blocking.hpp"
#include "commands/export/export_baseline.hpp"
#include "commands/export/export_shape.hpp"
#include "commands/export/export_writer.hpp"
#include "commands/export/progress_relay.hpp"
#include "commands/pack_build/pack_commit.hpp"

namespace vl::commands::exporting {

Reply run_export_command(Context& ctx, const std::string& project_id, const std::optional<std::string>& save_path,
                         const ExportDeps& deps) {
  // A NUL would end the path early where the folder is made: the export would land elsewhere.
  if (save_path && save_path->find('\0') != std::string::npos) {
    return fail_text("Failed to export: the export folder path contains a NUL character");
  }
  // Joined when the command returns, after the last value was relayed.
  ProgressRelay relay(ctx.events);
  // A build of the project writes the same folders: the export waits for it and keeps it out.
  const build::ProjectBuildLock lock = build::wait_for_build_lock(ctx, project_id);
  // A build killed while it put its pack in place is finished first: the export reads only what
  // a complete build wrote.
  VL_TRY_VOID(run_blocking_task(ctx, [&] { return build::recover_project_pack(project_id); }));
  // What the gate read of the selection when it found the pack current: the writer and the
  // baseline take the files from it rather than walking the folders twice more.
  std::shared_ptr<const build::SelectionSeen> seen;
  VL_TRY_VOID(run_export_gate(ctx, project_id,
                              {deps.make_rebuild(ctx.events, lock), deps.count_messages, deps.check_freshness},
                              &seen));

  const WallClock& now = deps.now ? deps.now : ctx.now;
  const ExportEnv env{ctx.events, ctx.dialogs, now};
  auto written = run_blocking_task(ctx, [&] {
    const ProgressSender progress = relay.sender();
    return write_llm_context_export(env, project_id, save_path, progress, seen.get());
  });
  if (!written.ok()) return thrown_as(std::move(written).error(), "Export task failed");
  record_export_baseline(ctx, project_id, deps.count_messages, now, seen.get());
  return json::to_value(*written);
}

Reply run_shape_command(Context& ctx, const std::string& project_id, const ExportDeps& deps) {
  const build::ProjectBuildLock lock = build::wait_for_build_lock(ctx, project_id);
  VL_TRY_VOID(run_blocking_task(ctx, [&] { return build::recover_project_pack(project_id); }));
  VL_TRY_VOID(run_export_gate(ctx, project_id,
                              {deps.make_rebuild(ctx.events, lock), deps.count_messages, deps.check_freshness}));
  auto shape = run_blocking_task(ctx, [&] { return compute_llm_context_shape(project_id); });
  if (!shape.ok()) return thrown_as(std::move(shape).error(), "export_llm_context_shape join");
  return json::to_value(*shape);
}

}  // namespace vl::commands::exporting
