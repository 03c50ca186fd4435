#include "commands/pack_build/selection/change_detection.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "utils/log.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "json/value.hpp"
#include "utils/file_io.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "utils/parallel_for.hpp"
#include "utils/text.hpp"
#include "varnelith_core/file_lookups.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

void report_generated_markdown(EventSink& events, const fs::path& path) {
  const std::string name = path.has_filename() ? utils::path_text(path.filename()) : std::string("unknown");
  std::string type = utils::path_text(path.extension());
  if (!type.empty() && type.front() == '.') type.erase(0, 1);
  if (type.empty()) type = "md";
  json::Object payload;
  payload.set("file_name", name);
  payload.set("file_type", type);
  payload.set("reason", std::string(generated_markdown_reason));
  events.emit(events::progress_unsupported, json::Value(std::move(payload)));
}

// A file left out because it cannot be read goes to the front end like any other skipped file.
void report_unreadable(EventSink& events, const fs::path& path, std::string_view reason) {
  const std::string name = path.has_filename() ? utils::path_text(path.filename()) : std::string("unknown");
  std::string type = utils::path_text(path.extension());
  if (!type.empty() && type.front() == '.') type.erase(0, 1);
  json::Object payload;
  payload.set("file_name", name);
  payload.set("file_type", type.empty() ? std::string("unknown") : type);
  payload.set("reason", std::string(reason));
  events.emit(events::progress_unsupported, json::Value(std::move(payload)));
}

// Told as the event tells it, kept for the outcome with the reason after "Skipped: ".
void skip_into(EventSink& events, std::vector<model::BuildSkip>& skipped, const fs::path& path,
               std::string_view reason) {
  report_unreadable(events, path, reason);
  std::string_view why = reason;
  if (why.starts_with("Skipped: ")) why.remove_prefix(9);
  skipped.push_back(skipped_file(path, std::string(why)));
}

void skip_file(const ChangeDetectionRun& run, ChangeDetection& out, const fs::path& path, std::string_view reason) {
  skip_into(run.events, out.skipped, path, reason);
}

