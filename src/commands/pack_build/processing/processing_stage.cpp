// The processing stage: every new or changed item becomes an individual document, one item after
// another in a fixed order: local files (prepared ahead by the local-file pipeline), e-mail
// threads, cloud files, web pages, calibre books, EPUBs.
// Takes: the run as checking left it (`detection`: the files to convert, the routed selection).
// Hands on: `collections` filled (documents, statuses, failures, file rows), the run's section
// rows written, the conversion state being written behind it (`conversion_state_written`).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <future>
#include <map>
#include <system_error>
#include <thread>
#include <filesystem>
#include <unordered_set>
#include <string>
#include <variant>

#include "commands/pack_build/build_events.hpp"
#include "model/converter_routing.hpp"
#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/processing/conversion_state.hpp"
#include "utils/log.hpp"
#include "utils/time.hpp"
#include "commands/pack_build/remote/email_threads.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/processing/local_file_pipeline.hpp"
#include "commands/pack_build/processing/local_processing.hpp"
#include "commands/pack_build/processing/book_items.hpp"
#include "commands/pack_build/remote/cloud_items.hpp"
#include "commands/pack_build/remote/web_items.hpp"
#include "store/file_ids.hpp"
#include "utils/parallel_for.hpp"
#include "store/file_metadata.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "varnelith_core/file_lookups.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

constexpr std::string_view generated_header_with_fence = "---\n# Varnelith Generated Document";

std::string file_name_or_unknown(const fs::path& path) {
  const std::string name = utils::path_text(path.filename());
  return name.empty() ? "unknown" : name;
}

std::string extension_or_unknown(const fs::path& path) {
  std::string ext = utils::path_text(path.extension());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext.empty() ? "unknown" : ext;
}

// What the front end was last told of the local files. Their conversions end in whatever order
// the workers finish them, and the documents are linked in the selection's order after: the count
// and the percent told follow the ends and never go back.
struct LocalPace {
  std::size_t finished = 0;
  std::uint64_t percent = 0;
  std::optional<std::size_t> file;
  std::chrono::steady_clock::time_point file_told;
};

void tell_percent(BuildRun& run, LocalPace& told, std::uint64_t value) {
  if (value <= told.percent) return;
  told.percent = value;
  emit_percent(run.events, value);
}

// The first file in conversion is the current item, counted after every file that has ended;
// the percent moves on with those ends and with that file's share of parts. The same item is told
// again once a second at most, so a long conversion still shows the build is at work.
void tell_pace(BuildRun& run, const std::vector<LocalFileJob>& jobs, const PipelinePace& pace, LocalPace& told) {
  const auto now = std::chrono::steady_clock::now();
  const bool moved = pace.finished > told.finished;
  told.finished = std::max(told.finished, pace.finished);
  if (pace.converting && (moved || pace.converting != told.file || now - told.file_told >= heartbeat_interval)) {
    const LocalFileJob& job = jobs[*pace.converting];
    emit_file_progress(run.events, told.finished, run.item_total, job.file_name, job.key, job.file_type);
    told.file = pace.converting;
    told.file_told = now;
  }
  const double share = pace.converting && pace.parts_total > 0
                           ? static_cast<double>(std::min(pace.parts_done, pace.parts_total)) /
                                 static_cast<double>(pace.parts_total)
                           : 0.0;
  const double items = run.item_total > 0 ? static_cast<double>(run.item_total) : 1.0;
  tell_percent(run, told, static_cast<std::uint64_t>(10.0 + ((static_cast<double>(told.finished) + share) / items) * 70.0));
}

// The rows are written behind the stage. A failure ends the build: a pack whose provenance rows
// are partly missing must not be taken for complete.
Result<void> store_sections(BuildRun& run, FileSectionRows rows) {
  if (run.collections.default_author_id.empty() || rows.sections.empty()) return {};
  if (!run.sections) {
    return pack_error(run, fmt::format("Failed to delete existing sections for file: {}", run.sections_error));
  }
  run.sections->add(std::move(rows));
  return {};
}

