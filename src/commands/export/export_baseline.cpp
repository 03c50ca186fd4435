// The export baseline.
#include "commands/export/export_baseline.hpp"

#include <fmt/format.h>

#include "commands/blocking.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "model/snapshots.hpp"
#include "store/metadata.hpp"
#include "utils/log.hpp"
#include "utils/time.hpp"

namespace vl::commands::exporting {
namespace {

// Stores in the project's metadata a snapshot of its selection: a message count per email thread,
// the folder paths, and each local file's modification time and size. One blocking task gathers
// these inputs, the threads are then counted outside it, and a second blocking task saves the
// project. Failures end as a logged warning and do not reach the caller.
struct Inputs {
  model::ProjectMetadata project;
  build::LocalInputs local;
  std::vector<build::RoutedEmailThread> threads;
};

Result<void> record(Context& ctx, std::string_view project_id, const build::ThreadMessageCounter& count_messages,
                    const std::function<std::chrono::system_clock::time_point()>& now, const build::SelectionSeen* seen) {
  auto gathered = run_blocking_task(ctx, [&]() -> Result<Inputs> {
    // The save writes none of the per-file maps, so none is read.
    VL_TRY(model::ProjectMetadata project, store::load_project_metadata_without_file_maps(project_id));
    Inputs in;
    // An earlier selection is reused only if read_from accepts the project just loaded; otherwise
    // the paths are routed again.
    if (seen && seen->read_from(project)) {
      in.local = seen->local;
      in.threads = seen->route.email_threads;
    } else {
      const std::vector<std::string> excluded = build::normalized_excluded_paths(project.excluded_paths);
      build::SelectionRoute route =
          build::route_selected_paths(project.selected_paths, excluded, project.convert_markdown_sources);
      // Must come before the move below, since it is given the whole route, email threads
      // included.
      in.local = build::local_inputs_of(route, project.selected_paths, excluded);
      in.threads = std::move(route.email_threads);
    }
    // Moved last, because the steps above still read the project's paths.
    in.project = std::move(project);
    return in;
  });
  if (!gathered.ok()) return thrown_as(std::move(gathered).error(), "export baseline join");
  Inputs in = std::move(*gathered);
  // One after another, in selection order.
  model::ExportSnapshotV1 snapshot;
  for (const build::RoutedEmailThread& thread : in.threads) {
    const bool microsoft = build::is_microsoft_thread_uri(thread.uri);
    auto count = count_messages(thread, microsoft);
    if (!count.ok()) {
      utils::log_warning(fmt::format("[export_baseline] skip {} thread {}: {}", microsoft ? "Microsoft" : "Google",
                                     thread.uri, count.error().text));
      // An uncounted thread is left out of the snapshot rather than stored as zero, and the
      // remaining threads are still counted.
      continue;
    }
    snapshot.email_threads[thread.uri] = *count;
  }
  snapshot.folder_paths = in.local.folder_paths;
  for (const auto& [key, state] : in.local.local_files) snapshot.local_files[key] = {state.mtime_ms, state.size};
  in.project.last_export_at = utils::rfc3339_utc(now());
  in.project.last_export_snapshot_json = model::export_snapshot_to_json(snapshot);
  in.project.updated_at = utils::rfc3339_utc(now());
  auto saved = run_blocking_task(ctx, [&] { return store::save_project_metadata(project_id, in.project); });
  if (!saved.ok()) return thrown_as(std::move(saved).error(), "export baseline write join");
  return {};
}

}  // namespace

// Returns nothing, so an export cannot fail because of its baseline.
void record_export_baseline(Context& ctx, std::string_view project_id, const build::ThreadMessageCounter& count_messages,
                            const std::function<std::chrono::system_clock::time_point()>& now,
                            const build::SelectionSeen* seen) {
  if (auto done = record(ctx, project_id, count_messages, now, seen); !done.ok()) {
    utils::log_warning(
        fmt::format("[export] Failed to persist export baseline (export still succeeded): {}", done.error().text));
  }
}

}  // namespace vl::commands::exporting
