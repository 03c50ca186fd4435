#include "commands/pack_build/selection/change_detection.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "commands/pack_build/diagnostics.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "commands/pack_build/remote/ordered_prefetch.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "json/value.hpp"
#include "utils/file_io.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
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
  payload.set("reason", "Skipped: Varnelith export or intermediate markdown");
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

// Whether an unchanged file's surviving individual document may stand in for a new conversion.
// A file whose content is the one its document was made from keeps the document whatever its time.
bool individual_document_current(const fs::path& document, const fs::path& source, const std::string& modified,
                                 bool same_content) {
  std::error_code ec;
  if (!fs::exists(document, ec)) return false;
  if (same_content) return true;
  if (recorded_source_modified(document) == modified) return true;

  const auto document_time = fs::last_write_time(document, ec);
  if (ec) {
    warn_line(fmt::format("[varnelith] Cannot read individual file metadata: {}, will convert: {}", ec.message(),
                          utils::path_text(source)));
    return false;
  }
  const auto source_time = fs::last_write_time(source, ec);
  if (ec) {
    warn_line(fmt::format("[varnelith] Cannot get source file modified time, will convert: {}", utils::path_text(source)));
    return false;
  }
  return document_time >= source_time;
}

// What checking learns of one file from the disk, worked out ahead on several threads; the
// checking loop still decides, names and reports in the walk's order.
struct FileFacts {
  bool valid_name = true;
  Result<utils::FileStatus> status = fail_text("not read");
  bool unchanged = false;  // by the stored time or content; known once the status is read and in bounds
  bool same_content = false;  // the time moved, the content is the stored checksum's
  std::optional<Result<std::string>> digest;  // for a file the stored time does not show unchanged
  bool generated = false;
  // For an unchanged file with a usable stored name: whether the document of that name is current.
  std::optional<bool> document_current;
};

// The stored time alone recognises an unchanged file; content is read only when that test fails.
bool unchanged_by_time(const ChangeDetectionRun& run, const std::optional<utils::FileMetadataRow>& row,
                       const std::string& modified) {
  return !run.force_full && row && row->checksum && row->modified_timestamp && *row->modified_timestamp == modified;
}

FileFacts file_facts(const ChangeDetectionRun& run, const fs::path& path, const std::string& key,
                     const std::string* stored_stem) {
  FileFacts facts;
  if (!text::is_valid_utf8(path.string())) {
    facts.valid_name = false;
    return facts;
  }
  const std::string shown = utils::path_text(path);
  facts.status = utils::read_file_status(shown);
  if (!facts.status || facts.status->size > max_local_file_size) return facts;
  const std::string& modified = facts.status->modified;
  const std::optional<utils::FileMetadataRow> row = run.stored_row ? run.stored_row(key) : std::nullopt;
  facts.unchanged = unchanged_by_time(run, row, modified);
  if (!facts.unchanged) {
    facts.digest = utils::compute_file_hash(shown);
    if (!*facts.digest) return facts;
    // Touched but not changed: the content is the one the stored row was converted from.
    facts.same_content = !run.force_full && row && row->checksum && *row->checksum == **facts.digest;
    facts.unchanged = facts.same_content;
  }
  facts.generated = is_generated_markdown(path);
  if (facts.generated || !facts.unchanged || !stored_stem) return facts;
  facts.document_current =
      individual_document_current(run.individual / (*stored_stem + ".md"), path, modified, facts.same_content);
  return facts;
}

}  // namespace

std::string item_limit_message(std::uint64_t count) {
  return fmt::format("Too many items selected ({}). Maximum allowed is {}. Please reduce your selection before converting.",
                     count, model::max_allowed_files);
}

int checking_percent(std::size_t i, std::size_t n) {
  if (n == 0) return 10;
  const double step = 10.0 * static_cast<double>(i) / static_cast<double>(n);
  return std::min(10 + static_cast<int>(step), 20);
}

