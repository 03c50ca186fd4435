#include "commands/pack_build/remote/cloud_items.hpp"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "utils/log.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/pack_folders.hpp"
#include "commands/pack_build/processing/conversion_route.hpp"
#include "commands/pack_build/processing/text_normalisation.hpp"
#include "commands/pack_build/processing/item_documents.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/processing/local_processing.hpp"
#include "commands/pack_build/remote/cloud_download.hpp"
#include "commands/pack_build/remote/account_watch.hpp"
#include "commands/pack_build/remote/ordered_prefetch.hpp"
#include "commands/pack_build/remote/remote_failures.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// Bytes of one cloud download: the local file size limit, which no local file passes either.
constexpr std::uint64_t max_cloud_content_bytes = 209'715'200;
constexpr std::string_view google_folder_mime = "application/vnd.google-apps.folder";
constexpr std::string_view graph_folder_mime = "application/vnd.microsoft.graph.folder";

// A file of our own in a download folder of the pack's "tmp" folder, removed when it goes out of scope: after its
// conversion, and also when the build ends in error or is cancelled while it exists.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }
  const fs::path& path() const { return path_; }

 private:
  // The file, then the download folder that holds it alone.
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);  // a file that cannot be removed is left; nothing else depends on it
    fs::remove(path_.parent_path(), ec);  // removes only an empty folder
  }
  fs::path path_;
};

std::string keep_alnum(std::string_view text, std::size_t max_chars) {
  std::string out;
  for (const char c : text.substr(0, std::min(text.size(), max_chars))) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += alnum ? c : '_';
  }
  return out;
}

// What the threads learn of one cloud item before the build takes it in order.
struct PreparedCloud {
  bool cancelled = false;
  std::optional<utils::CloudFileRef> ref;
  std::optional<std::string> metadata_error;
  std::optional<CloudItemRecord> record;
  bool folder = false;
  std::optional<std::string> reused;  // the recovered body of an unchanged item's document
  std::vector<std::string> warnings;  // in the order they arose
  bool failed = false;
  bool gone = false;  // the source answered that the item is not there
  std::optional<TempFile> temp;     // awaiting its conversion on the build's own thread
  std::optional<std::string> text;  // the converted and normalised text
};

// What an earlier build recorded of an item, copied before the threads start.
struct CloudReuseHint {
  std::optional<std::string> stored_modified;
  std::optional<std::string> stored_stem;
};

struct CloudJob {
  std::string uri;
  std::optional<utils::CloudFileRef> ref;
  CloudReuseHint hint;
  std::string temp_suffix;  // keeps two items whose names coincide apart while both are in flight
};

WatchedAccount account_of(const utils::CloudFileRef& ref) {
  return {ref.provider == utils::provider_google ? utils::AccountKind::google : utils::AccountKind::microsoft,
          ref.account_id};
}

void convert_cloud_file(const BuildRun& run, PreparedCloud& out, const fs::path& temp, bool summaries) {
  const std::string& name = out.record->info.name;
  auto converted =
      convert_local_file_with_summary(temp, remote_conversion_options(run), summaries && run.summaries_requested(),
                                      summaries && run.local_ai_allowed());
  if (!converted) {
    out.warnings.push_back(
        fmt::format("[varnelith] Failed to convert cloud file {}: {}", name, converted.error().text));
    out.failed = true;
    return;
  }
  out.text = drop_fence_before_generated_header(normalize_with_integrity(utils::path_text(temp), converted->markdown));
}