const std::optional<core::PdfPageReport>* page_report_of(const core::ConversionOutcome& status) {
  if (const auto* s = std::get_if<core::ConversionSuccess>(&status)) return &s->page_report;
  if (const auto* p = std::get_if<core::ConversionPartial>(&status)) return &p->page_report;
  return nullptr;
}

// What a failed conversion leaves: the reason on the progress channel, the file's facts for the
// next build, the placeholder document and a failed status.
void record_local_failure(BuildRun& run, const fs::path& path, const std::string& key, std::string_view error) {
  const std::string shown = utils::path_text(path);
  if (is_dependency_error(error)) {
    utils::log_warning(fmt::format("Dependency error for {}: {}", shown, error));
  } else {
    utils::log_error(fmt::format("Failed to convert file {}: {}", shown, error));
  }
  run.events.emit(events::progress_unsupported,
                  json::Value::object({{"file_name", file_name_or_unknown(path)},
                                       {"file_type", extension_or_unknown(path)},
                                       {"reason", local_failure_reason(error)}}));

  std::error_code ec;
  if (fs::exists(path, ec)) {
    if (auto digest = utils::compute_file_hash(shown)) run.project.checksums[key] = *digest;
    if (auto modified = utils::file_modified_time(shown)) run.project.file_modified_timestamps[key] = *modified;
    if (auto size = core::read_file_metadata(path)) run.project.file_sizes[key] = *size;
  }

  const model::ConversionErrorKind issue = local_failure_issue(error);
  const std::string stem =
      individual_file_name(path, key, run.project.selected_paths, run.names, run.project.output_filenames);
  const fs::path output = run.individual / (stem + ".md");
  const std::string placeholder = conversion_failed_placeholder(path, issue, error);
  if (auto written = write_pack_file(output, placeholder); !written) {
    utils::log_error(
        fmt::format("[varnelith] Failed to write placeholder markdown for {}: {}", shown, written.error().text));
  } else {
    run.collections.converted_documents[key] = placeholder;
  }
  run.collections.document_statuses[key] = {"file://" + key, utils::path_text(output), model::ConversionStatus::failed,
                                            issue};
  record_failed_item(run, key, file_name_or_unknown(path), local_failure_reason(error));
}

// What every local file's conversion is asked for alike.
core::ConversionOptions shared_conversion_options(BuildRun& run) {
  core::ConversionOptions options;
  options.output_profile = run.consent().include_metadata ? "llm_body" : "llm_full";
  if (!run.collections.default_author_id.empty()) options.author_id = run.collections.default_author_id;
  options.anonymize = run.project.anonymization_enabled;
  if (run.project.anonymization_enabled) options.anonymization_rules = run.anonymization_rules;
  options.cancel = &run.cancel;
  options.clock = [now = run.request.now] { return core::local_timestamp(now()); };
  return options;
}

std::vector<LocalFileJob> local_file_jobs(BuildRun& run) {
  const std::vector<fs::path>& files = run.detection.files_to_convert;
  const std::string& project_id = run.project.project_id;
  std::vector<LocalFileJob> jobs(files.size());
  // What a job needs of its file alone is worked out on several threads.
  utils::parallel_for(files.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
    LocalFileJob& job = jobs[i];
    job.path = files[i];
    job.key = run.detection.route.local_keys.of(job.path);
    job.name_base = individual_name_base(job.path, run.project.selected_paths);
    job.file_name = file_name_or_unknown(job.path);
    job.file_type = extension_or_unknown(job.path);
    job.file_id = store::file_id_for_path(project_id, job.key);
    if (auto d = run.detection.digests.find(job.path.native()); d != run.detection.digests.end()) job.digest = d->second;
    if (auto walked = run.detection.route.local_statuses.find(job.path.native());
        walked != run.detection.route.local_statuses.end()) {
      job.before = walked->second;
    }
    if (const auto row = run.stored_row_of(job.key)) {
      if (const auto checksum = row->checksum()) job.previous_checksum = std::string(*checksum);
      if (const auto version = row->version_number()) job.version = *version + 1;
    }
  });
  // The names the files will be given one after another, worked out on copies: the build's own
  // record of names only takes those of the files it gets to.
  NameCounter names = run.names;
  std::map<std::string, std::string> output_filenames = run.project.output_filenames;
  // Every output shares the individual folder and is a plain name: its text tells it apart.
  std::unordered_set<std::string> outputs;
  outputs.reserve(jobs.size());
  std::vector<bool> unique(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].stem = individual_file_name_from_base(jobs[i].key, jobs[i].name_base, names, output_filenames);
    unique[i] = outputs.insert(jobs[i].stem).second;
  }
  utils::parallel_for(jobs.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
    if (unique[i]) jobs[i].output = run.individual / (jobs[i].stem + ".md");
  });
  return jobs;
}

