// Cloud files, web sources and books of a pack build: each item is resolved, fetched when it is
// remote, converted like a local file and written as an individual document.
#include "commands/pack_build/remote/remote_items.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/pack_folders.hpp"
#include "commands/pack_build/remote/cloud_download.hpp"
#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/processing/conversion_route.hpp"
#include "commands/pack_build/processing/conversion_with_summary.hpp"
#include "commands/pack_build/diagnostics.hpp"
#include "commands/pack_build/combining/entry_order.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/processing/local_processing.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "commands/pack_build/remote/ordered_prefetch.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "commands/knowledge/calibre_library.hpp"
#include "commands/knowledge/library_files.hpp"
#include "json/unicode.hpp"
#include "model/white_space.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/database.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"
#include "varnelith_core/fetch/web_document.hpp"
#include "varnelith_core/fetch/web_page.hpp"
#include "varnelith_core/html/html.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// Bytes of one cloud download: the local file size limit, which no local file passes either.
constexpr std::uint64_t max_cloud_content_bytes = 209'715'200;
constexpr std::string_view google_folder_mime = "application/vnd.google-apps.folder";
constexpr std::string_view graph_folder_mime = "application/vnd.microsoft.graph.folder";
constexpr std::string_view web_failure_code = "dynamic_js_render_required";
constexpr std::string_view web_failure_text =
    "This page appears to rely on JavaScript for content rendering and is not supported in static mode.";
constexpr std::string_view epub_retry_hint =
    "If you have a readable copy of this book (e.g., a epub-format-free EPUB or a PDF), use the Books UI to select an "
    "alternate file for this `epub://\u2026` URI and re-run Tresk.\n";
constexpr std::string_view book_not_in_library = "the book is no longer in the calibre library";

// A remote wait is bounded as a local conversion is: by the conversion's time limit.
std::chrono::milliseconds remote_deadline() { return core::conversion_limits().time_limit; }

void emit_file_progress(BuildRun& run, std::size_t index, std::string_view name, std::string_view path,
                        std::string_view type) {
  build::emit_file_progress(run.events, index, run.item_total, name, path, type);
  emit_percent(run.events, processing_percent(index, run.item_total));
}

core::ConversionOptions remote_conversion_options(const BuildRun& run) {
  core::ConversionOptions options;
  options.output_profile = run.consent().include_metadata ? "llm_body" : "llm_full";
  options.cancel = &run.cancel;
  return options;
}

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

// Tells the work still running ahead to stop when the loop over its results is left early.
struct AbandonOnExit {
  std::atomic<bool>& flag;
  ~AbandonOnExit() { flag.store(true, std::memory_order_relaxed); }
};

std::string keep_alnum(std::string_view text, std::size_t max_chars) {
  std::string out;
  for (const char c : text.substr(0, std::min(text.size(), max_chars))) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += alnum ? c : '_';
  }
  return out;
}

// The stem of an individual document named by a title; a title with no letter or digit gives
// "document", as for local files, so no document is a hidden ".md".
std::string title_stem(BuildRun& run, std::string_view title) {
  std::string base = slugify_segment(title);
  if (base.empty()) base = "document";
  return unique_individual_name(base, run.names);
}

// Names an item's individual document after `title`, writes it (a failure is told and the build
// goes on) and keeps it for the combined files; gives the stem it was named by.
std::string store_item_document(BuildRun& run, const std::string& key, std::string_view title, std::string document,
                                std::string_view what, bool remember = true) {
  // The item keeps the name it had: a later build that cannot fetch it finds its document there.
  const auto stored = run.project.output_filenames.find(key);
  const std::string stem = stored != run.project.output_filenames.end() && is_valid_stored_name(stored->second)
                               ? stored->second
                               : title_stem(run, title);
  run.project.output_filenames[key] = stem;
  if (remember) remember_item_stem(run, key, stem);
  const fs::path output = run.individual / (stem + ".md");
  if (auto written = write_pack_file(output, document); !written) {
    error_line(fmt::format("[varnelith] Failed to write {} {}: {} (continuing)", what, utils::path_text(output),
                           written.error().text));
  }
  run.collections.converted_documents[key] = std::move(document);
  return stem;
}

// --- Cloud items ---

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

