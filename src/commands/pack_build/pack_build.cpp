// The pack build's stages in order: scanning, checking, processing, combining, splitting and
// finalizing, each announced to the front end, with the failure rules of the build as a whole.
#include "commands/pack_build/pack_build.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/build_record.hpp"
#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/diagnostics.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/output/file_tree.hpp"
#include "commands/pack_build/output/knowledge_index.hpp"
#include "commands/pack_build/output/manifests.hpp"
#include "commands/pack_build/pack_build_commands.hpp"
#include "commands/pack_build/pack_folders.hpp"
#include "commands/pack_build/processing/conversion_state.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/remote/email_threads.hpp"
#include "commands/pack_build/selection/summary_scan.hpp"
#include "context_pack/scan_local_path.hpp"
#include "json/record.hpp"
#include "store/file_ids.hpp"
#include "store/file_metadata.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/provenance.hpp"
#include "store/settings_store.hpp"
#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/time.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

Error pack_error(BuildRun& run, std::string text) {
  emit_pack_error(run.events, run.project.project_id.empty() ? run.request.project_id : run.project.project_id, text);
  return Error{std::move(text)};
}

namespace {

constexpr std::string_view easter_lines[] = {"Reticulating splines\u2026", "Calibrating flux capacitors\u2026",
                                             "Aligning quantum matrices\u2026"};

// About one build in twenty sends one light-hearted line.
void maybe_send_easter_line(EventSink& events) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  if (draw(generator) >= 0.05) return;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(easter_lines) - 1);
  events.emit(events::progress_easter, json::Value::object({{"message", std::string(easter_lines[pick(generator)])}}));
}

Result<void> save_project(BuildRun& run) {
  if (!run.db) return fail("{}", run.db_error);
  return store::save_project_metadata(*run.db, run.project.project_id, run.project);
}

// Only what the build changed: a rename or tick made while it ran stays.
Result<void> save_build_result(BuildRun& run) {
  if (!run.db) return fail("{}", run.db_error);
  return store::save_build_result(*run.db, run.project.project_id, run.project);
}

// Enough for the write-ahead log frames of the one status update.
constexpr off_t failure_reserve_bytes = 64 * 1024;

// A disk that fills up during the build would leave no room to record its failure; the room is
// taken beforehand, beside the database. Without it the build goes on (the record may then fail).
fs::path reserve_room_for_failure(std::string_view project_id) {
  auto folder = utils::project_data_dir(project_id);
  if (!folder) return {};
  const fs::path file = *folder / "build-failure.reserve";
  utils::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return {};
  const bool reserved = ::posix_fallocate(fd.get(), 0, failure_reserve_bytes) == 0;
  fd.reset();
  if (!reserved) {
    std::error_code ec;
    fs::remove(file, ec);
    return {};
  }
  return file;
}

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
    warn_line(fmt::format("[varnelith] Failed to record the failed build: {}", saved.error().text));
  }
}

// The settings every document of the build is made under (the anonymization rules read once, for
// the stamp and the conversions), known as soon as the project is read.
void settle_conversion_stamp(BuildRun& run, db::Connection* c) {
  if (run.project.anonymization_enabled && c) {
    if (auto rules = store::get_anonymization_rules(*c, run.project.project_id)) {
      for (const model::AnonymizationRule& rule : *rules) run.anonymization_rules.push_back(json::to_value(rule));
    }
  }
  run.conversion_stamp = conversion_stamp({.consent = run.consent(),
                                           .anonymize = run.project.anonymization_enabled,
                                           .anonymization_rules = run.anonymization_rules,
                                           .summaries = run.summaries_on()});
}

// The selection walked on a thread of its own, from the moment the project is read: it needs only
// the selection and its settings, which the file rows do not change.
std::future<WalkedSelection> start_walk(const BuildRun& run, std::optional<std::string> expected) {
  return std::async(std::launch::async, [selected = run.project.selected_paths, excluded = run.excluded,
                                         markdown = run.project.convert_markdown_sources, &cancel = run.cancel,
                                         expected = std::move(expected)]() mutable {
    return walk_selection(selected, excluded, markdown, std::move(expected), cancel);
  });
}

