// The processing stage: every new or changed item becomes an individual document, one item after
// another, local files first, then the items of the other kinds.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <system_error>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <filesystem>
#include <unordered_set>
#include <string>
#include <variant>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "commands/pack_build/diagnostics.hpp"
#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/processing/conversion_route.hpp"
#include "commands/pack_build/processing/conversion_state.hpp"
#include "commands/pack_build/processing/conversion_with_summary.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/processing/local_processing.hpp"
#include "commands/pack_build/remote/email_threads.hpp"
#include "commands/pack_build/remote/remote_items.hpp"
#include "json/record.hpp"
#include "json/unicode.hpp"
#include "model/provenance.hpp"
#include "store/file_ids.hpp"
#include "store/file_metadata.hpp"
#include "store/provenance.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "utils/parallel_for.hpp"
#include "utils/time.hpp"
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

bool has_epub_extension(const fs::path& path) {
  return unicode::ascii_lower(utils::path_text(path.extension())) == ".epub";
}

void emit_item_percent(BuildRun& run, std::size_t done) {
  emit_percent(run.events, processing_percent(done, run.item_total));
}

void emit_file_progress(BuildRun& run, std::size_t index, std::string_view name, std::string_view path,
                        std::string_view type) {
  build::emit_file_progress(run.events, index, run.item_total, name, path, type);
}

// A document's section rows, made where it is prepared: its sections replace the file's earlier ones.
FileSectionRows section_rows_of(const std::string& file_id, std::int32_t version, const core::ConvertedDocument& document) {
  FileSectionRows rows{.file_id = file_id};
  for (const core::SectionRecord& s : document.sections) {
    rows.sections.push_back({s.section_id, s.file_id, s.author_id, s.section_hash, s.section_index, s.char_start,
                             s.char_end, s.token_estimate, version});
    rows.spans.push_back({s.section_id, s.char_start, s.char_end});
  }
  for (const core::RedactionEntry& r : document.redactions) {
    rows.redactions.push_back({r.original, r.replacement, r.rule_id,
                               static_cast<std::int32_t>(std::clamp<std::int64_t>(r.offset, 0, INT32_MAX))});
  }
  return rows;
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
void record_local_failure(BuildRun& run, const fs::path& path, const std::string& key, std::size_t index,
                          std::string_view error) {
  const std::string shown = utils::path_text(path);
  if (is_dependency_error(error)) {
    warn_line(fmt::format("Dependency error for {}: {}", shown, error));
  } else {
    error_line(fmt::format("Failed to convert file {}: {}", shown, error));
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
    error_line(fmt::format("[varnelith] Failed to write placeholder markdown for {}: {}", shown, written.error().text));
  } else {
    run.collections.converted_documents[key] = placeholder;
  }
  run.collections.document_statuses[key] = {"file://" + key, utils::path_text(output), model::ConversionStatus::failed,
                                            issue};
  record_failed_item(run, key, file_name_or_unknown(path), local_failure_reason(error));
  emit_item_percent(run, index + 1);
}

// One local file as the processing stage knows it before its conversion: what the database and
// the names say about it.
struct LocalFileJob {
  fs::path path;
  std::string key;
  std::string file_id;
  std::string name_base;  // of its document's name, from its path alone
  std::optional<std::string> previous_checksum;  // its stored row's checksum
  std::int32_t version = 1;
  std::optional<std::string> digest;  // as the checking stage computed it
  std::string file_name;  // of its path, for its progress events
  std::string file_type;
  // Where its document will go: the names are handed out in the files' order before any is
  // converted, so the document can be written where it is prepared, off the stage's thread.
  // Empty for a name handed out twice (stored names can repeat): the stage writes those in order.
  std::string stem;
  fs::path output;
};

// What the stage records of a file whose document was written where it was prepared, made there
// whole, down to the entries of the stage's maps: the stage's thread only links them in, in order.
struct PreparedRecords {
  std::map<std::string, std::string>::node_type converted;  // its text stays on disk only
  std::map<std::string, BuildCollections::DocumentOnDisk>::node_type on_disk;
  std::map<std::string, model::ManifestFileStatus>::node_type status;
  std::map<std::string, std::string>::node_type checksum;
  std::map<std::string, std::string>::node_type modified;
  std::map<std::string, std::uint64_t>::node_type size;
  store::FileMetadataUpsert update;
};

// The part of one file that needs neither the events nor the database (its digest, conversion
// and normalised text), so that it can run on a worker while earlier files are being written.
struct PreparedFile {
  bool skipped = false;  // not run because the build was being cancelled
  Result<std::string> digest = fail_text("not prepared");
  Result<core::ConvertedDocument> converted = fail_text("not prepared");
  // The individual document (front matter and notice included) is written to the job's
  // `output` where it is prepared and not kept: only its size, and its write, never tried when
  // there is no document. A job without an `output` keeps the text for the stage to write.
  std::string written;
  std::size_t written_size = 0;
  std::optional<Result<void>> stored;
  FileSectionRows rows;
  bool on_disk = false;  // the document is there after the write
  // The file's facts as they stand after its conversion, recorded for the next build.
  Result<std::string> modified = fail_text("not prepared");
  Result<std::uint64_t> size = fail_text("not prepared");
  std::optional<PreparedRecords> records;  // when written and its facts read
};

// What every file's individual document takes from the build besides the file; fixed while
// the files are prepared.
struct DocumentFrame {
  const model::ConsentSettings& consent;
  const std::string& project_id;
  const context_pack::DisplayPaths& display_paths;
  const std::string& default_author_id;
  // What every file's conversion is asked for alike; a file adds its own id, version and digest
  // when it starts (one copy for all rather than one kept per file).
  const core::ConversionOptions& conversion;
};

// How far a file's conversion is, as its converter reports it (pages of a long PDF).
struct ConversionProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
};
// Told while the stage waits for a file: parts done of the parts in all (0 of 0 when unknown).
using WaitingHeartbeat = std::function<void(std::uint64_t done, std::uint64_t total)>;
// While the stage waits for one file, it tells the front end that it is still at work this often.
constexpr auto heartbeat_interval = std::chrono::seconds(1);