// The source modification time that a document's front matter records. Only the head of the
// document is read, unless its front matter runs on past the head.
std::optional<std::string> recorded_source_modified(const fs::path& document) {
  constexpr std::size_t head_bytes = 4096;
  std::ifstream in(document, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(head_bytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(head_bytes));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  const bool whole = in.eof();
  if (!whole && text.starts_with("---\n") && text.find("\n---\n", 4) == std::string::npos) {
    auto full = utils::read_file_text(document, max_individual_document_bytes);
    if (!full.ok()) return std::nullopt;
    text = std::move(*full);
  }
  return parse_source_modified(text);
}

struct timespec time_of(std::int64_t ns) {
  constexpr std::int64_t second = 1'000'000'000;
  std::int64_t seconds = ns / second;
  std::int64_t rest = ns % second;
  if (rest < 0) {
    rest += second;
    --seconds;
  }
  return timespec{.tv_sec = static_cast<time_t>(seconds), .tv_nsec = static_cast<long>(rest)};
}

// The individual folder, open for the status of each document relative to it; by its path where
// it cannot be opened. A document whose stamp was read a moment before is not asked again: a
// status call each cost a rebuild more than the rest of its look at the documents.
class DocumentFolder {
 public:
  DocumentFolder(fs::path folder, const DocumentStamps* known)
      : folder_(std::move(folder)), fd_(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), known_(known) {}
  fs::path path_of(const std::string& name) const { return folder_ / name; }
  // The document's modification time, links followed; none when it cannot be read (or is not there).
  std::optional<struct timespec> modified(const std::string& name) const {
    if (known_) {
      if (const auto found = known_->find(name); found != known_->end()) return time_of(found->second.modified_ns);
    }
    struct stat out {};
    const int read = fd_ ? ::fstatat(fd_.get(), name.c_str(), &out, 0) : ::stat(path_of(name).c_str(), &out);
    if (read != 0) return std::nullopt;
    return out.st_mtim;
  }

 private:
  fs::path folder_;
  utils::FileDescriptor fd_;
  const DocumentStamps* known_;
};

// Files to a batch of reading: enough that starting the threads for it costs little beside it, few
// enough that the percent events and the cancel test still come every so often.
constexpr std::size_t read_batch_files = 1024;

bool not_older(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// Whether an unchanged file's surviving individual document may stand in for a new conversion:
// it is there, and it was made from this content, or is not older than the file, or records the
// file's current time. Only the last needs the document read, so it is asked last.
bool individual_document_current(const DocumentFolder& folder, const std::string& name,
                                 const std::optional<struct timespec>& document, const utils::FileStatus& source,
                                 bool same_content) {
  if (!document) return false;
  // A file whose content is the one its document was made from keeps the document whatever its time.
  if (same_content) return true;
  if (not_older(*document, source.modified_at)) return true;
  return recorded_source_modified(folder.path_of(name)) == source.modified;
}

// What checking learns of one file, in two steps: what its status and stored row tell, for every
// file on the build's thread (no file is read), and then, for the files that need it, what only
// their content tells, worked out ahead on several threads. The checking loop still decides,
// names and reports in the walk's order.
struct FileFacts {
  bool valid_name = true;
  Result<utils::FileStatus> status = fail_text("not read");
  bool unchanged = false;     // by the stored time or content; known once the status is read and in bounds
  bool needs_reading = false;  // for the digest or the generated-document test
  bool read = false;           // and was read
  bool same_content = false;  // the time moved, the content is the stored checksum's
  // For a file the stored time does not show unchanged, when its stored row could show it unchanged
  // by content; else only the error of a file that does not open.
  std::optional<Result<std::string>> digest;
  bool generated = false;
  bool generated_known = false;  // found out before checking
};

// The stored time alone recognises an unchanged file; content is read only when that test fails.
bool document_known(const ChangeDetectionRun& run, const std::string& key) {
  return !run.document_known || run.document_known(key);
}

bool unchanged_by_time(const ChangeDetectionRun& run, const std::optional<store::StoredFileRows::Row>& row,
                       const std::string& key, const std::string& modified) {
  return !run.force_full && row && row->checksum() && row->modified_timestamp() == modified && document_known(run, key);
}

FileFacts first_look(const ChangeDetectionRun& run, const SelectionRoute& route, const GeneratedMarkdown& generated,
                     const fs::path& path, const std::string& key) {
  FileFacts facts;
  if (!text::is_valid_utf8(path.string())) {
    facts.valid_name = false;
    return facts;
  }
  const auto walked = route.local_statuses.find(path.native());
  facts.status = walked != route.local_statuses.end() ? Result<utils::FileStatus>(walked->second)
                                                       : utils::read_file_status(utils::path_text(path));
  if (!facts.status || facts.status->size > max_local_file_size) return facts;
  const auto row = run.stored_row ? run.stored_row(key) : std::nullopt;
  facts.unchanged = unchanged_by_time(run, row, key, facts.status->modified);
  // Markdown is read for the generated-document marks even when its time shows it unchanged,
  // unless that was found out ahead.
  if (const auto known = generated.find(path.native()); known != generated.end()) {
    facts.generated_known = true;
    facts.generated = known->second;
  }
  facts.needs_reading = !facts.unchanged || (!facts.generated_known && has_markdown_extension(path));
  return facts;
}

// What each file's status, stored row and name tell, on a few threads: the files do not depend
// on each other until the checking loop names them in order. For a file that its time shows
// unchanged, the status of the document it would keep, too (one status call each).
struct FirstLooks {
  explicit FirstLooks(const ChangeDetectionRun& run, std::size_t n)
      : keys(n), facts(n), documents(run.individual, run.document_times), stored_names(n), stored_documents(n),
        copies(n), snapshot_keys(n) {}
  std::vector<std::string> keys;
  std::vector<FileFacts> facts;
  DocumentFolder documents;
  std::vector<std::optional<std::string>> stored_names;
  std::vector<std::optional<struct timespec>> stored_documents;
  // The lists of the outcome take copies of the walk's paths: made here, on several threads, they
  // are moved in; made one by one in the loop, they were a fifth of a rebuild's checking.
  std::vector<fs::path> copies;
  std::vector<std::string> snapshot_keys;
};

FirstLooks look_at_files(const ChangeDetectionRun& run, const SelectionRoute& route, const GeneratedMarkdown& generated,
                         const std::vector<const fs::path*>& files) {
  FirstLooks looks(run, files.size());
  utils::parallel_for(files.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t k) {
    looks.copies[k] = *files[k];
    looks.keys[k] = route.local_keys.of(*files[k]);
    looks.snapshot_keys[k] = snapshot_key_of_item(looks.keys[k]);
    looks.facts[k] = first_look(run, route, generated, *files[k], looks.keys[k]);
    if (!looks.facts[k].unchanged) return;
    if (auto stored = run.output_filenames.find(looks.keys[k]);
        stored != run.output_filenames.end() && is_valid_stored_name(stored->second)) {
      looks.stored_names[k] = stored->second;
      looks.stored_documents[k] = looks.documents.modified(stored->second + ".md");
    }
  }, 256);
  return looks;
}

void read_contents(const ChangeDetectionRun& run, const fs::path& path, const std::string& key, FileFacts& facts) {
  facts.read = true;
  const std::string shown = utils::path_text(path);
  if (!facts.unchanged) {
    const auto row = run.stored_row ? run.stored_row(key) : std::nullopt;
    if (!run.force_full && row && row->checksum() && document_known(run, key)) {
      facts.digest = utils::compute_file_hash(shown);
      if (!*facts.digest) return;
      // Touched but not changed: the content is the one the stored row was converted from.
      facts.same_content = row->checksum() == **facts.digest;
      facts.unchanged = facts.same_content;
    } else if (auto opens = utils::check_file_opens(shown); !opens) {
      facts.digest = Result<std::string>(std::move(opens).error());
      return;
    }
    // Else nothing stored could make it unchanged: its digest is taken where it is converted, after
    // the walk's facts as here (a read that fails there leaves it out as here).
  }
  if (!facts.generated_known) facts.generated = is_generated_markdown(path);
}

}  // namespace