// Whether the inputs are still as a full check confirmed them in the pack's record. Only then is
// the walk waited for; any other pack has its rows read while the walk goes on. A walk that matched
// the listing but not the rest made no route: the selection is walked again, to the end.
bool confirmed_at_scanning(BuildRun& run, db::Connection& c, const fs::path& pack, const BuildRecord& record) {
  auto documents = std::async(std::launch::async, [&pack] { return documents_digest(pack / "individual"); });
  auto rows = store::file_rows_digest(c, run.project.project_id);
  WalkedSelection walked = run.walk.get();
  const std::optional<std::string> documents_now = documents.get();
  if (rows && documents_now && still_as_confirmed(run, record, pack, walked, *rows, *documents_now)) {
    run.walked.emplace(std::move(walked));
    return true;
  }
  if (walked.listing.matched) {
    walked = walk_selection(run.project.selected_paths, run.excluded, run.project.convert_markdown_sources,
                            std::nullopt, run.cancel);
  }
  run.walked.emplace(std::move(walked));
  return false;
}

Result<void> scanning_stage(BuildRun& run) {
  enter_stage(run.events, run.request.project_id, "scanning", "Scanning selected items", std::nullopt);
  // The one connection of the run: the project, its file rows (read once for the record's maps
  // and for checking), the status saves and every per-item query go through it.
  std::optional<db::Connection> connection;
  if (store::metadata_db_exists(run.request.project_id)) {
    auto opened = store::open_metadata_db(run.request.project_id);
    if (!opened) return pack_error(run, opened.error().text);
    connection.emplace(std::move(*opened));
    auto project = store::load_project_without_file_rows(*connection, run.request.project_id);
    if (!project) return pack_error(run, project.error().text);
    run.project = std::move(*project);
  } else {
    auto project = store::load_project_metadata(run.request.project_id);
    if (!project) return pack_error(run, project.error().text);
    run.project = std::move(*project);
  }

  const std::optional<std::string_view> root =
      run.project.project_root_path ? std::optional<std::string_view>(*run.project.project_root_path) : std::nullopt;
  run.display_roots = context_pack::collect_base_paths(run.project.selected_paths, root);
  run.display_paths = context_pack::DisplayPaths(run.display_roots);
  run.excluded = normalized_excluded_paths(run.project.excluded_paths);
  run.file_tree_section = std::async(std::launch::async, [selected = run.project.selected_paths,
                                                            roots = run.display_roots, excluded = run.excluded] {
                            return build_file_tree_section(selected, roots, excluded);
                          }).share();
  // The pack folder is read from only once checked; preparing the folders checks them again
  // before anything is written there.
  std::optional<fs::path> checked_pack;
  if (check_pack_folders(run.project.internal_folder_name)) {
    if (auto pack = utils::library_project_dir(run.project.internal_folder_name)) checked_pack = std::move(*pack);
  }
  std::optional<BuildRecord> confirmed;
  if (connection && checked_pack && !run.request.force_full) confirmed = confirmed_build_record(*checked_pack);
  run.walk = start_walk(run, confirmed ? std::optional<std::string>(confirmed->confirmed->listing) : std::nullopt);
  if (connection) settle_conversion_stamp(run, &*connection);
  if (confirmed) run.confirmed_unchanged = confirmed_at_scanning(run, *connection, *checked_pack, *confirmed);
  // The last conversion state is read while the file rows load.
  if (checked_pack && !run.confirmed_unchanged) {
    run.previous_state = std::async(std::launch::async, [pack = *checked_pack] { return read_conversion_state(pack); });
  }
  if (connection && !run.confirmed_unchanged) {
    auto rows = store::load_file_rows_into(*connection, run.request.project_id, run.project, store::FileMaps::names_only);
    if (!rows) return pack_error(run, rows.error().text);
    if (*rows) {
      run.stored_rows = std::move(**rows);
      // Nothing reads these maps before checking ends; made beside it, they are off the build's path.
      run.file_maps_filled = std::async(std::launch::async, [&run] { store::fill_file_maps(run.project, run.stored_rows); });
    }
  }
  if (connection) run.db.emplace(std::move(*connection));

  // A project read from its older file gets its database here.
  if (!run.db) {
    auto connection = store::open_metadata_db(run.project.project_id);
    if (connection) {
      run.db.emplace(std::move(*connection));
      if (auto rows = store::load_file_metadata_rows(*run.db, run.project.project_id)) {
        run.stored_rows = store::StoredFileRows::from(*rows);
      }
    } else {
      run.db_error = connection.error().text;
    }
    settle_conversion_stamp(run, run.db ? &*run.db : nullptr);
  }

  // Nothing changes the stored names before checking names the files.
  if (!run.confirmed_unchanged) {
    run.seeded_names = std::async(std::launch::async, [&run] { return seed_name_counter(run.project.output_filenames); });
  }
  run.project.varnelith_status = json::enum_text(model::BuildStatus::in_progress);
  if (auto saved = save_project(run); !saved) {
    return pack_error(run, saved.error().text);
  }
  run.in_progress_saved = true;
  run.failure_reserve = reserve_room_for_failure(run.project.project_id);

  // Before anything is deleted: a link in place of a pack folder would lead the build into a user's folder.
  if (auto checked = check_pack_folders(run.project.internal_folder_name); !checked) {
    return pack_error(run, checked.error().text);
  }
  auto folder = prepare_pack_folders(run.project.internal_folder_name);
  if (!folder) return pack_error(run, folder.error().text);
  run.pack_folder = *folder;
  if (!run.previous_state.valid() && !run.confirmed_unchanged) {
    run.previous_state = std::async(std::launch::async, [pack = run.pack_folder] { return read_conversion_state(pack); });
  }
  run.combined = run.pack_folder / "combined";
  run.individual = run.pack_folder / "individual";
  std::error_code ec;
  if (!fs::is_directory(run.combined, ec)) {
    error_line(fmt::format("[varnelith] Combined directory does not exist: {}", utils::path_text(run.combined)));
  }
  if (!fs::is_directory(run.individual, ec)) {
    error_line(fmt::format("[varnelith] Individual directory does not exist: {}", utils::path_text(run.individual)));
  }

  return {};
}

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
                               run.project.output_filenames};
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