// A file read again because it was written to while it was first read: the build's records of
// what it read (the inputs snapshot, the digest of its fingerprint) describe the second read.
void note_second_read(BuildRun& run, const LocalFileJob& job, const PreparedFile& ready) {
  if (ready.changed_while_read || !ready.before || !ready.digest) return;
  if (job.before && job.before->modified == ready.before->modified && job.before->size == ready.before->size) return;
  if (auto state = local_file_state(*ready.before)) run.detection.local_states[snapshot_key_of_item(job.key)] = *state;
  run.detection.digests[job.path.native()] = *ready.digest;
}

// A file written under its own name where it was prepared, with its facts: its records were made
// there, and are linked in here in the files' order.
Result<void> link_prepared_file(BuildRun& run, const LocalFileJob& job, PreparedFile& ready,
                                const core::ConvertedDocument& document) {
  const std::string& key = job.key;
  PreparedRecords& r = *ready.records;
  if (const auto* report = page_report_of(document.status); report && *report) {
    run.collections.page_stats[key] = **report;
  }
  link_node(run.collections.converted_documents, std::move(r.converted));
  link_node(run.collections.documents_on_disk, std::move(r.on_disk));
  link_node(run.collections.document_statuses, std::move(r.status));
  // A failure document (a protected or damaged file) is the file's failure, not a conversion.
  if (const auto* failed = std::get_if<core::ConversionFailed>(&document.status)) {
    record_failed_item(run, key, job.file_name, failed->message);
  }
  VL_TRY_VOID(store_sections(run, std::move(ready.rows)));
  run.collections.file_metadata_updates.push_back(std::move(r.update));
  link_node(run.project.checksums, std::move(r.checksum));
  link_node(run.project.file_modified_timestamps, std::move(r.modified));
  link_node(run.project.file_sizes, std::move(r.size));
  return {};
}

