// The pack build's stages in order (run_build): scanning, checking, processing, combining,
// splitting, the manifests and finalizing, each in a file of its own (listed in build_run.hpp),
// with the failure rules of the build as a whole: the lock, the cancel, the failed status.
#include "commands/pack_build/pack_build.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>


#include "commands/pack_build/pack_build_commands.hpp"
#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/build_record.hpp"
#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "utils/log.hpp"
#include "commands/pack_build/remote/email_threads.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/output/manifests.hpp"
#include "commands/pack_build/output/manifests_stage.hpp"
#include "commands/pack_build/output/kept_parts.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/pack_folders.hpp"
#include "utils/file_io.hpp"
#include "store/file_metadata.hpp"
#include "json/record.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/provenance.hpp"
#include "store/settings_store.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// Said of every failure that comes after this build began its new pack and before it was
// committed: the user's pack is the last complete one.
constexpr std::string_view pack_kept_note = " (the last complete pack was kept as it was)";

std::string with_pack_note(const BuildRun& run, std::string text) {
  if (run.had_pack && run.staging && !run.staging->decided() && !text.ends_with(pack_kept_note)) {
    text += pack_kept_note;
  }
  return text;
}

}  // namespace

Error pack_error(BuildRun& run, std::string text) {
  text = with_pack_note(run, std::move(text));
  emit_pack_error(run.events, run.project.project_id.empty() ? run.request.project_id : run.project.project_id, text);
  return utils::reported(Error{std::move(text)});
}