// The list of part records of one category.
std::vector<model::OutputFileInfo>& category_outputs(model::CombinedOutputsInfo& outputs, CombinedCategory category) {
  switch (category) {
    case CombinedCategory::files: return outputs.files;
    case CombinedCategory::emails: return outputs.email;
    case CombinedCategory::knowledge: break;
  }
  return outputs.knowledge;
}

// The navigation, the parts and the index are written in this order, each only when the one
// before it was; their texts are made beforehand on helper threads (the navigation's and the
// index's) while the build thread plans the parts and writes what is ready.
Result<void> splitting_stage(BuildRun& run, context_pack::CombineNavEmitter&& emitter, CombinedTexts& texts) {
  enter_stage(run.events, run.project.project_id, "splitting", "Splitting large outputs", 90);
  maybe_send_easter_line(run.events);

  auto navigation = std::move(emitter).into_navigation_v1();
  if (!navigation) return pack_error(run, navigation.error().text);
  std::future<std::string> navigation_text = std::async(
      std::launch::async, [&navigation] { return context_pack::write_navigation_json(*navigation); });

  // The category texts as written, kept for the parts that view them. Their warnings are written
  // when their parts are, after the parts before them.
  const SelectionRoute& route = run.detection.route;
  const bool emails = !route.email_threads.empty();
  const bool knowledge = !route.web_uris.empty() || !route.calibre_uris.empty() || !route.epub_uris.empty();
  std::string warnings[3];
  const std::string email_text = emails ? emails_category_text(std::move(texts.emails), &warnings[1]) : std::string();
  const std::string knowledge_text =
      knowledge ? knowledge_category_text(std::move(texts.knowledge), run.collections.knowledge_failures, &warnings[2])
                : std::string();
  const CombinedPartsInput parts{run.consent(), run.project.project_id, run.display_roots, run.combined};
  std::vector<CategoryParts> planned;
  planned.push_back(plan_category_parts(parts, CombinedCategory::files, texts.files));
  if (emails) planned.push_back(plan_category_parts(parts, CombinedCategory::emails, email_text));
  if (knowledge) planned.push_back(plan_category_parts(parts, CombinedCategory::knowledge, knowledge_text));

  // The records of every part, as writing them all will leave them: the index names them.
  model::CombinedOutputsInfo outputs;
  for (const CategoryParts& p : planned) {
    auto& list = category_outputs(outputs, p.category);
    list.insert(list.end(), p.infos.begin(), p.infos.end());
  }
  const KnowledgeIndexInput index{outputs,
                                  texts.knowledge_keys,
                                  texts.file_keys,
                                  run.detection.unchanged_files,
                                  run.collections,
                                  run.project.output_filenames,
                                  run.individual,
                                  run.display_roots,
                                  &run.detection.route.local_keys,
                                  &run.display_paths,
                                  &texts.documents_read};
  std::future<std::string> index_text = std::async(
      std::launch::async, [&index] { return knowledge_index_text(index, utils::rfc3339_utc_now()); });

  if (auto written = write_pack_file(run.combined / navigation_file, navigation_text.get()); !written) {
    return fail("Failed to write {}: {}", navigation_file, written.error().text);
  }
  model::CombinedOutputsInfo written_outputs;
  for (const CategoryParts& p : planned) {
    auto& list = category_outputs(written_outputs, p.category);
    if (const std::string& warning = warnings[static_cast<int>(p.category)]; !warning.empty()) warn_line(warning);
    VL_TRY_VOID(write_planned_parts(parts, p, list));
  }
  run.project.combined_outputs_info = std::move(written_outputs);

  if (const std::string text = index_text.get(); !text.empty()) {
    if (auto written = write_pack_file(run.combined / knowledge_index_file, text); !written) {
      return pack_error(run, fmt::format("Failed to write {}: {}", knowledge_index_file, written.error().text));
    }
  }
  return {};
}