void skip_unreadable_file(EventSink& events, std::vector<model::BuildSkip>& skipped, const fs::path& path,
                          std::string_view error) {
  utils::log_warning(fmt::format("Failed to compute hash for {}: {}", utils::path_text(path), error));
  skip_into(events, skipped, path, fmt::format("{}: {}", unreadable_file_reason, error));
}

std::string item_limit_message(std::uint64_t count) {
  return fmt::format("Too many items selected ({}). Maximum allowed is {}. Please reduce your selection before converting.",
                     count, model::max_allowed_files);
}

int checking_percent(std::size_t i, std::size_t n) {
  if (n == 0) return 10;
  const double step = 10.0 * static_cast<double>(i) / static_cast<double>(n);
  return std::min(10 + static_cast<int>(step), 20);
}

namespace {

std::vector<fs::path> markdown_of(const SelectionRoute& route) {
  std::vector<fs::path> markdown;
  for (const fs::path& path : route.local_files) {
    if (has_markdown_extension(path)) markdown.push_back(path);
  }
  return markdown;
}

}  // namespace

GeneratedMarkdown find_generated_markdown(const std::vector<fs::path>& markdown, const std::atomic<bool>& cancel) {
  // 0 unread (a cancel came first), 1 not generated, 2 generated.
  std::vector<char> verdicts(markdown.size(), 0);
  utils::parallel_for(markdown.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t k) {
    if (cancel.load(std::memory_order_relaxed)) return;
    verdicts[k] = is_generated_markdown(markdown[k]) ? 2 : 1;
  }, 8);
  GeneratedMarkdown out;
  out.reserve(markdown.size());
  for (std::size_t k = 0; k < markdown.size(); ++k) {
    if (verdicts[k] != 0) out.emplace(markdown[k].native(), verdicts[k] == 2);
  }
  return out;
}

