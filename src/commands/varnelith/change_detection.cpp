/*
 * Sorts the local files of a project's selection into those that need converting and those whose
 * earlier individual document can be used again. detect_changes routes the selection, refuses one
 * over the item limit, then takes the files one by one through status, stored row, content hash
 * and document check. A file that cannot be read is logged, sent to the front end as unsupported
 * and left out, without failing the run. Only the item limit and a cancellation end the run with
 * an error, and then no partial result is returned.
 */
#include "commands/varnelith/change_detection.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "commands/varnelith/diagnostics.hpp"
#include "commands/varnelith/freshness.hpp"
#include "commands/varnelith/read_back.hpp"
#include "json/value.hpp"
#include "utils/file_io.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"
#include "varnelith_core/file_lookups.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// The type is sent without its dot, so "notes.md" gives "md"; a name without an extension is also
// reported as "md".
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
  // The search starts at 4, just past the opening "---\n". If the closing line is not within the
  // first 4096 bytes, the recorded time might lie beyond them, so the document is read again in
  // full. A document without front matter never causes that second read.
  if (!whole && text.starts_with("---\n") && text.find("\n---\n", 4) == std::string::npos) {
    auto full = utils::read_file_text(document, max_individual_document_bytes);
    if (!full.ok()) return std::nullopt;
    text = std::move(*full);
  }
  return parse_source_modified(text);
}

// Whether an unchanged file's surviving individual document may stand in for a new conversion.
bool individual_document_current(const fs::path& document, const fs::path& source, const std::string& modified) {
  std::error_code ec;
  if (!fs::exists(document, ec)) return false;
  // A matching recorded time settles the question before file times are compared, so a document
  // older on disk than its source can still count as current. A document with no recorded time
  // gives an empty optional, which never equals the text, and falls through to the comparison
  // below.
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
  // Equal times count as current.
  return document_time >= source_time;
}

}  // namespace

std::string item_limit_message(std::uint64_t count) {
  return fmt::format("Too many items selected ({}). Maximum allowed is {}. Please reduce your selection before converting.",
                     count, model::max_allowed_files);
}

// Maps the position in the list to the range 10 to 20. With n = 200, index 0 gives 10, index 100
// gives 15 and index 199 gives 10 + 9 = 19, since the fraction is cut off. The cap matters only
// when i reaches n or more, and an empty list gives 10 instead of dividing by zero.
int checking_percent(std::size_t i, std::size_t n) {
  if (n == 0) return 10;
  const double step = 10.0 * static_cast<double>(i) / static_cast<double>(n);
  return std::min(10 + static_cast<int>(step), 20);
}

Result<ChangeDetection> detect_changes(const ChangeDetectionRun& run) {
  ChangeDetection out;
  out.route = route_selected_paths(run.project.selected_paths, run.excluded, run.project.convert_markdown_sources);

  // Checked before any file is opened, so an oversized selection costs no hashing.
  if (out.route.over_item_limit()) {
    const std::string message = item_limit_message(out.route.item_count());
    error_line(fmt::format("[varnelith] {}", message));
    return fail("{}", message);
  }
  // Only a warning: the loop is then skipped and the result has empty file lists, but the routed
  // items of other kinds are still returned.
  if (out.route.local_files.empty()) {
    warn_line("[varnelith] WARNING: No files found from selected paths! This might indicate a path format mismatch.");
  }

  const std::size_t n = out.route.local_files.size();
  std::size_t i = 0;
  for (const fs::path& path : out.route.local_files) {
    // The counter advances here because many paths below leave the iteration with continue.
    const std::size_t index = i++;
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    // With 250 files, events go out at indexes 0, 100, 200 and 249, so long lists do not flood the
    // front end and the last file is still reported.
    if (index % 100 == 0 || index + 1 == n) {
      run.events.emit(events::progress_percent, json::Value::object({{"value", checking_percent(index, n)}}));
    }

    const std::string shown = utils::path_text(path);
    const std::string key = out.route.local_keys.of(path);
    // Its key, its stored row and its document could only name it with the name changed.
    if (!text::is_valid_utf8(path.string())) {
      // The state is recorded although the file is skipped, so the snapshot still knows about it.
      if (auto state = local_file_state(path)) out.local_states.emplace(snapshot_key_of_item(key), *state);
      warn_line(fmt::format("[varnelith] Skipped file whose name is not UTF-8: {}", shown));
      report_unreadable(run.events, path, unreadable_name_reason);
      continue;
    }
    // One status call for the size, the time and the snapshot.
    const Result<utils::FileStatus> status = utils::read_file_status(shown);
    if (!status) {
      // The texts are those of the size and the time read one by one.
      const Result<std::uint64_t> size = core::read_file_metadata(path);
      // If the size can be read on its own, the failure is put down to the modified time and the
      // text of the first call is used.
      const bool size_failed = !size.ok();
      const std::string& reason = size_failed ? size.error().text : status.error().text;
      warn_line(fmt::format("Failed to get {} for {}: {}", size_failed ? "file size" : "modified time", shown, reason));
      report_unreadable(run.events, path, fmt::format("{}: {}", unreadable_file_reason, reason));
      continue;
    }
    // Recorded before the size, hash and generated-markdown checks, so files dropped by those
    // still have an entry in local_states.
    if (auto state = local_file_state(*status)) out.local_states.emplace(snapshot_key_of_item(key), *state);
    // A file of exactly the maximum size goes on; a larger one appears in neither file list.
    if (status->size > max_local_file_size) continue;

    const std::string& modified = status->modified;
    // stored_row may be an empty function. Every file then counts as changed and is hashed.
    const std::optional<utils::FileMetadataRow> row = run.stored_row ? run.stored_row(key) : std::nullopt;

    // The stored modification time alone recognises an unchanged file; content is read only when
    // that test fails.
    const bool unchanged = !run.force_full && row && row->checksum && row->modified_timestamp &&
                           *row->modified_timestamp == modified;
    // Holds a value exactly when the file is not unchanged; the dereference further down relies on
    // that.
    std::optional<std::string> digest;
    if (!unchanged) {
      auto computed = utils::compute_file_hash(shown);
      if (!computed) {
        warn_line(fmt::format("Failed to compute hash for {}: {}", shown, computed.error().text));
        report_unreadable(run.events, path, fmt::format("{}: {}", unreadable_file_reason, computed.error().text));
        continue;
      }
      digest = std::move(*computed);
    }

    // Comes after hashing, so a changed generated file that cannot be read is reported as
    // unreadable and not as generated.
    if (is_generated_markdown(path)) {
      report_generated_markdown(run.events, path);
      continue;
    }
    if (!unchanged) {
      out.files_to_convert.push_back(path);
      out.digests.emplace(path, std::move(*digest));
      continue;
    }

    // The name must come out the same as when the document was written, or the check below misses
    // it and the file is converted again.
    const std::string stem =
        individual_file_name(path, key, run.project.selected_paths, run.names, run.output_filenames);
    if (individual_document_current(run.individual / (stem + ".md"), path, modified)) {
      out.unchanged_files.push_back(path);
    } else {
      // This file is converted without having been hashed, so it has no entry in digests. Code
      // that reads digests must allow for paths in files_to_convert that are missing there.
      out.files_to_convert.push_back(path);
    }
  }
  return out;
}

}  // namespace vl::commands::build