// The manifests' texts, made from the database and the build's results on two threads of their
// own while combining and splitting run; the build thread only writes them, in their order, after
// the knowledge index. Made beside combining's texts, they raise the build's peak memory (by
// about a third for 5,000 small files) but take their time off the build's path.
struct ManifestTexts {
  std::optional<std::string> consent;  // with the metadata consent only
  bool contribution_due = false;       // a default author and files to credit
  // The contribution manifest, or why the stored sections could not be listed for it.
  Result<std::string> contribution = std::string();
};

// The statuses the contribution manifest lists: this build's, and those of reused files whose
// documents are still there; a status of this build wins over a reused one. In key order, as
// one map of both would give them.
std::vector<model::ManifestFileStatus> manifest_file_statuses(
    const std::map<std::string, model::ManifestFileStatus>& built,
    const std::map<std::string, model::ManifestFileStatus>& reused) {
  std::vector<model::ManifestFileStatus> out;
  out.reserve(built.size() + reused.size());
  auto b = built.begin();
  auto r = reused.begin();
  while (b != built.end() || r != reused.end()) {
    if (r == reused.end() || (b != built.end() && b->first <= r->first)) {
      if (r != reused.end() && r->first == b->first) ++r;
      out.push_back(b->second);
      ++b;
    } else {
      out.push_back(r->second);
      ++r;
    }
  }
  return out;
}

// Both read only: the build thread changes none of what they read until it takes the texts. The
// trees are dropped as soon as their texts are made.
std::optional<std::string> make_consent_text(const BuildRun& run) {
  if (!run.consent().include_metadata) return std::nullopt;
  const ChangeDetection& d = run.detection;
  std::vector<fs::path> local_files = d.files_to_convert;
  local_files.insert(local_files.end(), d.unchanged_files.begin(), d.unchanged_files.end());
  return json::write_indented(build_consent_manifest(run.consent(), run.project.project_id, local_files, d.route));
}

ManifestTexts make_contribution_text(BuildRun& run) {
  const std::string& project_id = run.project.project_id;
  const ChangeDetection& d = run.detection;
  ManifestTexts out;
  model::ContributionManifestInput input;
  input.file_ids = included_file_ids(project_id, d.files_to_convert, d.unchanged_files, d.route.local_keys);
  if (run.collections.default_author_id.empty() || input.file_ids.empty()) return out;
  out.contribution_due = true;
  auto sections = run.db ? store::list_sections(*run.db, project_id)
                         : Result<std::vector<store::SectionListEntry>>(fail("{}", run.db_error));
  if (!sections) {
    out.contribution = fail("{}", sections.error().text);
    return out;
  }
  std::map<std::string, model::ManifestFileStatus> reused;
  add_reused_file_statuses(d.unchanged_files, run.project.output_filenames, run.individual, reused, run.reused_facts,
                           d.route.local_keys);
  input.default_author_id = run.collections.default_author_id;
  input.file_statuses = manifest_file_statuses(run.collections.document_statuses, reused);
  input.sections.reserve(sections->size());
  for (const store::SectionListEntry& s : *sections) {
    input.sections.push_back({s.section_id, s.file_id, s.author_id, s.section_index, s.section_hash, s.token_estimate});
  }
  sections = std::vector<store::SectionListEntry>();
  input.anonymization_enabled = run.project.anonymization_enabled;
  if (run.project.anonymization_enabled && run.db) {
    if (auto rules = store::get_anonymization_rules(*run.db, project_id)) input.anonymization_rule_count = rules->size();
  }
  out.contribution = json::write_indented(model::contribution_manifest_tree(input));
  return out;
}

