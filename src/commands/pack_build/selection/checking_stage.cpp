// The checking stage: which selected files are new or changed since the last build, and which of
// its documents this build may reuse.
// Takes: the walk and the stored rows from scanning, the last conversion state, the seeded names.
// Hands on: `detection` (the routed selection, the files to convert, the unchanged files, their
// digests and states), `reused_facts`, `names`, and the file maps filled by the time it returns.
#include <chrono>
#include <future>
#include <optional>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/processing/conversion_state.hpp"

namespace vl::commands::build {

Result<void> checking_stage(BuildRun& run) {
  run.checking_started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
  enter_stage(run.events, run.project.project_id, "checking", "Checking for changes", 10);
  // The walk stopped at its listing: no file is looked at again.
  if (run.confirmed_unchanged) {
    for (const int value : {10, 20}) run.events.emit(events::progress_percent, json::Value::object({{"value", value}}));
    return {};
  }
  // Documents written by another converter version or under other settings are never reused.
  std::optional<ConversionState> previous = run.previous_state.get();
  const bool convert_all = run.request.force_full || !previous || previous->stamp != run.conversion_stamp;
  if (!convert_all) run.reused_facts = std::move(previous->documents);
  run.names = run.seeded_names.get();
  StoredRowLookup lookup = [&run](const std::string& key) { return run.stored_row_of(key); };
  ChangeDetectionRun detection{run.project,
                               run.excluded,
                               convert_all,
                               run.individual,
                               std::move(lookup),
                               run.events,
                               run.cancel,
                               run.names,
                               run.project.output_filenames,
                               [&run](const std::string& key) { return run.reused_facts.contains(key); },
                               run.document_times.empty() ? nullptr : &run.document_times};
  {
    // The maps are filled by the time checking ends, whichever way it ends.
    struct MapsFilled {
      std::future<void>& filling;
      ~MapsFilled() {
        if (filling.valid()) filling.wait();
      }
    } maps_filled{run.file_maps_filled};
    WalkedSelection walked = run.walked ? std::move(*run.walked) : run.walk.get();
    run.listing_digest = walked.listing.digest;
    VL_TRY(run.detection, detect_changes(detection, std::move(walked)));
  }
  // The walk resolved the selection's files already; their display paths need not look again.
  run.display_paths.set_canonical_paths(&run.detection.route.local_keys.canonical_keys());
  return {};
}

}  // namespace vl::commands::build