GeneratedMarkdown find_generated_markdown(const SelectionRoute& route, const std::atomic<bool>& cancel) {
  return find_generated_markdown(markdown_of(route), cancel);
}

WalkedSelection walk_selection(const std::vector<std::string>& selected, const std::vector<std::string>& excluded,
                               bool convert_markdown_sources, std::optional<std::string> expected,
                               const std::atomic<bool>& cancel) {
  WalkedSelection walked;
  walked.listing.expected = std::move(expected);
  walked.route = route_selected_paths(selected, excluded, convert_markdown_sources, &walked.listing);
  // A listing that a full check confirmed: that check took every file it walked, so it met no
  // Markdown of this system's own, and with every size and time as they were then no file is
  // read now, the Markdown no more than the rest. Reading its marks was a sixth of such a build.
  // Any other walk's marks are read while the build goes on from the listing; the paths are
  // copied, so the reading never meets the route as it moves.
  if (!walked.listing.matched) {
    try {
      walked.generated_ahead = std::async(std::launch::async, [markdown = markdown_of(walked.route), &cancel] {
        return find_generated_markdown(markdown, cancel);
      });
    } catch (const std::system_error&) {
      walked.generated = find_generated_markdown(walked.route, cancel);  // no thread to spare
    }
  }
  return walked;
}

Result<ChangeDetection> detect_changes(const ChangeDetectionRun& run) {
  return detect_changes(
      run, {route_selected_paths(run.project.selected_paths, run.excluded, run.project.convert_markdown_sources), {}});
}