// The two manifests' texts, each on a thread of its own.
struct ManifestsInMaking {
  std::future<std::optional<std::string>> consent;
  std::future<ManifestTexts> contribution;
  ManifestTexts take() {
    ManifestTexts texts = contribution.get();
    texts.consent = consent.get();
    return texts;
  }
};

// The build's file rows, written into the database on a thread of their own while splitting
// runs, but kept (committed) only when the manifests stage says so: a build that fails before
// leaves none, as when they were written there.
class PendingFileRows {
 public:
  PendingFileRows() = default;
  PendingFileRows(const PendingFileRows&) = delete;
  PendingFileRows& operator=(const PendingFileRows&) = delete;
  ~PendingFileRows() {
    decide(false);
    if (written_.valid()) written_.wait();
  }

  void start(BuildRun& run) {
    if (run.collections.file_metadata_updates.empty() || !run.db) return;
    written_ = std::async(std::launch::async, [this, &run]() -> Result<void> {
      VL_TRY(db::Connection c, store::open_metadata_db(run.project.project_id));
      return store::upsert_file_metadata_batch_when(c, run.project.project_id, run.collections.file_metadata_updates,
                                                    [this] { return keep_decided_.get(); });
    });
  }
  // The rows are kept; their result (when they were started).
  Result<void> keep() {
    decide(true);
    if (!written_.valid()) return {};
    return written_.get();
  }

 private:
  void decide(bool keep) {
    if (decided_) return;
    decided_ = true;
    keep_.set_value(keep);
  }

  std::promise<bool> keep_;
  std::future<bool> keep_decided_ = keep_.get_future();
  bool decided_ = false;
  std::future<Result<void>> written_;
};

// The manifests and the file records of the build; a pack without them is not complete, so any
// failure here ends the build.
Result<void> manifests_stage(BuildRun& run, ManifestTexts texts, PendingFileRows& rows) {
  if (run.conversion_state_written.valid()) run.conversion_state_saved = run.conversion_state_written.get();
  if (texts.consent) {
    if (auto written = write_manifest_text(run.pack_folder, consent_manifest_file, *texts.consent); !written) {
      return pack_error(run, written.error().text);
    }
  }

  // The file rows are kept from here on; a failure of theirs comes before the contribution
  // manifest's, as when they were written before it.
  if (!run.collections.file_metadata_updates.empty() && !run.db) {
    return pack_error(run, fmt::format("Failed to batch update file metadata: {}", run.db_error));
  }
  const Result<void> updated = rows.keep();
  auto file_rows_written = [&]() -> Result<void> {
    if (!updated) return pack_error(run, fmt::format("Failed to batch update file metadata: {}", updated.error().text));
    return {};
  };

  if (!texts.contribution_due) return file_rows_written();
  if (!texts.contribution) {
    VL_TRY_VOID(file_rows_written());
    return pack_error(run,
                      fmt::format("Failed to list sections for contribution manifest: {}", texts.contribution.error().text));
  }
  if (auto written = write_manifest_text(run.pack_folder, contribution_manifest_file, *texts.contribution); !written) {
    VL_TRY_VOID(file_rows_written());
    return pack_error(run, written.error().text);
  }
  return file_rows_written();
}

// The inputs snapshot of the build as its finalizing stage writes it.
std::string inputs_snapshot_text(BuildRun& run) {
  return model::tresk_inputs_snapshot_to_json(build_inputs_snapshot(
      run.project, run.detection.route, std::move(run.detection.local_states), rendered_thread_counts(run.collections)));
}

