// The state of one pack build that its stages share, and the stages that work on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/context.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "commands/pack_build/combining/section_rows.hpp"
#include "commands/pack_build/output/kept_parts.hpp"
#include "commands/pack_build/pack_build.hpp"
#include "commands/pack_build/pack_commit.hpp"
#include "commands/pack_build/processing/conversion_state.hpp"
#include "commands/pack_build/selection/change_detection.hpp"
#include "context_pack/pack_navigation.hpp"
#include "context_pack/scan_local_path.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "model/project.hpp"
#include "model/settings.hpp"
#include "store/provenance.hpp"
#include "store/stored_file_rows.hpp"
#include "utils/database.hpp"

namespace vl::commands::build {

// The project's file rows as a build holds them, read aside; the per-file maps they fill (the
// document names; every map when the rows cannot be held) go into `maps`.
struct FileRowsRead {
  Result<std::optional<store::StoredFileRows>> rows = fail_text("not read");
  model::ProjectMetadata maps;
};

// Added to a document's name for the last pack's document while a new one is written ahead. Not
// ".md": no build takes it for a document, and the next to combine removes any a killed one left.
inline constexpr std::string_view replaced_document_suffix = ".replaced";

// The background work of one build. The build's own thread runs the stages in order; beside it
// run only the tasks below, each as "started in; waited for in; what it may touch". Whatever a
// task reads, the build's thread leaves unchanged until it has waited for that task. A std::async
// future that is not waited for explicitly is waited for when it is destroyed, with the run at the
// end of build_context_pack_locked.
// - walk: scanning (start_walk); scanning (confirmed_at_scanning) or checking, else the run's end;
//   copies of the selection and its settings, and the cancel flag.
// - the documents' digest (local): scanning (confirmed_at_scanning); the same call; reads
//   pack/individual, writes document_times.
// - file_tree_section: scanning; the navigation emitter (run_build) and the build record, through
//   file_tree(); copies of the selection.
// - file_rows_aside: scanning (confirmed_at_scanning), once the rows' digest is made and while
//   the walk goes on; scanning, when the build is not found unchanged, else free_later; a
//   database connection of its own.
// - previous_state: scanning, before the rows load or once the folders are prepared; checking,
//   else the run's end; reads the pack folder.
// - file_maps_filled ([&run]): scanning; checking (MapsFilled), else free_later; writes the
//   project's checksum, size, time and text maps from stored_rows.
// - seeded_names ([&run]): scanning; checking, else free_later; reads project.output_filenames.
// - snapshot_ahead (local, [&run]): run_build, after checking; run_build, before the outputs are
//   cleared or the unchanged build is finished; reads project, detection and collections.
// - rows_digest (local): run_build (digest_rows_aside), after checking or after the manifests
//   stage; confirm_unchanged_build or record_build; a database connection of its own.
// - the last record's outputs (local): run_build, before combining; run_build, before finalizing;
//   reads the pack folder's record.
// - kept_record: scanning, once an interrupted commit is finished; combining, else the run's end;
//   reads the pack folder (copies of the settings it needs).
// - workers_starting: scanning, once it knows the build is not unchanged (every worker for a
//   project's first build or a forced one, one for a later one), or processing, with cloud items and
//   no summaries; processing, before the local files, else the run's end; the
//   conversion pool only.
// - PreparedFiles' threads (local files): processing; their destructor, at the end of the local
//   files; the jobs and the frame, and each job's own document in `individual`.
// - the section rows' writer thread (`sections`): processing (SectionRowWriter::open);
//   processing (sections->finish); a database connection of its own.
// - conversion_state_written ([&run]): processing (remember_documents); the manifests stage,
//   else free_later; reads detection and reused_facts, and writes the state file.
// - OrderedPrefetch threads: the e-mail, cloud, web and book items, combining's read-back; the
//   destructor, before the function that made them returns; they read the run and write only
//   their own item's result.
// - the two manifests' texts (local, [&run], ManifestsInMaking): run_build, before combining; the
//   manifests stage (take); read project, detection and collections, and the contribution's the
//   run's connection (the stored sections, then the anonymization rules). The contribution's work
//   runs on threads of its own too (the sections' listing, the files' ids, runs of the reused
//   files' statuses, the text's pieces), each waited for before its text is handed over; its
//   inputs are freed on one more, waited for when the texts end.
// - the stale documents (local, [&run]): combining; combining, at its end; reads `individual`,
//   detection, project.output_filenames and replaced_documents.
// - PendingFileRows ([&run]): run_build, after combining; the manifests stage (keep), else its
//   destructor; a database connection of its own, reading collections.file_metadata_updates.
// - the navigation's and the index's texts (local): splitting; splitting; the navigation, and
//   the index's inputs, read only.
// - reuse_all, the inputs fingerprint and the documents' stamps (local, [&run]): record_build;
//   record_build; read detection, collections, the project's maps, the stored rows and
//   `individual`.
// - LateFreeing's thread: the first build's free_later; the process's end; only what the runs
//   hand it.
// The parallel_for loops of checking, processing and the record end before the call that starts
// them returns.
struct BuildRun {
  EventSink& events;
  BuildRequest request;
  std::atomic<bool>& cancel;
  model::GlobalSettings settings;
  model::ProjectMetadata project;  // the run's copy; the finalizing stage saves it
  std::vector<std::filesystem::path> display_roots;
  // Of display_roots, for every display path of the run.
  context_pack::DisplayPaths display_paths{std::vector<std::filesystem::path>{}};
  // The file-tree section of the selection, made on a thread of its own while checking walks the
  // same folders; file_tree() waits for it.
  std::shared_future<std::string> file_tree_section;
  const std::string& file_tree() const { return file_tree_section.get(); }
  std::vector<std::string> excluded;
  // The selection routed and its Markdown looked at on threads of their own from the moment the
  // project is read, while the file rows load and the pack folders are prepared; checking takes it.
  std::future<WalkedSelection> walk;
  // The file rows, read aside while the walk that may find them needed goes on.
  std::future<FileRowsRead> file_rows_aside;
  // The walk when scanning took it already, to compare it with the last confirmed one.
  std::optional<WalkedSelection> walked;
  // Scanning found the inputs as a full check last confirmed them: checking looks at no file.
  bool confirmed_unchanged = false;
  // The individual documents that are regular files, as scanning read them for that comparison:
  // checking takes their times from here instead of asking for each again. Empty when not read.
  DocumentStamps document_times;
  // The digest of what the walk that checking takes read (ListingCheck::digest).
  std::string listing_digest;
  // When checking began, in nanoseconds of the system's clock (that of file times).
  std::int64_t checking_started_ns = 0;
  std::filesystem::path pack_folder;
  // What the last build left beside its documents, read on a thread of its own once the pack
  // folder is prepared; checking takes it.
  std::future<std::optional<ConversionState>> previous_state;
  // The last build's record of its files sections, read and checked while this one converts.
  std::future<std::shared_ptr<const KeptRecord>> kept_record;
  // This build's, made once its parts are written, for the commit.
  std::optional<PendingSectionRecord> section_record;
  // The cloud files' conversion workers, started and warmed up beside the earlier items.
  std::future<void> workers_starting;
  std::filesystem::path combined;
  std::filesystem::path individual;
  // The new pack being written, from the end of checking; the pack folder holds the last complete
  // pack until it is committed at the end of finalizing.
  std::optional<PackStaging> staging;
  // False for a build that found nothing changed: it commits the export-gate files alone, and the
  // last build's record still describes the pack.
  bool rewrites_pack = true;
  // The pack folder held a complete pack when this build began its new one.
  bool had_pack = false;
  // Where this build writes what goes into "combined" (the staging's, once it is open).
  std::filesystem::path output_combined() const { return staging ? staging->combined() : combined; }
  // Where it writes the manifests.
  std::filesystem::path output_side() const { return staging ? staging->side() : pack_folder; }
  // One connection to the project's database for every per-item query of the run; none (with the
  // reason) when it cannot be opened, which each query then reports as its own failure.
  std::optional<db::Connection> db;
  std::string db_error;
  bool in_progress_saved = false;  // from here on, a build that ends in error records "failed"
  // Room held on the database's disk for that one write; given up just before it and at the end.
  std::filesystem::path failure_reserve;
  // The section rows of the processing stage, written on a thread of their own.
  std::unique_ptr<SectionRowWriter> sections;
  std::string sections_error;
  // The last pack's documents that the documents the processing stage took had set aside; they go
  // with the staging folder.
  std::vector<std::filesystem::path> replaced_documents;
  // The project's file rows as the run found them, read once; a row that cannot be read is none.
  store::StoredFileRows stored_rows;
  NameCounter names;
  // The names seeded from the stored ones on a thread of its own once the file rows are read.
  std::future<NameCounter> seeded_names;
  // The project's per-file maps of checksums, sizes, times and text flags, filled from the stored
  // rows on a thread of their own; done before checking ends.
  std::future<void> file_maps_filled;
  // The project's anonymization rules when it anonymizes, read once for the stamp and the conversions.
  std::vector<json::Value> anonymization_rules;
  // Written beside "individual" once every local file of the run is converted or reused.
  std::string conversion_stamp;
  // Its writing, on a thread of its own from the end of the local files; done before the
  // manifests are written, so the build's record sees it.
  std::future<bool> conversion_state_written;  // true when it was written
  bool conversion_state_saved = false;         // its answer, once the manifests stage took it
  // What the last build remembered of the documents this run may reuse; empty when it may reuse none.
  std::map<std::string, DocumentFacts> reused_facts;
  ChangeDetection detection;
  BuildCollections collections;
  std::size_t item_total = 0;
  std::size_t next_item = 0;  // the number of the next item across all kinds, from 0