// The individual document as written: the front matter, the text and the notice.
std::string written_document(const LocalFileJob& job, const DocumentFrame& frame, std::string text) {
  if (!frame.consent.include_metadata && !frame.consent.include_notice) return text;
  std::string written;
  if (frame.consent.include_metadata) {
    FrontMatterInput fm;
    fm.project_id = frame.project_id;
    fm.source_type = "file";
    const std::string name = utils::path_text(job.path.filename());
    fm.title = name.empty() ? "Untitled" : name;
    fm.uri = "file://" + job.key;
    if (has_epub_extension(job.path)) fm.author = epub_document_author(job.path, text);
    fm.author_role = fm.author ? "author" : "unknown";
    if (auto modified = utils::file_modified_time(utils::path_text(job.path))) fm.source_modified = *modified;
    written = build_individual_front_matter(frame.consent, fm, frame.display_paths);
  }
  written += text;
  append_notice(frame.consent, written);
  return written;
}

// The file's digest and the options of its conversion; false when the digest failed.
bool start_local_file(const LocalFileJob& job, const DocumentFrame& frame, ConversionProgress* progress,
                      PreparedFile& out, core::ConversionOptions& options) {
  out.digest = job.digest ? Result<std::string>(*job.digest) : utils::compute_file_hash(utils::path_text(job.path));
  if (!out.digest) return false;
  options = frame.conversion;
  options.file_id = job.file_id;
  options.file_version = job.version;
  options.content_hash = *out.digest;
  if (progress) {
    options.progress = [progress](std::uint64_t done, std::uint64_t total) {
      progress->total.store(total, std::memory_order_relaxed);
      progress->done.store(done, std::memory_order_relaxed);
    };
  }
  return true;
}

template <typename Map>
typename Map::node_type map_node(const std::string& key, typename Map::mapped_type value) {
  Map one;
  one.emplace(key, std::move(value));
  return one.extract(one.begin());
}

// The manifest status of a file's document.
model::ManifestFileStatus document_status(const std::string& key, const fs::path& output,
                                          const core::ConvertedDocument& document) {
  model::ManifestFileStatus status{"file://" + key, utils::path_text(output), core::conversion_status_value(document.status),
                                   std::nullopt};
  status.error_code = core::conversion_status_kind(document.status);
  return status;
}