// `snapshot_text`, when given, is that snapshot made ahead, while nothing of the build could change it.
Result<void> finalizing_stage(BuildRun& run, std::optional<std::string> snapshot_text = std::nullopt) {
  enter_stage(run.events, run.project.project_id, "finalizing", "Finalizing", 95);
  const std::string now = utils::rfc3339_utc_now();
  run.project.last_processed_at = now;
  run.project.varnelith_status = json::enum_text(model::BuildStatus::complete);
  if (!run.project.combined_outputs_info) run.project.combined_outputs_info = model::CombinedOutputsInfo{};
  run.project.last_synced_paths = run.project.selected_paths;
  run.project.updated_at = now;

  // The selection as checking routed it and the files as checking found them: the snapshot
  // describes what this build read, so a file changed during the build shows as changed later.
  // A build confirmed unchanged finds the export-gate files as the confirming build left them.
  if (!run.confirmed_unchanged) {
    write_export_gate_text(snapshot_text ? *snapshot_text : inputs_snapshot_text(run), run.combined);
  }

  if (auto saved = save_build_result(run); !saved) {
    error_line(fmt::format("[varnelith] Failed to write project metadata: {}", saved.error().text));
    return pack_error(run, saved.error().text);
  }
  // The pack holds what could be kept; a build that converted nothing is still no success.
  if (auto failed = every_item_failed_error(run)) return pack_error(run, std::move(*failed));
  emit_percent(run.events, 100);
  run.events.emit(events::varnelith_complete,
                  json::Value::object({{"outcome", build_outcome(run)}, {"project_id", run.project.project_id}}));
  return {};
}

// The outputs of the last build go once checking has found that this build writes new ones (or
// has failed): a build that would write the same leaves them in place.
void clear_previous_outputs(BuildRun& run) {
  forget_build_record(run.pack_folder);
  if (auto cleared = clear_pack_outputs(run.project.internal_folder_name); !cleared) {
    warn_line(fmt::format("[varnelith] Warning: Failed to clear varnelith directory: {}", cleared.error().text));
  }
}

// Inputs, settings and outputs as the last complete build left them: nothing is converted,
// combined or split again; the export-gate files and the project record are brought up to date.
Result<void> finish_unchanged_build(BuildRun& run, std::optional<std::string> snapshot_text) {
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
    snapshot_ahead = std::async(std::launch::async, [&run] {
      return model::tresk_inputs_snapshot_to_json(build_inputs_snapshot(
          run.project, run.detection.route, run.detection.local_states, rendered_thread_counts(run.collections)));
    });
    rows_digest = digest_rows_aside(run);
  }
  const bool unchanged = checked && unchanged_since_last_build(run);
  if (snapshot_ahead.valid() && !unchanged) snapshot_ahead.wait();
  if (!unchanged) clear_previous_outputs(run);
  VL_TRY_VOID(std::move(checked));
  if (unchanged) {
    VL_TRY_VOID(finish_unchanged_build(run, snapshot_ahead.get()));
    // The next build with these inputs need not check each file again.
    confirm_unchanged_build(run, rows_digest.get());
    return {};
  }
  VL_TRY_VOID(run_processing_stage(run));
  PendingFileRows file_rows;
  ManifestsInMaking manifests{std::async(std::launch::async, [&run] { return make_consent_text(run); }),
                              std::async(std::launch::async, [&run] { return make_contribution_text(run); })};
  context_pack::CombineNavEmitter emitter(run.file_tree());
  VL_TRY(CombinedTexts texts, run_combining_stage(run, emitter));
  // Not before: the rows' transaction holds the database's write lock until it ends, and combining
  // a large pack takes long; splitting is short.
  file_rows.start(run);
  VL_TRY_VOID(splitting_stage(run, std::move(emitter), texts));
  VL_TRY_VOID(manifests_stage(run, manifests.take(), file_rows));
  VL_TRY_VOID(finalizing_stage(run));
  // The rows are kept: their digest is made while the record reads the outputs back.
  rows_digest = digest_rows_aside(run);
  record_build(run, rows_digest);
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
  struct Held {
    ChangeDetection detection;
    store::StoredFileRows stored_rows;
    model::ProjectMetadata project;
    std::map<std::string, DocumentFacts> reused_facts;
    BuildCollections collections;
    NameCounter names;
  };
  LateFreeing::shared().add(std::make_shared<Held>(Held{std::move(run.detection), std::move(run.stored_rows),
                                                        std::move(run.project), std::move(run.reused_facts),
                                                        std::move(run.collections), std::move(run.names)}));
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
  if (outcome) *outcome = build_outcome(run);
  if (!result && result.error().cancelled()) emit_cancelled(events);
  if (!result) record_failed_status(run);
  release_reserve(run);
  free_later(run);
  return result;
}

}  // namespace vl::commands::build