// The item's metadata and, unless it is reused or refused, its download in a file of its own,
// which waits there for its conversion.
PreparedCloud prepare_cloud_item(const BuildRun& run, const CloudJob& job, const Result<fs::path>& tmp,
                                 const std::function<bool()>& interrupted) {
  PreparedCloud out;
  if (interrupted()) {
    out.cancelled = true;
    return out;
  }
  out.ref = job.ref;
  if (!out.ref) return out;
  const CloudRequestBounds bounds{interrupted, remote_deadline(), max_cloud_content_bytes};
  if (!run.request.endpoints) {
    out.metadata_error = "cloud sources are not available in this build";
    return out;
  }
  const utils::RemoteEndpoints& endpoints = *run.request.endpoints;
  auto record = fetch_cloud_metadata(endpoints, *out.ref, bounds);
  if (!record) {
    out.metadata_error = record.error().text;
    out.gone = record.error().gone();
    return out;
  }
  out.record = std::move(*record);
  const model::DriveFileInfo& info = out.record->info;
  if (info.mime_type == google_folder_mime || info.mime_type == graph_folder_mime) {
    out.folder = true;
    return out;
  }

  // An unchanged item whose document is still there is taken back instead of fetched.
  const CloudReuseHint& hint = job.hint;
  if (hint.stored_modified && info.modified_time && hint.stored_stem && *hint.stored_modified == *info.modified_time &&
      is_valid_stored_name(*hint.stored_stem)) {
    const fs::path document = run.individual / (*hint.stored_stem + ".md");
    std::error_code ec;
    if (fs::exists(document, ec)) {
      auto text = utils::read_file_text(document, max_individual_document_bytes);
      if (text) {
        out.reused = combined_section_text(*text, run.consent());
        return out;
      }
      out.warnings.push_back(fmt::format("[varnelith] Failed to read cloud individual file {}, will re-fetch: {}",
                                         utils::path_text(document), text.error().text));
    }
  }

  auto content = fetch_cloud_content(endpoints, *out.ref, job.uri, *out.record, bounds);
  if (!content) {
    out.warnings.push_back(content.error().text);
    out.failed = true;
    out.gone = content.error().gone();
    return out;
  }
  if (content->extension.empty()) {
    out.warnings.push_back(fmt::format("[varnelith] Cloud file has no extension and is not exportable: {}", info.name));
    out.failed = true;
    return out;
  }
  // Converted under the name its owner gave it, so the document's title and file name are that
  // name; the folder of its own keeps two items of one name apart.
  const std::string identity = cloud_temp_file_name(out.ref->provider, out.ref->account_id, out.ref->item_id,
                                                    content->extension, job.temp_suffix);
  const fs::path folder = download_folder(tmp ? *tmp : run.pack_folder / "tmp", identity);
  const fs::path temp_path = folder / shown_file_name(info.name, content->extension);
  TempFile temp(temp_path);
  std::error_code folder_ec;
  fs::create_directories(folder, folder_ec);
  Result<void> written = !tmp         ? Result<void>(fail_text(tmp.error().text))
                         : folder_ec ? Result<void>(fail("Failed to create {}: {}", utils::path_text(folder),
                                                         folder_ec.message()))
                                     : write_pack_file(temp_path, content->bytes);
  content->bytes = std::string();
  if (!written) {
    out.warnings.push_back(fmt::format("[varnelith] Failed to write cloud temp file {}: {}",
                                       utils::path_text(temp_path), written.error().text));
    out.failed = true;
    return out;
  }
  if (!is_supported_local_file(temp_path, run.project.convert_markdown_sources)) {
    out.warnings.push_back(
        fmt::format("[varnelith] Unsupported cloud file type for {} (.{}), skipping", info.name, content->extension));
    out.failed = true;
    return out;
  }
  out.temp.emplace(std::move(temp));
  return out;
}

void finish_cloud_item(BuildRun& run, const std::string& uri, PreparedCloud& item) {
  const model::DriveFileInfo& info = item.record->info;
  std::string document;
  if (run.consent().include_metadata) {
    document = build_individual_front_matter(run.consent(), item_front_matter(run, "file", uri, info.name),
                                             run.display_paths, run.request.now);
  }
  document += *item.text;
  append_notice(run.consent(), document);
  item.temp.reset();

  const std::string stem =
      store_item_document(run, uri, info.name, std::move(document), "cloud individual file", !info.modified_time);
  if (!info.modified_time) return;
  run.project.file_modified_timestamps[uri] = *info.modified_time;
  store::FileMetadataUpsert update;
  update.file_path = uri;
  update.row.modified_timestamp = *info.modified_time;
  update.row.output_filename = stem;
  update.row.source_uri = uri;
  run.collections.file_metadata_updates.push_back(std::move(update));
}

}  // namespace

std::string cloud_temp_file_name(std::string_view provider, std::string_view account_id, std::string_view item_id,
                                 std::string_view extension, std::string_view suffix) {
  return fmt::format("cloud_{}_{}_{}{}.{}", keep_alnum(provider, 12), keep_alnum(account_id, 8), keep_alnum(item_id, 48),
                     keep_alnum(suffix, suffix.size()), keep_alnum(extension, extension.size()));
}