// The n-th local file, linked in the selection's order whatever order the files ended in.
Result<void> process_local_file(BuildRun& run, const std::vector<LocalFileJob>& jobs, PreparedFiles& prepared,
                                std::size_t n, LocalPace& told) {
  run.next_item++;
  if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();

  const LocalFileJob& job = jobs[n];
  const fs::path& path = job.path;
  const std::string& key = job.key;
  PreparedFile ready = prepared.take(n, [&](const PipelinePace& pace) { tell_pace(run, jobs, pace, told); });
  if (!ready.replaced.empty()) run.replaced_documents.push_back(ready.replaced);
  // A conversion stopped by the cancel is no failure of its file; a document written ahead for it
  // is undone, as for the files after it.
  if (run.cancel.load(std::memory_order_relaxed)) {
    if (ready.stored && ready.stored->ok()) undo_written_ahead(job.output, ready);
    return build_cancelled();
  }
  // A file that cannot be read for its digest is never the build's end. One that still opens but
  // could not be read, where checking only saw it open, is left out as checking leaves out a file it
  // cannot read; one gone or changed since is this item's failure.
  if (!ready.digest) {
    if (!job.digest && utils::check_file_opens(utils::path_text(path))) {
      skip_unreadable_file(run.events, run.detection.skipped, path, ready.digest.error().text);
      // A document written ahead from a first read of it goes, as the files left out have none.
      std::error_code ec;
      if (!job.output.empty()) fs::remove(job.output, ec);
      return {};
    }
    record_local_failure(run, path, key, ready.digest.error().text);
    return {};
  }
  const Result<std::string>& digest = ready.digest;
  // The digest of what was converted is what the build's record keeps (checking took none of a
  // file nothing stored could show unchanged, and one taken again replaces it).
  run.detection.digests.insert_or_assign(path.native(), *digest);
  const Result<core::ConvertedDocument>& converted = ready.converted;
  if (!converted) {
    record_local_failure(run, path, key, converted.error().text);
    return {};
  }
  if (ready.changed_while_read) {
    utils::log_warning(fmt::format("[varnelith] {} changed while it was read; the next build converts it again",
                                   utils::path_text(path)));
  }
  note_second_read(run, job, ready);
  const core::ConvertedDocument& document = *converted;

  const std::string stem = individual_file_name_from_base(key, job.name_base, run.names, run.project.output_filenames);
  // Written where it was prepared (else here); should the name have come out otherwise after
  // all, the document moves to it.
  const bool renamed = ready.stored && (stem != job.stem || job.output.empty());
  if (ready.stored && !renamed && ready.records) return link_prepared_file(run, job, ready, document);
  const fs::path output = run.individual / (stem + ".md");
  Result<void> written = ready.stored ? *ready.stored : write_pack_file(output, ready.written);
  if (written && renamed) {
    std::error_code rename_ec;
    fs::rename(job.output, output, rename_ec);
    if (rename_ec) written = fail("{}", utils::os_error_text(rename_ec));
  }
  // A write error is this item's failure (its placeholder cannot be written either).
  if (!written) {
    utils::log_error(fmt::format("[varnelith] Failed to write individual file {}: {}", utils::path_text(output),
                                 written.error().text));
    record_local_failure(run, path, key, fmt::format("Failed to write individual file: {}", written.error().text));
    return {};
  }
  std::error_code exists_ec;
  if (!(ready.stored && !renamed ? ready.on_disk : fs::exists(output, exists_ec))) {
    utils::log_error(fmt::format("[varnelith] Individual file was not created: {}", utils::path_text(output)));
  }

  if (const auto* report = page_report_of(document.status); report && *report) {
    run.collections.page_stats[key] = **report;
  }
  run.collections.converted_documents[key].clear();
  run.collections.documents_on_disk[key] = {output, ready.written_size};
  run.collections.document_statuses[key] = document_status(key, output, document);
  // A failure document (a protected or damaged file) is the file's failure, not a conversion.
  if (const auto* failed = std::get_if<core::ConversionFailed>(&document.status)) {
    record_failed_item(run, key, file_name_or_unknown(path), failed->message);
  }

  VL_TRY_VOID(store_sections(run, std::move(ready.rows)));

  // The facts recorded for the next build; a file that vanished meanwhile is this item's loss only.
  const Result<std::string>& modified = ready.modified;
  const Result<std::uint64_t>& size = ready.size;
  if (!modified || !size) {
    utils::log_warning(fmt::format("[varnelith] Failed to record file facts for {}: {}", utils::path_text(path),
                                   !modified ? modified.error().text : size.error().text));
    record_failed_item(run, key, file_name_or_unknown(path),
                       fmt::format("Failed to record file facts: {}", !modified ? modified.error().text : size.error().text));
    return {};
  }

  run.collections.file_metadata_updates.push_back(file_row_update(job, run.project.output_filenames[key],
                                                                  run.collections.default_author_id, *digest, *modified,
                                                                  *size, utils::rfc3339_utc(run.request.now())));
  run.project.checksums[key] = *digest;
  run.project.file_modified_timestamps[key] = *modified;
  run.project.file_sizes[key] = *size;
  return {};
}

// The facts of the documents of jobs [from, to) as the stage linked them, over those in `into`.
void add_job_facts(const BuildRun& run, const std::vector<LocalFileJob>& jobs, std::size_t from, std::size_t to,
                   std::map<std::string, DocumentFacts>& into) {
  const BuildCollections& c = run.collections;
  for (std::size_t n = from; n < to && n < jobs.size(); ++n) {
    const LocalFileJob& job = jobs[n];
    const auto status = c.document_statuses.find(job.key);
    if (status == c.document_statuses.end()) continue;
    const auto pages = c.page_stats.find(job.key);
    into.insert_or_assign(job.key, document_facts(status->second, pages == c.page_stats.end() ? nullptr : &pages->second));
  }
}