// The file's row for the next build, with the facts of its conversion.
store::FileMetadataUpsert file_row_update(const LocalFileJob& job, const std::string& output_filename,
                                          const std::string& default_author_id, const std::string& digest,
                                          const std::string& modified, std::uint64_t size) {
  store::FileMetadataUpsert update;
  update.file_path = job.key;
  update.row.checksum = digest;
  update.row.file_size = size;
  update.row.modified_timestamp = modified;
  update.row.output_filename = output_filename;
  update.row.file_id = job.file_id;
  if (!default_author_id.empty()) update.row.author_id = default_author_id;
  update.row.version_number = job.version;
  update.row.previous_checksum = job.previous_checksum;
  update.row.version_timestamp = utils::rfc3339_utc_now();
  update.row.source_uri = "file://" + job.key;
  return update;
}

// The entries process_local_file records for a file written under its own name, as it would
// make them there.
PreparedRecords prepared_records(const LocalFileJob& job, const DocumentFrame& frame, const PreparedFile& file) {
  PreparedRecords r;
  const std::string& key = job.key;
  r.converted = map_node<std::map<std::string, std::string>>(key, std::string());
  r.on_disk = map_node<std::map<std::string, BuildCollections::DocumentOnDisk>>(key, {job.output, file.written_size});
  r.status = map_node<std::map<std::string, model::ManifestFileStatus>>(key, document_status(key, job.output, *file.converted));
  r.checksum = map_node<std::map<std::string, std::string>>(key, *file.digest);
  r.modified = map_node<std::map<std::string, std::string>>(key, *file.modified);
  r.size = map_node<std::map<std::string, std::uint64_t>>(key, *file.size);
  r.update = file_row_update(job, job.stem, frame.default_author_id, *file.digest, *file.modified, *file.size);
  return r;
}

// Links a node made elsewhere into `map`; an entry already there takes its value.
template <typename Map>
void link_node(Map& map, typename Map::node_type node) {
  auto linked = map.insert(std::move(node));
  if (!linked.inserted) linked.position->second = std::move(linked.node.mapped());
}

// After the conversion: the document written (or kept for the stage) and the file's facts.
void finish_local_file(const LocalFileJob& job, const DocumentFrame& frame, PreparedFile& out) {
  if (!out.converted) return;
  const std::string shown = utils::path_text(job.path);
  std::string written = written_document(
      job, frame, drop_fence_before_generated_header(normalize_with_integrity(shown, out.converted->markdown)));
  out.written_size = written.size();
  out.rows = section_rows_of(job.file_id, job.version, *out.converted);
  // The texts are not needed from here on (the status keeps a copy of its own).
  std::string().swap(out.converted->markdown);
  std::visit([](auto& s) {
    if constexpr (requires { s.content; }) std::string().swap(s.content);
  }, out.converted->status);
  if (job.output.empty()) {  // the stage writes it, in order
    out.written = std::move(written);
  } else {
    // On disk now: what waits for the stage is small, so the window can be wide.
    out.stored = write_pack_file(job.output, written);
    if (!out.stored->ok()) return;
    std::error_code exists_ec;
    out.on_disk = fs::exists(job.output, exists_ec);
  }
  // Read for either write: a document the stage writes itself needs its file's facts as well.
  // One status call gives both.
  if (auto status = utils::read_file_status(shown)) {
    out.modified = std::move(status->modified);
    out.size = status->size;
  } else {
    out.modified = fail("{}", status.error().text);
    out.size = fail("{}", status.error().text);
  }
  if (out.on_disk && out.digest && out.modified && out.size) out.records = prepared_records(job, frame, out);
}

// `told`, when given, hears the conversion's progress instead of `progress`.
PreparedFile prepare_local_file(const LocalFileJob& job, bool summaries, bool local_ai, const DocumentFrame& frame,
                                ConversionProgress* progress,
                                std::function<void(std::uint64_t, std::uint64_t)> told = nullptr) {
  PreparedFile out;
  core::ConversionOptions options;
  if (!start_local_file(job, frame, progress, out, options)) return out;
  if (told) options.progress = std::move(told);
  out.converted = convert_local_file_with_summary(job.path, options, summaries, local_ai);
  finish_local_file(job, frame, out);
  return out;
}

// Several files converted together: small ones share a worker's round trip. Without summaries
// only (a summary is asked for one file at a time).
std::vector<std::unique_ptr<PreparedFile>> prepare_local_files(std::span<const LocalFileJob> jobs,
                                                               const DocumentFrame& frame,
                                                               ConversionProgress* progress) {
  std::vector<std::unique_ptr<PreparedFile>> out(jobs.size());
  for (auto& p : out) p = std::make_unique<PreparedFile>();
  std::vector<core::ConversionJob> conversions;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    core::ConversionOptions options;
    if (!start_local_file(jobs[i], frame, progress ? &progress[i] : nullptr, *out[i], options)) continue;
    conversions.push_back({jobs[i].path, std::move(options)});
    at.push_back(i);
  }
  auto converted = route_conversions(conversions);
  for (std::size_t k = 0; k < at.size(); ++k) {
    out[at[k]]->converted = std::move(converted[k]);
    finish_local_file(jobs[at[k]], frame, *out[at[k]]);
  }
  return out;
}