// The front matter every remote item starts from; the caller adds what it knows of the author.
FrontMatterInput item_front_matter(const BuildRun& run, std::string source_type, const std::string& uri,
                                   const std::string& title) {
  FrontMatterInput fm;
  fm.project_id = run.project.project_id;
  fm.source_type = std::move(source_type);
  fm.title = title;
  fm.uri = uri;
  return fm;
}

void finish_cloud_item(BuildRun& run, const std::string& uri, PreparedCloud& item) {
  const model::DriveFileInfo& info = item.record->info;
  std::string document;
  if (run.consent().include_metadata) {
    document = build_individual_front_matter(run.consent(), item_front_matter(run, "file", uri, info.name),
                                             run.display_paths);
  }
  document += *item.text;
  append_notice(run.consent(), document);
  item.temp.reset();

  const std::string stem =
      store_item_document(run, uri, info.name, std::move(document), "cloud individual file", !info.modified_time);
  if (!info.modified_time) return;
  run.project.file_modified_timestamps[uri] = *info.modified_time;
  utils::FileMetadataUpsert update;
  update.file_path = uri;
  update.row.modified_timestamp = *info.modified_time;
  update.row.output_filename = stem;
  update.row.source_uri = uri;
  run.collections.file_metadata_updates.push_back(std::move(update));
}

// --- Web sources ---

// The stored row of one web source, read before the pages are fetched.
struct WebLookup {
  enum class Kind { empty_id, found, missing, failed };
  Kind kind = Kind::empty_id;
  std::string id;
  std::string url;
  std::optional<std::string> author;
  std::string error;  // failed: the database's text
};

struct PreparedPage {
  bool cancelled = false;
  bool failed = false;
  std::string reason;  // when failed
  std::string markdown;
  std::optional<std::string> title;
};

WebLookup lookup_online_source(BuildRun& run, std::string id) {
  WebLookup lookup;
  lookup.id = std::move(id);
  if (lookup.id.empty()) return lookup;
  if (!run.db) {
    lookup.kind = WebLookup::Kind::failed;
    lookup.error = run.db_error;
    return lookup;
  }
  lookup.kind = WebLookup::Kind::missing;
  auto queried = db::for_each_row(*run.db, "SELECT url, og_author FROM online_sources WHERE project_id = ? AND id = ?",
                                  {run.project.project_id, lookup.id}, {"", "", ""},
                                  [&](const db::Statement& row) -> Result<void> {
                                    if (lookup.kind == WebLookup::Kind::found) return {};
                                    VL_TRY(lookup.url, row.text(0));
                                    VL_TRY(lookup.author, row.optional_text(1));
                                    lookup.kind = WebLookup::Kind::found;
                                    return {};
                                  });
  if (!queried) {
    lookup.kind = WebLookup::Kind::failed;
    lookup.error = queried.error().text;
  }
  return lookup;
}

PreparedPage prepare_page(const std::string& url, utils::http::AddressTable address_table,
                          const std::function<bool()>& interrupted, const std::atomic<bool>* cancel) {
  PreparedPage out;
  if (interrupted()) {
    out.cancelled = true;
    return out;
  }
  core::WebPageLimits limits;
  limits.total_timeout = remote_deadline();
  limits.interrupted = interrupted;
  limits.address_table = address_table;
  core::HttpWebPageFetcher fetcher(limits);
  auto page = fetcher.fetch_web_page(url);
  if (!page) {
    out.failed = true;
    out.reason = page.error().text;
    return out;
  }
  auto markdown = core::web_page_markdown(*page, cancel);
  if (!markdown) {
    out.failed = true;
    out.reason = markdown.error().text;
    return out;
  }
  out.markdown = std::string(model::trim_white_space(*markdown));
  out.failed = out.markdown.empty();
  if (out.failed) out.reason = std::string(web_failure_text);
  out.title = std::move(page->title);
  return out;
}

// --- Books ---

std::string book_display_name(std::string_view title, std::string_view authors) {
  return fmt::format("Book: {} \u2014 {}", title, authors);
}