Result<ChangeDetection> detect_changes(const ChangeDetectionRun& run) {
  ChangeDetection out;
  out.route = route_selected_paths(run.project.selected_paths, run.excluded, run.project.convert_markdown_sources);

  if (out.route.over_item_limit()) {
    const std::string message = item_limit_message(out.route.item_count());
    error_line(fmt::format("[varnelith] {}", message));
    return fail("{}", message);
  }
  if (out.route.local_files.empty()) {
    warn_line("[varnelith] WARNING: No files found from selected paths! This might indicate a path format mismatch.");
  }

  std::vector<const fs::path*> files;  // in the walk's order
  files.reserve(out.route.local_files.size());
  for (const fs::path& path : out.route.local_files) files.push_back(&path);
  const std::size_t n = files.size();
  // The stored names the files will keep, read before the threads start: the loop below adds
  // names as it goes.
  std::vector<std::optional<std::string>> stored_stems(n);
  std::vector<std::string> keys(n);
  for (std::size_t k = 0; k < n; ++k) {
    keys[k] = out.route.local_keys.of(*files[k]);
    if (auto stored = run.output_filenames.find(keys[k]);
        stored != run.output_filenames.end() && is_valid_stored_name(stored->second)) {
      stored_stems[k] = stored->second;
    }
  }
  std::optional<OrderedPrefetch<FileFacts>> prefetched;
  for (std::size_t index = 0; index < n; ++index) {
    const fs::path& path = *files[index];
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    if (index % 100 == 0 || index + 1 == n) {
      run.events.emit(events::progress_percent, json::Value::object({{"value", checking_percent(index, n)}}));
    }
    // Started once the stage has told its first percent: from then on the files are read.
    if (!prefetched) {
      prefetched.emplace(n, std::max(1u, std::thread::hardware_concurrency()), 256, [&](std::size_t k) {
        return file_facts(run, *files[k], keys[k], stored_stems[k] ? &*stored_stems[k] : nullptr);
      });
    }
    FileFacts facts = prefetched->take(index);

    const std::string shown = utils::path_text(path);
    const std::string& key = keys[index];
    // Its key, its stored row and its document could only name it with the name changed.
    if (!facts.valid_name) {
      if (auto state = local_file_state(path)) out.local_states.emplace(snapshot_key_of_item(key), *state);
      warn_line(fmt::format("[varnelith] Skipped file whose name is not UTF-8: {}", shown));
      report_unreadable(run.events, path, unreadable_name_reason);
      continue;
    }
    // One status call for the size, the time and the snapshot.
    const Result<utils::FileStatus>& status = facts.status;
    if (!status) {
      // The texts are those of the size and the time read one by one.
      const Result<std::uint64_t> size = core::read_file_metadata(path);
      const bool size_failed = !size.ok();
      const std::string& reason = size_failed ? size.error().text : status.error().text;
      warn_line(fmt::format("Failed to get {} for {}: {}", size_failed ? "file size" : "modified time", shown, reason));
      report_unreadable(run.events, path, fmt::format("{}: {}", unreadable_file_reason, reason));
      continue;
    }
    if (auto state = local_file_state(*status)) out.local_states.emplace(snapshot_key_of_item(key), *state);
    if (status->size > max_local_file_size) continue;

    const std::string& modified = status->modified;
    const bool unchanged = facts.unchanged;
    if (!unchanged && !*facts.digest) {
      warn_line(fmt::format("Failed to compute hash for {}: {}", shown, facts.digest->error().text));
      report_unreadable(run.events, path, fmt::format("{}: {}", unreadable_file_reason, facts.digest->error().text));
      continue;
    }

    if (facts.generated) {
      report_generated_markdown(run.events, path);
      continue;
    }
    if (!unchanged) {
      out.files_to_convert.push_back(path);
      out.digests.emplace(path.native(), std::move(**facts.digest));
      continue;
    }

    const std::string stem =
        individual_file_name(path, key, run.project.selected_paths, run.names, run.output_filenames);
    const bool current = facts.document_current && stored_stems[index] == stem
                             ? *facts.document_current
                             : individual_document_current(run.individual / (stem + ".md"), path, modified,
                                                           facts.same_content);
    if (current) {
      out.unchanged_files.push_back(path);
    } else {
      out.files_to_convert.push_back(path);
    }
  }
  return out;
}

}  // namespace vl::commands::build