namespace {

void release_reserve(BuildRun& run) {
  if (run.failure_reserve.empty()) return;
  std::error_code ec;
  fs::remove(run.failure_reserve, ec);
  run.failure_reserve.clear();
}

// A build that ends in error must not leave "in_progress" (or a "complete" it never saved) behind.
void record_failed_status(BuildRun& run) {
  release_reserve(run);
  if (!run.in_progress_saved || !run.db) return;
  if (auto saved = store::save_varnelith_status(*run.db, run.project.project_id, model::BuildStatus::failed); !saved) {
    utils::log_warning(fmt::format("[varnelith] Failed to record the failed build: {}", saved.error().text));
  }
}

// Once checking has found what this build does: its outputs are written beside the last complete
// pack, which stays as it is until they are committed together at the end of finalizing.
Result<void> open_staging(BuildRun& run) {
  auto staging = PackStaging::open(run.pack_folder);
  if (!staging) return pack_error(run, staging.error().text);
  std::error_code ec;
  run.had_pack = fs::is_regular_file(run.combined / schema_marker_file, ec);
  run.staging.emplace(std::move(*staging));
  return {};
}

// Inputs, settings and outputs as the last complete build left them: nothing is converted,
// combined or split again; the export-gate files and the project record are brought up to date.
Result<void> finish_unchanged_build(BuildRun& run, std::optional<std::string> snapshot_text) {
  // Only the export-gate files are written anew; the rest of the pack is kept as it is.
  if (run.staging) run.staging->keep_current_files();
  run.rewrites_pack = false;
  // Nothing converts, so the last build's failure stands.
  if (auto standing = failure_still_standing(run)) return pack_error(run, std::move(*standing));
  enter_stage(run.events, run.project.project_id, "processing", "Processing new or modified files", std::nullopt);
  run.events.emit(events::progress_file,
                  json::Value::object({{"current", std::uint64_t{0}}, {"file", ""}, {"total", std::uint64_t{0}}}));
  emit_stage(run.events, "finalizing", std::string(no_changes_message));
  if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
  return finalizing_stage(run, std::move(snapshot_text));
}

// The digest of the project's file rows, on a connection and a thread of their own.
std::future<Result<std::string>> digest_rows_aside(const BuildRun& run) {
  return std::async(std::launch::async, [&project_id = run.project.project_id]() -> Result<std::string> {
    VL_TRY(db::Connection c, store::open_metadata_db(project_id));
    return store::file_rows_digest(c, project_id);
  });
}

// The inputs snapshot of the run as finalizing writes it, made on a thread of its own while only
// reads of what it describes meet it.
std::future<std::string> make_snapshot_aside(const BuildRun& run) {
  return std::async(std::launch::async, [&run] {
    return model::tresk_inputs_snapshot_to_json(build_inputs_snapshot(
        run.project, run.detection.route, run.detection.local_states, rendered_thread_counts(run.collections)));
  });
}

// Into the staging beside the manifests, so that it is committed with the parts it describes.
Result<void> write_section_record(BuildRun& run, const std::optional<std::string>& text) {
  if (!text) return {};
  if (auto written = write_pack_file(run.output_side() / section_record_file, *text); !written) {
    return pack_error(run, fmt::format("Failed to write {}: {}", section_record_file, written.error().text));
  }
  return {};
}

Result<void> run_build(BuildRun& run) {
  VL_TRY_VOID(scanning_stage(run));
  Result<void> checked = checking_stage(run);
  if (checked && run.confirmed_unchanged) return finish_unchanged_build(run, std::nullopt);
  // A build that finds nothing changed records the inputs as checking found them and the project's
  // maps as they were read: that text is made while the last build's record is compared. Only
  // reads of the run meet here; a build that goes on waits for it before it changes anything.
  std::future<std::string> snapshot_ahead;
  // The digest of the file rows as checking read them, for the record's confirmation, on a
  // connection of its own; nothing writes them before this build's processing.
  std::future<Result<std::string>> rows_digest;
  if (checked && may_be_unchanged(run)) {
    snapshot_ahead = make_snapshot_aside(run);
    rows_digest = digest_rows_aside(run);
  }
  const bool unchanged = checked && unchanged_since_last_build(run);
  if (snapshot_ahead.valid() && !unchanged) snapshot_ahead.wait();
  VL_TRY_VOID(std::move(checked));
  VL_TRY_VOID(open_staging(run));
  if (unchanged) {
    VL_TRY_VOID(finish_unchanged_build(run, snapshot_ahead.get()));
    // The next build with these inputs need not check each file again.
    confirm_unchanged_build(run, rows_digest.get());
    return {};
  }
  VL_TRY_VOID(run_processing_stage(run));
  // A build that converted nothing writes nothing: the pack keeps what the last build wrote.
  if (auto failed = every_item_failed_error(run)) {
    Error error = pack_error(run, std::move(*failed));
    remember_failed_build(run, error.text);
    return error;
  }
  if (auto standing = failure_still_standing(run)) return pack_error(run, std::move(*standing));
  PendingFileRows file_rows;
  // The last build's record, read while combining runs: the commit forgets it, and the new record
  // takes from it the digests of the files this build keeps.
  std::future<std::vector<RecordedOutput>> earlier_outputs =
      std::async(std::launch::async, [&pack_folder = run.pack_folder] { return recorded_outputs(pack_folder); });
  ManifestsInMaking manifests{std::async(std::launch::async, [&run] { return make_consent_text(run); }),
                              std::async(std::launch::async, [&run] { return make_contribution_text(run); })};
  context_pack::CombineNavEmitter emitter(run.file_tree());
  VL_TRY(CombinedTexts texts, run_combining_stage(run, emitter));
  // Not before: the rows' transaction holds the database's write lock until it ends, and combining
  // a large pack takes long; splitting is short.
  file_rows.start(run);
  VL_TRY_VOID(splitting_stage(run, std::move(emitter), texts));
  // The inputs snapshot that finalizing writes, made while the manifests are: from here on the
  // build changes nothing it describes.
  snapshot_ahead = make_snapshot_aside(run);
  // The stamps of the parts and documents just written, for the record of the parts.
  std::future<std::optional<std::string>> section_record;
  if (run.section_record) {
    section_record = std::async(std::launch::async, [&run, pending = std::move(*run.section_record)]() mutable {
      return section_record_text(run, std::move(pending));
    });
  }
  // The rows are kept, and finalizing writes none: their digest is made from then on, while the
  // contribution manifest is written and the pack committed, and the record reads the outputs back.
  VL_TRY_VOID(manifests_stage(run, manifests.take(), file_rows, [&] { rows_digest = digest_rows_aside(run); }));
  // The rows and sections this build wrote reach the database file while the commit waits for the
  // disk: closing the build's connection then checkpoints only the final save.
  std::future<Result<void>> checkpointed = std::async(
      std::launch::async, [&project_id = run.project.project_id] { return store::checkpoint_metadata_db(project_id); });
  // The record of the files parts goes with the pack; a build that writes none leaves the pack none.
  VL_TRY_VOID(write_section_record(run, section_record.valid() ? section_record.get() : std::nullopt));
  // What the record takes that the commit does not change, made while the commit waits for the disk.
  RecordAhead record_ahead = start_record(run, run.staging->side());
  const std::vector<RecordedOutput> earlier = earlier_outputs.get();
  VL_TRY_VOID(finalizing_stage(run, snapshot_ahead.get(), [&record_ahead] {
    if (record_ahead.staged.valid()) record_ahead.staged.wait();
  }));
  // Saved: no failure is recorded from here on, and giving up the room held for one (freeing it
  // is slow on some disks) goes on beside the record.
  const std::future<void> released = std::async(std::launch::async, [&run] { release_reserve(run); });
  record_build(run, rows_digest, earlier, std::move(record_ahead));
  return {};
}

// Frees what the builds hand it on a thread of its own, in the order handed; its end waits for
// what is left.
class LateFreeing {
 public:
  static LateFreeing& shared() {
    static LateFreeing one;
    return one;
  }
  void add(std::shared_ptr<void> held) {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) {
        // Without a thread of its own (the system refuses one), it is freed here and now.
        try {
          thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        } catch (const std::system_error&) {
          return;
        }
      }
      queue_.push_back(std::move(held));
    }
    ready_.notify_one();
  }
  ~LateFreeing() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    ready_.notify_one();
    thread_.join();
  }

 private:
  void run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !queue_.empty() || stop.stop_requested(); });
      if (queue_.empty()) return;
      std::vector<std::shared_ptr<void>> taken;
      taken.swap(queue_);
      lock.unlock();
      taken.clear();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::shared_ptr<void>> queue_;
  std::jthread thread_;
};