Result<ChangeDetection> detect_changes(const ChangeDetectionRun& run, WalkedSelection walked) {
  ChangeDetection out;
  const GeneratedMarkdown& generated = walked.marks();
  out.route = std::move(walked.route);

  if (out.route.over_item_limit()) {
    const std::string message = item_limit_message(out.route.item_count());
    return utils::reported(fmt::format("[varnelith] {}", message), fail_text(message));
  }
  for (const model::BuildSkip& special : out.route.special_files) {
    utils::log_warning(fmt::format("[varnelith] Skipped {}: {}", special.key, special.reason));
    skip_file(run, out, special.key, "Skipped: " + special.reason);
  }
  // A selection of threads, cloud files or pages has no local files to find.
  if (out.route.item_count() == 0) {
    utils::log_warning(
        "[varnelith] WARNING: No files found from selected paths! This might indicate a path format mismatch.");
  }

  std::vector<const fs::path*> files;  // in the walk's order
  files.reserve(out.route.local_files.size());
  for (const fs::path& path : out.route.local_files) files.push_back(&path);
  const std::size_t n = files.size();
  FirstLooks looks = look_at_files(run, out.route, generated, files);
  std::vector<std::string>& keys = looks.keys;
  std::vector<FileFacts>& facts = looks.facts;
  const DocumentFolder& documents = looks.documents;
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  out.files_to_convert.reserve(n);
  out.unchanged_files.reserve(n);
  std::vector<std::size_t> to_read;  // the files whose content must be read, in the walk's order
  for (std::size_t k = 0; k < n; ++k) {
    if (facts[k].needs_reading) to_read.push_back(k);
  }
  // The files whose content must be read are read a batch at a time on a few threads, each batch
  // when the loop reaches it, so that the percent events and the cancel test keep pace with the
  // reading; a rebuild of unchanged files starts no thread.
  std::size_t next_read = 0;  // the first of to_read not read yet
  int told_percent = -1;
  for (std::size_t index = 0; index < n; ++index) {
    const fs::path& path = *files[index];
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    // A percent is told once: the same value again would show nothing new.
    if (index % 100 == 0 || index + 1 == n) {
      if (const int percent = checking_percent(index, n); percent != told_percent) {
        run.events.emit(events::progress_percent, json::Value::object({{"value", percent}}));
        told_percent = percent;
      }
    }
    if (next_read < to_read.size() && to_read[next_read] == index) {
      std::size_t end = next_read;
      while (end < to_read.size() && to_read[end] < index + read_batch_files) ++end;
      // A cancel stops the reading of the batch; the next file's test then ends the stage.
      utils::parallel_for(end - next_read, threads, [&](std::size_t r) {
        if (run.cancel.load(std::memory_order_relaxed)) return;
        const std::size_t k = to_read[next_read + r];
        read_contents(run, *files[k], keys[k], facts[k]);
      }, 1);
      next_read = end;
    }
    FileFacts file = std::move(facts[index]);
    // Left unread by a cancel that came while its batch was read.
    if (file.needs_reading && !file.read) return build_cancelled();
    // The status came from the walk; a file that cannot be read since is told as gone when it is.
    if (file.valid_name && file.status && file.digest && !*file.digest) {
      if (auto now = utils::read_file_status(utils::path_text(path)); !now) file.status = std::move(now);
    }

    // For the warnings only.
    const auto shown = [&path] { return utils::path_text(path); };
    const std::string& key = keys[index];
    // Its key, its stored row and its document could only name it with the name changed.
    if (!file.valid_name) {
      if (auto state = local_file_state(path)) out.local_states.emplace(snapshot_key_of_item(key), *state);
      utils::log_warning(fmt::format("[varnelith] Skipped file whose name is not UTF-8: {}", shown()));
      skip_file(run, out, path, unreadable_name_reason);
      continue;
    }
    // One status call for the size, the time and the snapshot.
    const Result<utils::FileStatus>& status = file.status;
    if (!status) {
      // The texts are those of the size and the time read one by one.
      const Result<std::uint64_t> size = core::read_file_metadata(path);
      const bool size_failed = !size.ok();
      const std::string& reason = size_failed ? size.error().text : status.error().text;
      utils::log_warning(
          fmt::format("Failed to get {} for {}: {}", size_failed ? "file size" : "modified time", shown(), reason));
      skip_file(run, out, path, fmt::format("{}: {}", unreadable_file_reason, reason));
      continue;
    }
    // The walk's order is nearly the keys' order: each goes in at the end without a search.
    if (auto state = local_file_state(*status)) {
      out.local_states.emplace_hint(out.local_states.end(), std::move(looks.snapshot_keys[index]), *state);
    }
    if (status->size > max_local_file_size) {
      skip_file(run, out, path, fmt::format("Skipped: {}", model::reason_file_too_large));
      continue;
    }

    const bool unchanged = file.unchanged;
    if (!unchanged && file.digest && !*file.digest) {
      skip_unreadable_file(run.events, out.skipped, path, file.digest->error().text);
      continue;
    }

    if (file.generated) {
      report_generated_markdown(run.events, path);
      out.skipped.push_back(skipped_file(path, std::string(generated_markdown_reason.substr(9))));
      continue;
    }
    if (!unchanged) {
      if (file.digest) out.digests.emplace(path.native(), std::move(**file.digest));
      out.files_to_convert.push_back(std::move(looks.copies[index]));
      continue;
    }

    // The stored name looked up above is the one the file keeps.
    const std::string stem =
        looks.stored_names[index] ? *looks.stored_names[index]
                            : individual_file_name(path, key, run.project.selected_paths, run.names, run.output_filenames);
    const std::string name = stem + ".md";
    const std::optional<struct timespec> document =
        looks.stored_names[index] == stem ? looks.stored_documents[index] : documents.modified(name);
    if (individual_document_current(documents, name, document, *status, file.same_content)) {
      out.unchanged_files.push_back(std::move(looks.copies[index]));
    } else {
      out.files_to_convert.push_back(std::move(looks.copies[index]));
    }
  }
  return out;
}

}  // namespace vl::commands::build