// Prepares the files ahead of the stage on all cores, a bounded window ahead of the file the
// stage takes, and hands the results over strictly in order.
class PreparedFiles {
 public:
  PreparedFiles(const std::vector<LocalFileJob>& jobs, std::size_t workers, bool summaries, bool local_ai,
                DocumentFrame frame, const std::atomic<bool>& cancel)
      : jobs_(jobs), summaries_(summaries), local_ai_(local_ai), frame_(frame), cancel_(cancel), slots_(jobs.size()),
        progress_(std::make_unique<ConversionProgress[]>(jobs.size())),
        // Wide: a file waiting for the stage holds only its facts and section rows, and a slow
        // file should not hold up the threads behind it.
        window_(std::max<std::size_t>(32 * workers, 64)),
        thread_count_(std::min(workers, jobs.size())) {
    for (std::size_t w = 0; w < thread_count_; ++w) threads_.emplace_back([this] { work(); });
  }
  PreparedFiles(const PreparedFiles&) = delete;
  PreparedFiles& operator=(const PreparedFiles&) = delete;
  ~PreparedFiles() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_open_.notify_all();
    for (std::thread& t : threads_) t.join();
    // A stage that stopped early (cancelled, or ended in error) leaves no document it never got
    // to: its file's facts are still the old ones, so a new document there could pass for current.
    // Without one, the next build converts the file again.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i] || !slots_[i]->stored || !slots_[i]->stored->ok()) continue;
      std::error_code ec;
      fs::remove(jobs_[i].output, ec);
    }
  }

  // File i, once prepared; `heartbeat` is told every second while the stage waits for it.
  PreparedFile take(std::size_t i, const WaitingHeartbeat& heartbeat) {
    std::unique_ptr<PreparedFile> got;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      taken_ = i + 1;
      work_open_.notify_one();  // the window moved on by one file: one worker may start it
      while (!threads_.empty() && !slots_[i]) {
        if (slot_filled_.wait_for(lock, heartbeat_interval, [&] { return slots_[i] != nullptr; })) break;
        lock.unlock();
        heartbeat(progress_[i].done.load(std::memory_order_relaxed), progress_[i].total.load(std::memory_order_relaxed));
        lock.lock();
      }
      got = std::move(slots_[i]);
    }
    if (!got || got->skipped) return prepare_here(i, heartbeat);
    return std::move(*got);
  }

 private:
  // On the stage's own thread the conversion's progress can be told as it comes, every second.
  PreparedFile prepare_here(std::size_t i, const WaitingHeartbeat& heartbeat) {
    auto last = std::chrono::steady_clock::now();
    return prepare_local_file(jobs_[i], summaries_, local_ai_, frame_, nullptr,
                              [&](std::uint64_t done, std::uint64_t total) {
                                const auto now = std::chrono::steady_clock::now();
                                if (now - last < heartbeat_interval) return;
                                last = now;
                                heartbeat(done, total);
                              });
  }

  void work() {
    for (;;) {
      std::size_t first = 0;
      std::size_t count = 1;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_open_.wait(lock, [&] { return stop_ || next_ >= jobs_.size() || next_ < taken_ + window_; });
        if (stop_ || next_ >= jobs_.size()) return;
        first = next_;
        // Several files at once, within the window and a fair share of what is left: small files
        // then share a worker's round trip.
        if (!summaries_) {
          const std::size_t left = jobs_.size() - next_;
          const std::size_t share = std::max<std::size_t>(1, left / (2 * thread_count_));
          count = std::min({most_files_at_once, share, taken_ + window_ - next_});
        }
        next_ += count;
      }
      std::vector<std::unique_ptr<PreparedFile>> prepared(count);
      if (cancel_.load(std::memory_order_relaxed)) {
        for (auto& p : prepared) p = std::make_unique<PreparedFile>();
        for (auto& p : prepared) p->skipped = true;
      } else if (count == 1) {
        prepared[0] = std::make_unique<PreparedFile>(
            prepare_local_file(jobs_[first], summaries_, local_ai_, frame_, &progress_[first]));
      } else {
        prepared = prepare_local_files(std::span(jobs_).subspan(first, count), frame_, &progress_[first]);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t k = 0; k < count; ++k) slots_[first + k] = std::move(prepared[k]);
      }
      slot_filled_.notify_one();  // only the stage's own thread waits for a slot
    }
  }

  static constexpr std::size_t most_files_at_once = 16;

  const std::vector<LocalFileJob>& jobs_;
  const bool summaries_;
  const bool local_ai_;
  const DocumentFrame frame_;
  const std::atomic<bool>& cancel_;
  // Filled only inside the window: a slot per file held inline would be touched for every file
  // of a large folder, when only a window's worth is ever waiting.
  std::vector<std::unique_ptr<PreparedFile>> slots_;
  std::unique_ptr<ConversionProgress[]> progress_;
  const std::size_t window_;
  const std::size_t thread_count_;
  std::mutex mutex_;
  std::condition_variable work_open_;    // workers wait here for a file inside the window
  std::condition_variable slot_filled_;  // the stage waits here for the file it takes next
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// What every local file's conversion is asked for alike.
core::ConversionOptions shared_conversion_options(BuildRun& run) {
  core::ConversionOptions options;
  options.output_profile = run.consent().include_metadata ? "llm_body" : "llm_full";
  if (!run.collections.default_author_id.empty()) options.author_id = run.collections.default_author_id;
  options.anonymize = run.project.anonymization_enabled;
  if (run.project.anonymization_enabled) options.anonymization_rules = run.anonymization_rules;
  options.cancel = &run.cancel;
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

// A file written under its own name where it was prepared, with its facts: its records were made
// there, and are linked in here in the files' order.
Result<void> link_prepared_file(BuildRun& run, const LocalFileJob& job, PreparedFile& ready, std::size_t index,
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
  emit_item_percent(run, index + 1);
  return {};
}

Result<void> process_local_file(BuildRun& run, const LocalFileJob& job, PreparedFiles& prepared, std::size_t n) {
  const std::size_t index = run.next_item++;
  if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();

  const fs::path& path = job.path;
  const std::string& key = job.key;
  emit_file_progress(run, index, job.file_name, key, job.file_type);
  emit_item_percent(run, index);

  // A long file (a PDF of many pages) keeps the front end informed while it converts: its file
  // event again and the percent, moved on by the share of its pages done.
  PreparedFile ready = prepared.take(n, [&](std::uint64_t done, std::uint64_t total) {
    emit_file_progress(run, index, job.file_name, key, job.file_type);
    const double share = total > 0 ? static_cast<double>(std::min(done, total)) / static_cast<double>(total) : 0.0;
    const double items = run.item_total > 0 ? static_cast<double>(run.item_total) : 1.0;
    emit_percent(run.events, static_cast<std::uint64_t>(10.0 + ((static_cast<double>(index) + share) / items) * 70.0));
  });
  // A conversion stopped by the cancel is no failure of its file; a document written ahead for it
  // goes, as for the files after it.
  if (run.cancel.load(std::memory_order_relaxed)) {
    std::error_code ec;
    if (ready.stored && ready.stored->ok()) fs::remove(job.output, ec);
    return fail("{}", cancelled_message);
  }
  // A file that cannot be read for its digest is this item's failure, never the build's end.
  if (!ready.digest) {
    record_local_failure(run, path, key, index, ready.digest.error().text);
    return {};
  }
  const Result<std::string>& digest = ready.digest;
  const Result<core::ConvertedDocument>& converted = ready.converted;
  if (!converted) {
    record_local_failure(run, path, key, index, converted.error().text);
    return {};
  }
  const core::ConvertedDocument& document = *converted;

  const std::string stem = individual_file_name_from_base(key, job.name_base, run.names, run.project.output_filenames);
  // Written where it was prepared (else here); should the name have come out otherwise after
  // all, the document moves to it.
  const bool renamed = ready.stored && (stem != job.stem || job.output.empty());
  if (ready.stored && !renamed && ready.records) return link_prepared_file(run, job, ready, index, document);
  const fs::path output = run.individual / (stem + ".md");
  Result<void> written = ready.stored ? *ready.stored : write_pack_file(output, ready.written);
  if (written && renamed) {
    std::error_code rename_ec;
    fs::rename(job.output, output, rename_ec);
    if (rename_ec) written = fail("{}", utils::os_error_text(rename_ec));
  }
  // A write error is this item's failure (its placeholder cannot be written either).
  if (!written) {
    error_line(fmt::format("[varnelith] Failed to write individual file {}: {}", utils::path_text(output),
                           written.error().text));
    record_local_failure(run, path, key, index, fmt::format("Failed to write individual file: {}", written.error().text));
    return {};
  }
  std::error_code exists_ec;
  if (!(ready.stored && !renamed ? ready.on_disk : fs::exists(output, exists_ec))) {
    error_line(fmt::format("[varnelith] Individual file was not created: {}", utils::path_text(output)));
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
    warn_line(fmt::format("[varnelith] Failed to record file facts for {}: {}", utils::path_text(path),
                          !modified ? modified.error().text : size.error().text));
    record_failed_item(run, key, file_name_or_unknown(path),
                       fmt::format("Failed to record file facts: {}", !modified ? modified.error().text : size.error().text));
    emit_item_percent(run, index + 1);
    return {};
  }

  run.collections.file_metadata_updates.push_back(file_row_update(
      job, run.project.output_filenames[key], run.collections.default_author_id, *digest, *modified, *size));
  run.project.checksums[key] = *digest;
  run.project.file_modified_timestamps[key] = *modified;
  run.project.file_sizes[key] = *size;

  emit_item_percent(run, index + 1);
  return {};
}

// Every document of a local file in `individual` is now of this converter and these settings: the
// next build may reuse them, with the facts of their conversions. The facts are taken here; the
// file is written behind the stage.
void remember_documents(BuildRun& run, const std::vector<LocalFileJob>& jobs) {
  ConversionState state{.stamp = run.conversion_stamp};
  for (const fs::path& path : run.detection.unchanged_files) {
    const std::string key = run.detection.route.local_keys.of(path);
    if (auto known = run.reused_facts.find(key); known != run.reused_facts.end()) state.documents.emplace(key, known->second);
  }
  const BuildCollections& c = run.collections;
  for (const LocalFileJob& job : jobs) {
    const auto status = c.document_statuses.find(job.key);
    if (status == c.document_statuses.end()) continue;
    const auto pages = c.page_stats.find(job.key);
    state.documents[job.key] = document_facts(status->second, pages == c.page_stats.end() ? nullptr : &pages->second);
  }
  run.conversion_state_written =
      std::async(std::launch::async, [folder = run.pack_folder, state = std::move(state)] {
        if (auto written = write_conversion_state(folder, state); !written) {
          warn_line(fmt::format("[varnelith] Failed to write {}: {}", conversion_state_file, written.error().text));
          return false;
        }
        return true;
      });
}

}  // namespace