std::optional<std::int64_t> parse_book_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::pair<std::string, std::string>> split_book_key(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

FrontMatterInput book_front_matter(const BuildRun& run, const std::string& key, const std::string& title,
                                   const std::string& authors, bool converted) {
  FrontMatterInput fm = item_front_matter(run, "book", key, title);
  fm.author = authors;
  fm.author_role = converted ? "author" : "unknown";
  return fm;
}

// The book's text with the library's authors on its author line when its package names none:
// the line under the title heading then reads "**Author:** Unknown".
std::string with_library_authors(std::string body, std::string_view authors) {
  constexpr std::string_view unknown = "**Author:** Unknown **Language:** ";
  const std::string_view known = vl::text::trim(authors);
  if (known.empty() || known == "Unknown") return body;
  const std::size_t heading_end = body.starts_with("# ") ? body.find("\n\n") : std::string::npos;
  if (heading_end == std::string::npos || body.compare(heading_end + 2, unknown.size(), unknown) != 0) return body;
  body.replace(heading_end + 2, unknown.size(), fmt::format("**Author:** {} **Language:** ", known));
  return body;
}

// The book success path shared by calibre and EPUB items.
void write_book_document(BuildRun& run, const std::string& key, const std::string& title, const std::string& authors,
                         std::string text, std::string_view kind) {
  text = with_library_authors(std::move(text), authors);
  std::string document;
  if (run.consent().include_metadata) {
    document = build_individual_front_matter(run.consent(), book_front_matter(run, key, title, authors, true),
                                             run.display_paths);
  }
  document += text;
  append_notice(run.consent(), document);
  store_item_document(run, key, title + " " + authors, std::move(document), fmt::format("{} book file", kind));
}

Result<std::string> convert_book(const BuildRun& run, const fs::path& path) {
  VL_TRY(core::ConvertedDocument converted,
         convert_local_file_with_summary(path, remote_conversion_options(run), run.summaries_requested(),
                                         run.local_ai_allowed()));
  // A protected or damaged book gives a failure document: that is no conversion of the book.
  if (const auto* failed = std::get_if<core::ConversionFailed>(&converted.status)) return fail_text(failed->message);
  return drop_fence_before_generated_header(normalize_with_integrity(utils::path_text(path), converted.markdown));
}

bool is_usable_book_file(const BuildRun& run, const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && is_supported_local_file(path, run.project.convert_markdown_sources);
}

// A file name from calibre's catalogue is one plain name: it never names a folder of its own.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The file of a calibre book, or the item's message (steps of the catalogue lookup).
Result<fs::path> resolve_calibre_file(const fs::path& library, std::int64_t book_id, const std::string& title,
                                      const std::string& authors, bool convert_markdown) {
  const fs::path catalogue = library / "metadata.db";
  auto opened = db::Connection::open(catalogue, db::OpenMode::read_only);
  if (!opened) return fail("open calibre db {}: {}", utils::path_text(catalogue), opened.error().text);
  db::Connection& calibre = *opened;
  auto book_path = db::query_single_row(calibre, "SELECT path FROM books WHERE id = ?", {book_id},
                                        [](const db::Statement& row) { return row.text(0); });
  if (!book_path) return fail("resolve calibre book path for {}: {}", book_id, book_path.error().text);
  // The folder comes from calibre's catalogue: it must stay inside the library.
  if (!knowledge::is_library_relative_path(*book_path)) {
    return fail("resolve calibre book path for {}: {} is not a folder inside the library", book_id, *book_path);
  }
  std::map<std::string, std::string> formats;
  auto rows = db::for_each_row(calibre, "SELECT format, name FROM data WHERE book = ?", {book_id},
                               {"prepare calibre formats query", "query calibre formats", "query calibre formats"},
                               [&](const db::Statement& row) -> Result<void> {
                                 VL_TRY(std::string format, row.text(0));
                                 VL_TRY(std::string name, row.text(1));
                                 formats[unicode::ascii_lower(format)] = std::move(name);
                                 return {};
                               });
  if (!rows) return std::move(rows).error();
  std::optional<std::string> chosen;
  for (std::string_view format : {"epub", "pdf", "docx", "txt", "md"}) {
    if (formats.contains(std::string(format))) {
      chosen = std::string(format);
      break;
    }
  }
  if (!chosen) return fail("no supported formats found for calibre book {} ({})", title, authors);
  const std::string& name = formats[*chosen];
  const fs::path folder = library / fs::path(*book_path);
  fs::path candidate = folder / (name + "." + *chosen);
  if (!is_plain_file_name(name))
    return fail("calibre resolved file missing/unsupported: {}", utils::path_text(candidate));
  std::error_code ec;
  if (!fs::exists(candidate, ec)) {
    const fs::path bare = folder / name;
    if (fs::exists(bare, ec)) candidate = bare;
  }
  if (!fs::exists(candidate, ec) || !is_supported_local_file(candidate, convert_markdown)) {
    return fail("calibre resolved file missing/unsupported: {}", utils::path_text(candidate));
  }
  // A link in the library must not lead the build to a file elsewhere.
  if (!knowledge::lies_inside(library, candidate)) {
    return fail("calibre book file leads outside the library (not read): {}", utils::path_text(candidate));
  }
  return candidate;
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
      warn_line(fmt::format("[varnelith] Invalid cloud file uri (skipped): {}", uri));
      record_failed_item(run, uri, uri, "not a cloud file address");
      continue;
    }
    if (item.metadata_error) {
      const bool onenote = utils::onenote_page_id(*item.ref).has_value();
      warn_line(fmt::format("[varnelith] Failed to fetch {} for {}: {}",
                            onenote ? "OneNote page metadata" : "cloud file metadata", uri, *item.metadata_error));
      record_failed_remote_item(run, uri, "", *item.metadata_error);
      continue;
    }
    const model::DriveFileInfo& info = item.record->info;
    emit_file_progress(run, index, info.name, uri, "cloud");
    run.collections.display_names[uri] = info.name;
    if (item.folder) continue;
    if (item.temp) convert_cloud_file(run, item, item.temp->path(), true);
    if (item.cancelled || run.cancel.load(std::memory_order_relaxed))
      return build_cancelled();
    for (const std::string& warning : item.warnings) warn_line(warning);
    if (item.reused) {
      run.collections.converted_documents[uri] = std::move(*item.reused);
      continue;
    }
    if (item.failed) {
      std::string_view reason = item.warnings.empty() ? std::string_view("failed") : std::string_view(item.warnings.back());
      if (reason.starts_with("[varnelith] ")) reason.remove_prefix(12);
      record_failed_remote_item(run, uri, info.name, std::string(reason));
      continue;
    }
    finish_cloud_item(run, uri, item);
  }
  return {};
}