// The unchanged files' documents as the last build knew them.
ConversionState unchanged_documents_state(const BuildRun& run) {
  ConversionState state{.stamp = run.conversion_stamp};
  for (const fs::path& path : run.detection.unchanged_files) {
    const std::string key = run.detection.route.local_keys.of(path);
    if (auto known = run.reused_facts.find(key); known != run.reused_facts.end()) state.documents.emplace(key, known->second);
  }
  return state;
}

// What the pack folder is to remember of the documents: those of the unchanged files as the last
// build knew them, and those of the first `done` jobs of this build.
ConversionState documents_state(const BuildRun& run, const std::vector<LocalFileJob>& jobs, std::size_t done) {
  ConversionState state = unchanged_documents_state(run);
  add_job_facts(run, jobs, 0, done, state.documents);
  return state;
}

// Every document of a local file in `individual` is now of this converter and these settings: the
// next build may reuse them, with the facts of their conversions. The converted files' facts are
// taken here; the unchanged files' (thousands of them on a rebuild) and the file behind the stage,
// from the lists that nothing changes from here on.
void remember_documents(BuildRun& run, const std::vector<LocalFileJob>& jobs) {
  std::map<std::string, DocumentFacts> converted;
  add_job_facts(run, jobs, 0, jobs.size(), converted);
  run.conversion_state_written =
      std::async(std::launch::async, [&run, folder = run.pack_folder, converted = std::move(converted)]() mutable {
        ConversionState state = unchanged_documents_state(run);
        for (auto& [key, facts] : converted) state.documents.insert_or_assign(key, std::move(facts));
        if (auto written = write_conversion_state(folder, state); !written) {
          utils::log_warning(
              fmt::format("[varnelith] Failed to write {}: {}", conversion_state_file, written.error().text));
          return false;
        }
        return true;
      });
}

// Every so often while local files convert, the file rows of the documents written so far and the
// facts of those documents are kept: a build killed after it still has them reused by the next
// one, which converts only the rest. Each checkpoint costs one transaction and one state file,
// written on a thread of its own while the files go on (on the stage's thread they held up the
// linking of every file behind them, and with it the conversions: 90 ms of a 5,000-file build).
// One is written at a time; the next takes what was linked meanwhile. Each is on disk before the
// stage links `most_files_behind` more files, so a kill that late finds it whatever the disk's
// pace. The build's connection is the checkpoint's while one is written: nothing else uses it
// until the local files are done.
class DocumentCheckpoints {
 public:
  static constexpr std::size_t every_files = 1024;
  static constexpr std::chrono::seconds every_time{2};
  static constexpr std::size_t most_files_behind = 256;

  DocumentCheckpoints() = default;
  DocumentCheckpoints(const DocumentCheckpoints&) = delete;
  DocumentCheckpoints& operator=(const DocumentCheckpoints&) = delete;
  // A checkpoint that failed past its own error handling costs the next build some conversions,
  // never the process: nothing is thrown out of here.
  ~DocumentCheckpoints() {
    try {
      finish();
    } catch (const std::exception& e) {
      utils::log_warning(fmt::format("[varnelith] Failed to keep the files converted so far: {}", e.what()));
    }
  }