Result<void> process_cloud_items(BuildRun& run) {
  const std::vector<std::string>& uris = run.detection.route.cloud_uris;
  if (uris.empty()) return {};
  const Result<fs::path> tmp = pack_temp_folder(run.pack_folder);
  std::vector<CloudJob> jobs;
  std::set<std::string> temp_names;
  for (std::size_t i = 0; i < uris.size(); ++i) {
    CloudJob job;
    job.uri = uris[i];
    job.ref = utils::parse_cloud_file_uri(job.uri);
    if (auto it = run.project.file_modified_timestamps.find(job.uri);
        it != run.project.file_modified_timestamps.end()) {
      job.hint.stored_modified = it->second;
    }
    if (auto it = run.project.output_filenames.find(job.uri); it != run.project.output_filenames.end()) {
      job.hint.stored_stem = it->second;
    }
    // The name with its suffix is the one kept, so a suffixed name cannot meet another item's.
    const auto temp_name = [&] {
      return cloud_temp_file_name(job.ref->provider, job.ref->account_id, job.ref->item_id, "", job.temp_suffix);
    };
    for (std::size_t k = i; job.ref && !temp_names.insert(temp_name()).second; ++k) job.temp_suffix = fmt::format("_{}", k);
    jobs.push_back(std::move(job));
  }

  // Summaries go to the one local AI server one at a time, on the build's own thread.
  const bool convert_ahead = !run.summaries_on();
  std::atomic<bool> abandoned{false};
  const std::function<bool()> interrupted = [&] {
    return run.cancel.load(std::memory_order_relaxed) || abandoned.load(std::memory_order_relaxed);
  };
  // Watched from before the first request, so that none leaves once the account is disconnected.
  std::vector<WatchedAccount> accounts;
  for (const CloudJob& job : jobs) {
    if (job.ref) accounts.push_back(account_of(*job.ref));
  }
  const AccountWatch watch(run.request.endpoints ? run.request.endpoints->tokens : nullptr, std::move(accounts));
  // Downloading runs ahead of converting on threads of its own, so the requests go on while the
  // first conversions wait for their workers to start and while a long document converts. Only
  // the download threads send requests.
  OrderedPrefetch<PreparedCloud> downloaded(
      jobs.size(), remote_downloads_in_flight, cloud_downloads_ahead,
      [&](std::size_t i) { return prepare_cloud_item(run, jobs[i], tmp, interrupted); },
      OrderedPrefetch<PreparedCloud>::Taker::waits);
  OrderedPrefetch<PreparedCloud> prepared(jobs.size(), convert_ahead ? cloud_conversions_at_once : 0,
                                          remote_downloads_in_flight, [&](std::size_t i) {
                                            PreparedCloud item = downloaded.take(i);
                                            if (convert_ahead && item.temp) {
                                              convert_cloud_file(run, item, item.temp->path(), false);
                                              item.temp.reset();
                                            }
                                            return item;
                                          });
  const AbandonOnExit abandon_on_exit{abandoned};

  for (std::size_t n = 0; n < jobs.size(); ++n) {
    const std::size_t index = run.next_item++;
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    const std::string& uri = jobs[n].uri;
    PreparedCloud item = prepared.take(n);
    if (item.cancelled || run.cancel.load(std::memory_order_relaxed)) {
      return build_cancelled();
    }
    if (!item.ref) {
      utils::log_warning(fmt::format("[varnelith] Invalid cloud file uri (skipped): {}", uri));
      record_failed_item(run, uri, uri, "not a cloud file address");
      continue;
    }
    if (item.metadata_error) {
      const bool onenote = utils::onenote_page_id(*item.ref).has_value();
      utils::log_warning(fmt::format("[varnelith] Failed to fetch {} for {}: {}",
                                     onenote ? "OneNote page metadata" : "cloud file metadata", uri,
                                     *item.metadata_error));
      record_remote_failure(run, uri, "", *item.metadata_error, item.gone, account_of(*item.ref));
      continue;
    }
    const model::DriveFileInfo& info = item.record->info;
    emit_file_progress(run, index, info.name, uri, "cloud");
    run.collections.display_names[uri] = info.name;
    if (item.folder) continue;
    if (item.temp) convert_cloud_file(run, item, item.temp->path(), true);
    if (item.cancelled || run.cancel.load(std::memory_order_relaxed))
      return build_cancelled();
    for (const std::string& warning : item.warnings) utils::log_warning(warning);
    if (item.reused) {
      run.collections.converted_documents[uri] = std::move(*item.reused);
      continue;
    }
    if (item.failed) {
      std::string_view reason = item.warnings.empty() ? std::string_view("failed") : std::string_view(item.warnings.back());
      if (reason.starts_with("[varnelith] ")) reason.remove_prefix(12);
      record_remote_failure(run, uri, info.name, std::string(reason), item.gone, account_of(*item.ref));
      continue;
    }
    finish_cloud_item(run, uri, item);
  }
  return {};
}

}  // namespace vl::commands::build