Result<void> process_web_items(BuildRun& run) {
  const std::vector<std::string>& keys = run.detection.route.web_uris;
  if (keys.empty()) return {};
  constexpr std::string_view prefix = "web://";
  std::vector<WebLookup> lookups;
  for (const std::string& key : keys)
    lookups.push_back(lookup_online_source(run, key.substr(std::min(key.size(), prefix.size()))));
  std::atomic<bool> abandoned{false};
  const std::function<bool()> interrupted = [&] {
    return run.cancel.load(std::memory_order_relaxed) || abandoned.load(std::memory_order_relaxed);
  };
  OrderedPrefetch<PreparedPage> pages(keys.size(), remote_downloads_in_flight, remote_downloads_in_flight,
                                      [&](std::size_t i) {
                                        if (lookups[i].kind != WebLookup::Kind::found)
                                          return PreparedPage{false, true, {}, {}, {}};
                                        return prepare_page(lookups[i].url, run.request.web_address_table, interrupted, &run.cancel);
                                      });
  const AbandonOnExit abandon_on_exit{abandoned};

  for (std::size_t n = 0; n < keys.size(); ++n) {
    const std::size_t index = run.next_item++;
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    const std::string& key = keys[n];
    WebLookup& lookup = lookups[n];
    switch (lookup.kind) {
      case WebLookup::Kind::empty_id:
        record_failed_item(run, key, key, "no online source id");
        continue;
      case WebLookup::Kind::failed:
        // A database that cannot be opened ends the build with its own text.
        if (!run.db) return fail_text(lookup.error);
        return fail("Failed to resolve online source url: {}", lookup.error);
      case WebLookup::Kind::missing:
        warn_line(fmt::format("[varnelith] Missing online source record for {}", key));
        record_failed_item(run, key, key, "Missing online source record");
        continue;
      case WebLookup::Kind::found:
        break;
    }
    const std::string& url = lookup.url;
    const std::optional<std::string>& author = lookup.author;
    run.collections.web_source_urls[key] = url;
    emit_file_progress(run, index, "Web source", url, "url");
    PreparedPage page = pages.take(n);
    if (page.cancelled || run.cancel.load(std::memory_order_relaxed))
      return build_cancelled();
    if (page.failed) {
      warn_line(fmt::format("[varnelith] Failed to convert web source {}: {}", url, page.reason));
      if (!record_failed_remote_item(run, key, "", page.reason)) {
        run.collections.knowledge_failures[key] = fmt::format("{}: {}", web_failure_code, page.reason);
      }
      continue;
    }
    if (!run.db) return fail_text(run.db_error);
    if (auto updated = run.db->execute("UPDATE online_sources SET paywall_status = ?, last_fetch_status = ?, "
                                       "last_error = NULL, updated_at = ? WHERE project_id = ? AND id = ?",
                                       {"none", "ok", utils::rfc3339_utc_now(), run.project.project_id, lookup.id});
        !updated) {
      return fail("Failed to update online source status: {}", updated.error().text);
    }
    const std::string title = page.title ? *page.title : lookup.id;
    run.collections.display_names[key] = "Web: " + title;
    std::string document;
    if (run.consent().include_metadata) {
      FrontMatterInput fm = item_front_matter(run, "web", key, title);
      fm.author = author;
      fm.author_role = author ? "author" : "unknown";
      document = build_individual_front_matter(run.consent(), fm, run.display_paths);
    }
    document += drop_fence_before_generated_header(std::move(page.markdown));
    append_notice(run.consent(), document);
    store_item_document(run, key, title, std::move(document), "web source file");
  }
  return {};
}