  void after_file(BuildRun& run, const std::vector<LocalFileJob>& jobs, std::size_t done) {
    if (writing_.valid() && done - noted_jobs_ >= most_files_behind) writing_.get();
    const std::vector<store::FileMetadataUpsert>& rows = run.collections.file_metadata_updates;
    if (rows.size() == noted_rows_ || !run.db) return;
    const auto now = std::chrono::steady_clock::now();
    if (rows.size() - noted_rows_ < every_files && now - last_ < every_time) return;
    if (writing_.valid()) {
      if (writing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      writing_.get();
    }
    last_ = now;
    if (!started_) {
      kept_.state = documents_state(run, jobs, 0);
      started_ = true;
    }
    kept_.rows.insert(kept_.rows.end(), rows.begin() + static_cast<std::ptrdiff_t>(noted_rows_), rows.end());
    noted_rows_ = rows.size();
    add_job_facts(run, jobs, noted_jobs_, done, kept_.facts);
    noted_jobs_ = done;
    auto write = [this, &db = *run.db, &project_id = run.project.project_id, &folder = run.pack_folder] {
      kept_.write(db, project_id, folder);
    };
    try {
      writing_ = std::async(std::launch::async, write);
    } catch (const std::system_error&) {
      write();  // no thread to spare: written here
    }
  }

  // Waits for the checkpoint being written: the connection and the state file are the stage's again.
  void finish() {
    if (writing_.valid()) writing_.get();
  }

 private:
  struct Kept {
    std::vector<store::FileMetadataUpsert> rows;  // linked and not yet kept
    std::map<std::string, DocumentFacts> facts;   // of their documents, not yet in `state`
    ConversionState state;                        // as last written

    void write(db::Connection& db, const std::string& project_id, const fs::path& folder) {
      // The rows first: a document whose facts are kept without its row is converted again, never
      // taken for another file's. Rows that could not be kept wait, with their facts, for the next.
      if (auto kept = store::upsert_file_metadata_batch(db, project_id, rows); !kept) {
        utils::log_warning(fmt::format("[varnelith] Failed to keep the file rows written so far: {}", kept.error().text));
        return;
      }
      rows.clear();
      for (auto& [key, document] : facts) state.documents.insert_or_assign(key, std::move(document));
      facts.clear();
      if (auto written = write_conversion_state(folder, state); !written) {
        utils::log_warning(fmt::format("[varnelith] Failed to write {}: {}", conversion_state_file, written.error().text));
      }
    }
  };

  Kept kept_;
  bool started_ = false;  // `kept_.state` holds the unchanged files' facts
  std::size_t noted_rows_ = 0;
  std::size_t noted_jobs_ = 0;
  std::future<void> writing_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

namespace {

// How many files convert at once. A worker started beside the one a rebuild starts ahead costs
// more than a few small text files take in one, so light files count one worker to a round trip's
// worth of them; any other file (a PDF, an office document, a large file) counts one of its own.
std::size_t conversions_at_once(const std::vector<LocalFileJob>& jobs, std::size_t cores) {
  constexpr std::uint64_t light_bytes = 1u << 20;
  std::size_t heavy = 0;
  std::size_t light = 0;
  for (const LocalFileJob& job : jobs) {
    const model::DocumentConverterKind kind = model::document_converter_for(job.path.native());
    const bool text = kind == model::DocumentConverterKind::local_text || kind == model::DocumentConverterKind::html ||
                      kind == model::DocumentConverterKind::xml;
    if (text && job.before && job.before->size <= light_bytes) {
      ++light;
    } else {
      ++heavy;
    }
    if (heavy + light / PreparedFiles::most_files_at_once >= cores) return cores;
  }
  const std::size_t rounds = (light + PreparedFiles::most_files_at_once - 1) / PreparedFiles::most_files_at_once;
  return std::clamp<std::size_t>(heavy + rounds, 1, cores);
}

}  // namespace

Result<void> run_processing_stage(BuildRun& run) {
  enter_stage(run.events, run.project.project_id, "processing", "Processing new or modified files", std::nullopt);

  // Without the default author no section could be stored: the build cannot complete.
  auto author = run.db ? store::ensure_default_author(*run.db, run.project.project_id)
                       : Result<std::string>(fail("{}", run.db_error));
  if (!author) return pack_error(run, fmt::format("Failed to get default author: {}", author.error().text));
  run.collections.default_author_id = *author;
  auto writer = SectionRowWriter::open(run.project.project_id, run.request.now);
  if (writer) {
    run.sections = std::move(*writer);
  } else {
    run.sections_error = writer.error().text;
  }

  const SelectionRoute& route = run.detection.route;
  run.item_total = run.detection.files_to_convert.size() + route.email_threads.size() + route.cloud_uris.size() +
                   route.web_uris.size() + route.calibre_uris.size() + route.epub_uris.size();
  run.events.emit(events::progress_file,
                  json::Value::object({{"current", std::uint64_t{0}},
                                       {"file", ""},
                                       {"total", static_cast<std::uint64_t>(run.item_total)}}));
  run.next_item = 0;
  run.collections.file_metadata_updates.reserve(run.detection.files_to_convert.size());
  // Cloud files are converted one per fetch as they arrive: their workers start and warm up now,
  // while the earlier items and the first requests run, not when the first download is in.
  if (!route.cloud_uris.empty() && !run.summaries_on()) {
    const std::size_t workers = std::min(route.cloud_uris.size(), cloud_conversions_at_once);
    try {
      run.workers_starting = std::async(std::launch::async, [workers] { core::start_conversion_workers(workers); });
    } catch (const std::system_error&) {
      core::start_conversion_workers(workers);  // no thread to spare: started here
    }
  }
  // A selected path that is gone is this build's failure, named as the user selected it.
  for (const std::string& missing : route.missing_paths) {
    run.collections.missing_paths.push_back(missing);
    record_failed_item(run, missing, missing, "not found on disk");
  }

  {
    const std::vector<LocalFileJob> jobs = local_file_jobs(run);
    // Workers started ahead are taken by the files once warm, rather than more started beside them.
    if (run.workers_starting.valid()) run.workers_starting.wait();
    // Summaries go to the one local AI server one at a time; conversions alone use every core.
    const bool summaries = run.summaries_requested() && run.local_ai_allowed();
    const std::size_t workers = summaries ? 0 : conversions_at_once(jobs, std::max(1u, std::thread::hardware_concurrency()));
    const core::ConversionOptions conversion = shared_conversion_options(run);
    // A rebuild's documents written ahead replace the last pack's, which wait aside until taken.
    const bool keep_replaced = !run.stored_rows.empty() && run.staging.has_value();
    PreparedFiles prepared(jobs, workers, run.summaries_requested(), run.local_ai_allowed(),
                           DocumentFrame{run.consent(), run.project.project_id, run.display_paths,
                                         run.collections.default_author_id, conversion, run.request.now, keep_replaced},
                           run.cancel);
    Result<void> local = {};
    DocumentCheckpoints checkpoints;
    LocalPace told;
    std::unordered_set<std::string> left_out;  // found unreadable here, as checking leaves files out
    for (std::size_t n = 0; n < jobs.size() && local; ++n) {
      const std::size_t skipped = run.detection.skipped.size();
      local = process_local_file(run, jobs, prepared, n, told);
      if (run.detection.skipped.size() != skipped) left_out.insert(jobs[n].path.native());
      // Linked: at least this far, also when the file's end was told already.
      if (local) tell_percent(run, told, processing_percent(n + 1, run.item_total));
      // A failed write of earlier rows ends the build at the next file.
      if (auto failed = local && run.sections ? run.sections->failure() : std::nullopt) {
        local = pack_error(run, std::move(*failed));
      }
      if (local) checkpoints.after_file(run, jobs, n + 1);
    }
    checkpoints.finish();
    // The rows of the files done stay, also when the build was cancelled or ended in error.
    if (run.sections) {
      Result<void> finished = run.sections->finish();
      if (local && !finished) local = pack_error(run, finished.error().text);
    }
    VL_TRY_VOID(std::move(local));
    remember_documents(run, jobs);
    // Neither converted nor kept: no manifest, record or expected document names it.
    if (!left_out.empty()) {
      std::erase_if(run.detection.files_to_convert,
                    [&](const fs::path& path) { return left_out.contains(path.native()); });
    }
  }
  VL_TRY_VOID(process_email_threads(run));
  VL_TRY_VOID(process_cloud_items(run));
  VL_TRY_VOID(process_web_items(run));
  VL_TRY_VOID(process_calibre_items(run));
  VL_TRY_VOID(process_epub_items(run));

  const std::size_t converted = converted_item_count(run.collections);
  const std::size_t failed = run.collections.failed_items.size();
  warn_failed_items(failed);
  emit_stage(run.events, "finalizing",
             processing_summary(converted, failed, run.detection.unchanged_files.size(),
                                run.collections.not_refreshed.size()));
  if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
  return {};
}

}  // namespace vl::commands::build