// The run's large maps and lists: freeing their thousands of entries took a tenth of a rebuild
// with nothing changed, and nothing the caller does waits for them.
void free_later(BuildRun& run) {
  // A build that ended in scanning may still be seeding its names from the record.
  if (run.seeded_names.valid()) run.seeded_names.wait();
  if (run.file_maps_filled.valid()) run.file_maps_filled.wait();
  // A build that ended before its manifests may still be taking the unchanged documents' facts.
  if (run.conversion_state_written.valid()) run.conversion_state_written.wait();
  struct Held {
    ChangeDetection detection;
    store::StoredFileRows stored_rows;
    model::ProjectMetadata project;
    std::map<std::string, DocumentFacts> reused_facts;
    BuildCollections collections;
    NameCounter names;
    // Not taken by a build found unchanged: waited for here, not there.
    std::future<FileRowsRead> file_rows_aside;
  };
  LateFreeing::shared().add(std::make_shared<Held>(Held{std::move(run.detection), std::move(run.stored_rows),
                                                        std::move(run.project), std::move(run.reused_facts),
                                                        std::move(run.collections), std::move(run.names),
                                                        std::move(run.file_rows_aside)}));
}

}  // namespace

Result<void> build_context_pack(EventSink& events, const BuildRequest& request, json::Value* outcome) {
  std::optional<ProjectBuildLock> lock = ProjectBuildLock::try_acquire(request.project_id);
  if (!lock) return fail("{}", build_running_message);
  return build_context_pack_locked(events, request, *lock, outcome);
}

Result<void> build_context_pack_locked(EventSink& events, const BuildRequest& request, const ProjectBuildLock& held,
                                       json::Value* outcome) {
  if (!held.holds(request.project_id)) return fail("{}", build_running_message);
  std::atomic<bool>& cancel = build_cancel_flag();
  // Cleared only here: a cancel sent at any later point of this build is seen at the next test.
  cancel.store(false, std::memory_order_relaxed);
  auto settings = store::load_global_settings();
  BuildRun run{.events = events,
               .request = request,
               .cancel = cancel,
               .settings = settings ? std::move(*settings) : model::default_global_settings()};
  Result<void> result = run_build(run);
  // A build that ended before combining frees the documents it set aside with its staging folder.
  if (run.staging) run.staging->free_with_staging(std::move(run.replaced_documents));
  if (outcome) *outcome = build_outcome(run);
  // A build stopped for its project's deletion says so, not that the user cancelled it.
  if (take_deletion_stop(request.project_id) && !result && result.error().cancelled()) {
    result = cancel_text(std::string(build_stopped_for_deletion_message));
    emit_stage(events, "cancelled", build_stopped_for_deletion_message);
  } else if (!result && result.error().cancelled()) {
    emit_cancelled(events);
  } else if (!result) {
    Error error = std::move(result).error();
    error.text = with_pack_note(run, std::move(error.text));
    result = std::move(error);
  }
  if (!result) record_failed_status(run);
  release_reserve(run);
  free_later(run);
  return result;
}

}  // namespace vl::commands::build