namespace {

// What the project's database says of one book, read in selection order before the books are
// resolved and converted ahead on the cores.
struct BookPlan {
  enum class Kind { malformed, ready, ends_build, item_fails };
  Kind kind = Kind::malformed;
  std::string error;  // ends_build: the build's answer; item_fails: the item's reason
  std::string title;
  std::string authors;
  fs::path library;  // calibre: the library folder
  std::int64_t book_id = 0;
  fs::path chosen;  // EPUB: the override, else the cached file
};

BookPlan ends_build(std::string error) {
  BookPlan plan;
  plan.kind = BookPlan::Kind::ends_build;
  plan.error = std::move(error);
  return plan;
}

// A selected book is the book its library holds under that id only while title and authors
// still match what was listed: a library put in the old one's place numbers other books alike.
// The library's current title and authors then name it; anything else fails as that item.
BookPlan confirm_same_book(BookPlan plan) {
  auto found = knowledge::find_calibre_book(plan.library, plan.book_id);
  if (found && *found && (*found)->title == plan.title && (*found)->authors == plan.authors) {
    plan.kind = BookPlan::Kind::ready;
    return plan;
  }
  plan.kind = BookPlan::Kind::item_fails;
  plan.error = found ? std::string(book_not_in_library) : found.error().text;
  return plan;
}

BookPlan plan_calibre_item(BuildRun& run, const std::string& key) {
  constexpr std::string_view prefix = "calibre://";
  const auto parts = split_book_key(std::string_view(key).substr(std::min(key.size(), prefix.size())));
  const std::optional<std::int64_t> book_id = parts ? parse_book_id(parts->second) : std::nullopt;
  if (!book_id) return {};
  if (!run.db) return ends_build(run.db_error);
  auto library =
      db::query_single_row(*run.db, "SELECT library_path FROM calibre_library_state WHERE project_id = ?",
                           {run.project.project_id}, [](const db::Statement& row) { return row.optional_text(0); });
  constexpr std::string_view no_library = "Calibre library not available for project (missing calibre_library_state)";
  if (!library && library.error().text == db::no_rows_text) return ends_build(std::string(no_library));
  if (!library) return ends_build(fmt::format("Failed to read calibre_library_state: {}", library.error().text));
  if (!*library) return ends_build(std::string(no_library));
  BookPlan plan;
  auto found = db::query_single_row(
      *run.db,
      "SELECT title, authors FROM calibre_books WHERE project_id = ? AND library_fingerprint = ? AND book_id = ?",
      {run.project.project_id, parts->first, *book_id}, [&](const db::Statement& row) -> Result<void> {
        VL_TRY(plan.title, row.text(0));
        VL_TRY(plan.authors, row.text(1));
        return {};
      });
  plan.library = fs::path(**library);
  plan.book_id = *book_id;
  // No row: nothing tells which book was selected, so none is taken for it.
  if (!found && found.error().text == db::no_rows_text) {
    plan.kind = BookPlan::Kind::item_fails;
    plan.error = std::string(book_not_in_library);
    return plan;
  }
  if (!found) return ends_build(fmt::format("Failed to read calibre_books cache: {}", found.error().text));
  return confirm_same_book(std::move(plan));
}

BookPlan plan_epub_item(BuildRun& run, const std::string& key) {
  constexpr std::string_view prefix = "epub://";
  const auto parts = split_book_key(std::string_view(key).substr(std::min(key.size(), prefix.size())));
  if (!parts || parts->second.empty()) return {};
  if (!run.db) return ends_build(run.db_error);
  BookPlan plan;
  std::string file_path;
  auto found = db::query_single_row(*run.db,
                                    "SELECT file_path, title, authors\nFROM epub_books\nWHERE project_id = ? AND "
                                    "library_fingerprint = ? AND epub_id = ?",
                                    {run.project.project_id, parts->first, parts->second},
                                    [&](const db::Statement& row) -> Result<void> {
                                      VL_TRY(file_path, row.text(0));
                                      VL_TRY(plan.title, row.text(1));
                                      VL_TRY(plan.authors, row.text(2));
                                      return {};
                                    });
  if (!found) return ends_build(fmt::format("Failed to resolve epub book: {}", found.error().text));
  auto override_path = db::query_single_row(
      *run.db, "SELECT override_file_path FROM epub_overrides WHERE project_id = ? AND epub_uri = ?",
      {run.project.project_id, key}, [](const db::Statement& row) { return row.text(0); });
  if (override_path) {
    file_path = std::move(*override_path);
  } else if (override_path.error().text != db::no_rows_text) {
    return ends_build(fmt::format("Failed to read epub override: {}", override_path.error().text));
  }
  plan.kind = BookPlan::Kind::ready;
  plan.chosen = path_from_identifier(file_path);
  return plan;
}

// A book's file and its converted text, worked out ahead of the build's own thread.
struct PreparedBook {
  bool cancelled = false;
  Result<fs::path> file = fail_text("not resolved");  // calibre: the resolution's message
  std::optional<Result<std::string>> text;            // none: to be converted on the build's thread
};

// Books are local files: their conversions use every core, as local files do, unless summaries
// go to the one local AI server, which takes them one at a time on the build's own thread.
template <class Resolve>
Result<void> process_books(BuildRun& run, const std::vector<std::string>& keys,
                           BookPlan (*plan_item)(BuildRun&, const std::string&), Resolve resolve,
                           const std::function<Result<void>(BuildRun&, const std::string&, std::size_t, const BookPlan&,
                                                            PreparedBook&)>& finish) {
  if (keys.empty()) return {};
  std::vector<BookPlan> plans;
  for (const std::string& key : keys) plans.push_back(plan_item(run, key));
  const bool convert_ahead = !run.summaries_on();
  const std::size_t workers = convert_ahead ? std::max(1u, std::thread::hardware_concurrency()) : 0;
  OrderedPrefetch<PreparedBook> prepared(keys.size(), workers, 2 * workers, [&](std::size_t i) {
    PreparedBook out;
    if (run.cancel.load(std::memory_order_relaxed)) {
      out.cancelled = true;
      return out;
    }
    if (plans[i].kind != BookPlan::Kind::ready) return out;
    out.file = resolve(run, plans[i]);
    if (out.file && convert_ahead) out.text = convert_book(run, *out.file);
    return out;
  });
  for (std::size_t n = 0; n < keys.size(); ++n) {
    const std::size_t index = run.next_item++;
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    const BookPlan& plan = plans[n];
    if (plan.kind == BookPlan::Kind::malformed) {
      record_failed_item(run, keys[n], keys[n], "not a book address");
      continue;
    }
    if (plan.kind == BookPlan::Kind::ends_build) return fail_text(plan.error);
    if (plan.kind == BookPlan::Kind::item_fails) {
      const std::string name = plan.title.empty() ? std::string() : book_display_name(plan.title, plan.authors);
      warn_line(fmt::format("[varnelith] calibre book {}: {}", plan.book_id, plan.error));
      record_failed_remote_item(run, keys[n], name, plan.error);
      continue;
    }
    PreparedBook book = prepared.take(n);
    if (book.cancelled) return build_cancelled();
    VL_TRY_VOID(finish(run, keys[n], index, plan, book));
  }
  return {};
}

Result<fs::path> resolve_calibre(const BuildRun& run, const BookPlan& plan) {
  return resolve_calibre_file(plan.library, plan.book_id, plan.title, plan.authors,
                              run.project.convert_markdown_sources);
}

Result<fs::path> resolve_epub(const BuildRun& run, const BookPlan& plan) {
  if (!is_usable_book_file(run, plan.chosen)) return fail_text("missing or unsupported");
  return plan.chosen;
}

// The converted text of a resolved book: done ahead, or now.
Result<std::string> book_text(const BuildRun& run, PreparedBook& book) {
  if (!book.text) book.text = convert_book(run, *book.file);
  return std::move(*book.text);
}

Result<void> finish_calibre(BuildRun& run, const std::string& key, std::size_t index, const BookPlan& plan,
                            PreparedBook& book) {
  run.collections.display_names[key] = book_display_name(plan.title, plan.authors);
  emit_file_progress(run, index, plan.title, key, "book");
  if (!book.file) {
    warn_line(fmt::format("[varnelith] {}", book.file.error().text));
    record_failed_remote_item(run, key, plan.title, book.file.error().text);
    return {};
  }
  auto text = book_text(run, book);
  if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
  if (!text) {
    warn_line(fmt::format("[varnelith] Failed to convert calibre book {}: {}", plan.title, text.error().text));
    record_failed_remote_item(run, key, book_display_name(plan.title, plan.authors), text.error().text);
    return {};
  }
  write_book_document(run, key, plan.title, plan.authors, std::move(*text), "calibre");
  return {};
}

Result<void> finish_epub(BuildRun& run, const std::string& key, std::size_t index, const BookPlan& plan,
                         PreparedBook& book) {
  const std::string shown = utils::path_text(plan.chosen);
  const std::string label = book_display_name(plan.title, plan.authors);
  run.collections.display_names[key] = label;
  emit_file_progress(run, index, plan.title, shown, "epub");
  if (!book.file) {
    warn_line(fmt::format("[varnelith] EPUB file missing/unsupported: {}", shown));
    if (!record_failed_remote_item(run, key, plan.title, fmt::format("file missing or unsupported: {}", shown))) {
      run.collections.knowledge_failures[key] = fmt::format("{}: file missing or unsupported: {}", label, shown);
    }
    return {};
  }
  auto text = book_text(run, book);
  if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
  if (text) {
    write_book_document(run, key, plan.title, plan.authors, std::move(*text), "epub");
    return {};
  }
  const std::string& e = text.error().text;
  warn_line(fmt::format("[varnelith] Failed to convert epub book {}: {}", plan.title, e));
  // The last build's document of the book is worth more than a notice of this failure.
  if (record_failed_remote_item(run, key, plan.title, e)) return {};
  run.collections.knowledge_failures[key] = fmt::format("{}: {}", label, e);
  const std::string stem = title_stem(run, plan.title + " " + plan.authors);
  run.project.output_filenames[key] = stem;
  std::string placeholder;
  if (run.consent().include_metadata) {
    placeholder = build_individual_front_matter(
        run.consent(), book_front_matter(run, key, plan.title, plan.authors, false), run.display_paths);
  }
  placeholder += fmt::format("# {}\n\n**Conversion failed.**\n\n{}\n\n\n---\n\n{}", plan.title, e, epub_retry_hint);
  (void)write_pack_file(run.individual / (stem + ".md"), placeholder);  // the failure is already reported
  return {};
}

}  // namespace

Result<void> process_calibre_items(BuildRun& run) {
  return process_books(run, run.detection.route.calibre_uris, plan_calibre_item, resolve_calibre, finish_calibre);
}

Result<void> process_epub_items(BuildRun& run) {
  return process_books(run, run.detection.route.epub_uris, plan_epub_item, resolve_epub, finish_epub);
}

}  // namespace vl::commands::build