Result<void> run_processing_stage(BuildRun& run) {
  enter_stage(run.events, run.project.project_id, "processing", "Processing new or modified files", std::nullopt);

  // Without the default author no section could be stored: the build cannot complete.
  auto author = run.db ? store::ensure_default_author(*run.db, run.project.project_id)
                       : Result<std::string>(fail("{}", run.db_error));
  if (!author) return pack_error(run, fmt::format("Failed to get default author: {}", author.error().text));
  run.collections.default_author_id = *author;
  auto writer = SectionRowWriter::open(run.project.project_id);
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
    // Summaries go to the one local AI server one at a time; conversions alone use every core.
    const bool summaries = run.summaries_requested() && run.local_ai_allowed();
    const std::size_t workers = summaries ? 0 : std::max(1u, std::thread::hardware_concurrency());
    const core::ConversionOptions conversion = shared_conversion_options(run);
    PreparedFiles prepared(jobs, workers, run.summaries_requested(), run.local_ai_allowed(),
                           DocumentFrame{run.consent(), run.project.project_id, run.display_paths,
                                         run.collections.default_author_id, conversion},
                           run.cancel);
    Result<void> local = {};
    for (std::size_t n = 0; n < jobs.size() && local; ++n) {
      local = process_local_file(run, jobs[n], prepared, n);
      // A failed write of earlier rows ends the build at the next file.
      if (auto failed = local && run.sections ? run.sections->failure() : std::nullopt) {
        local = pack_error(run, std::move(*failed));
      }
    }
    // The rows of the files done stay, also when the build was cancelled or ended in error.
    if (run.sections) {
      Result<void> finished = run.sections->finish();
      if (local && !finished) local = pack_error(run, finished.error().text);
    }
    VL_TRY_VOID(std::move(local));
    remember_documents(run, jobs);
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