  const model::ConsentSettings& consent() const { return settings.consent; }
  // The stored row of a file key; valid while stored_rows is not changed.
  std::optional<store::StoredFileRows::Row> stored_row_of(const std::string& key) const { return stored_rows.find(key); }
  bool summaries_requested() const { return request.enable_summaries; }
  bool local_ai_allowed() const { return settings.use_local_ai_automatically; }
  bool summaries_on() const { return summaries_requested() && local_ai_allowed(); }
};

// What combining hands the splitting stage and the index.
struct CombinedTexts {
  std::string files;
  std::string emails;
  std::string knowledge;
  std::vector<std::string> file_keys;       // the reduced list of converted files, in key order
  std::vector<std::string> knowledge_keys;  // in section order
  // The individual documents read back whole for a section: the index need not look for them again.
  std::unordered_set<std::string> documents_read;
  // The files sections as `files` holds them, for the record of this build's parts.
  std::vector<FileSectionMark> file_sections;
  // A rebuild that keeps parts: its files sections, `files` then empty.
  std::optional<KeptFiles> kept;
};

// A failure that ends the build through the error event ("varnelith-error" and the error line).
Error pack_error(BuildRun& run, std::string text);

// The stages, in the order run_build (pack_build.cpp) runs them; each file's header says what its
// stage takes and what it hands on. A stage ends the build by its error; cancelled_message ends it
// as cancelled.
//   scanning     selection/scanning_stage.cpp
//   checking     selection/checking_stage.cpp
//   processing   processing/processing_stage.cpp (local files through processing/local_file_pipeline)
//   combining    combining/combining_stage.cpp
//   splitting    output/splitting_stage.cpp
//   manifests    output/manifests_stage.cpp
//   finalizing   output/finalizing_stage.cpp
Result<void> scanning_stage(BuildRun& run);
Result<void> checking_stage(BuildRun& run);
// Every kind of item in its order; ends with cancelled_message or an error that ends the build.
Result<void> run_processing_stage(BuildRun& run);
// The three category texts with their sections, the navigation in `emitter`; prunes `individual`.
Result<CombinedTexts> run_combining_stage(BuildRun& run, context_pack::CombineNavEmitter& emitter);
// The navigation, the parts and the index are written in this order, each only when the one
// before it was.
Result<void> splitting_stage(BuildRun& run, context_pack::CombineNavEmitter&& emitter, CombinedTexts& texts);
// `snapshot_text`, when given, is the inputs snapshot made ahead, while nothing of the build could
// change it.
// `before_renames`, when given, runs once the new pack's files are on disk and before any of them
// leaves the staging folder (PackStaging::commit).
Result<void> finalizing_stage(BuildRun& run, std::optional<std::string> snapshot_text = std::nullopt,
                              const std::function<void()>& before_renames = {});

}  // namespace vl::commands::build
