#include "commands/pack_build/processing/local_file_pipeline.hpp"

#include <unistd.h>

#include <system_error>
#include <variant>

#include "commands/pack_build/combining/front_matter.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/processing/conversion_route.hpp"
#include "commands/pack_build/processing/local_processing.hpp"
#include "commands/pack_build/processing/text_normalisation.hpp"
#include "json/unicode.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "utils/time.hpp"
#include "varnelith_core/file_lookups.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

bool has_epub_extension(const fs::path& path) {
  return unicode::ascii_lower(utils::path_text(path.extension())) == ".epub";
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

// The individual document as written: the front matter, the text and the notice. `source_modified`
// is the time the file had when it was read: the document describes that content.
std::string written_document(const LocalFileJob& job, const DocumentFrame& frame, std::string text,
                             const std::optional<utils::FileStatus>& before) {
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
    if (before) {
      fm.source_modified = before->modified;
    } else if (auto modified = utils::file_modified_time(utils::path_text(job.path))) {
      fm.source_modified = *modified;
    }
    written = build_individual_front_matter(frame.consent, fm, frame.display_paths, frame.now);
  }
  written += text;
  append_notice(frame.consent, written);
  return written;
}

// The file's digest and the options of its conversion; false when the digest failed.
bool start_local_file(const LocalFileJob& job, const DocumentFrame& frame, ConversionProgress* progress,
                      PreparedFile& out, core::ConversionOptions& options) {
  const std::string shown = utils::path_text(job.path);
  // The facts first, then the content: a write after them shows when they are read again.
  if (job.before) {
    out.before = job.before;
  } else if (auto status = utils::read_file_status(shown)) {
    out.before = std::move(*status);
  }
  // A digest of checking's was taken after the walk's facts; without those it is taken again.
  const bool digest_after_facts = job.digest && job.before;
  out.digest = digest_after_facts ? Result<std::string>(*job.digest) : utils::compute_file_hash(shown);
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

}  // namespace

void undo_written_ahead(const fs::path& output, const PreparedFile& file) {
  std::error_code ec;
  if (!file.replaced.empty()) {
    fs::rename(file.replaced, output, ec);
    if (!ec) return;
  }
  fs::remove(output, ec);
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
                                          const std::string& modified, std::uint64_t size,
                                          std::string_view version_timestamp) {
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
  update.row.version_timestamp = std::string(version_timestamp);
  update.row.source_uri = "file://" + job.key;
  return update;
}

namespace {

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
  r.update = file_row_update(job, job.stem, frame.default_author_id, *file.digest, *file.modified, *file.size,
                             utils::rfc3339_utc(frame.now()));
  return r;
}

bool same_facts(const utils::FileStatus& a, const utils::FileStatus& b) {
  return a.size == b.size && a.modified == b.modified && a.modified_at.tv_sec == b.modified_at.tv_sec &&
         a.modified_at.tv_nsec == b.modified_at.tv_nsec;
}

// After the conversion: the document written (or kept for the stage) and the file's facts.
void finish_local_file(const LocalFileJob& job, const DocumentFrame& frame, PreparedFile& out) {
  if (!out.converted) return;
  const std::string shown = utils::path_text(job.path);
  std::string written = written_document(
      job, frame, drop_fence_before_generated_header(normalize_with_integrity(shown, out.converted->markdown)),
      out.before);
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
    // The last pack's document moves aside whole (a document is otherwise written over in
    // place), to be put back should the stage never take this one. Beside it: a rename into
    // another folder takes a lock that every such rename of the file system waits for.
    if (frame.keep_replaced) {
      fs::path aside = job.output;
      aside += replaced_document_suffix;
      if (::rename(job.output.c_str(), aside.c_str()) == 0) out.replaced = std::move(aside);
    }
    // On disk now: what waits for the stage is small, so the window can be wide.
    out.stored = write_pack_file(job.output, written);
    if (!out.stored->ok()) return;
    std::error_code exists_ec;
    out.on_disk = fs::exists(job.output, exists_ec);
  }
  // Read for either write: a document the stage writes itself needs its file's facts as well.
  // One status call gives both.
  if (auto status = utils::read_file_status(shown)) {
    out.changed_while_read = !out.before || !same_facts(*out.before, *status);
    // The facts of before the read: after an edit they no longer match the file, so the next
    // build converts it again.
    const utils::FileStatus& recorded = out.before ? *out.before : *status;
    out.modified = recorded.modified;
    out.size = recorded.size;
    out.after = std::move(*status);
  } else {
    out.modified = fail("{}", status.error().text);
    out.size = fail("{}", status.error().text);
  }
  if (out.on_disk && out.digest && out.modified && out.size) out.records = prepared_records(job, frame, out);
}

PreparedFile prepare_once(const LocalFileJob& job, bool summaries, bool local_ai, const DocumentFrame& frame,
                          ConversionProgress* progress, const std::function<void(std::uint64_t, std::uint64_t)>& told) {
  PreparedFile out;
  core::ConversionOptions options;
  if (!start_local_file(job, frame, progress, out, options)) return out;
  if (told) options.progress = told;
  out.converted = convert_local_file_with_summary(job.path, options, summaries, local_ai);
  finish_local_file(job, frame, out);
  return out;
}

// A file written to while it was read is read once more, from the facts it had after that read.
// Should it change again meanwhile, its facts stay those of before the read and no longer match
// the file, so the next build converts it.
void read_again_if_changed(const LocalFileJob& job, bool summaries, bool local_ai, const DocumentFrame& frame,
                           ConversionProgress* progress, const std::function<void(std::uint64_t, std::uint64_t)>& told,
                           PreparedFile& out) {
  if (!out.changed_while_read || !out.after || !out.converted || (out.stored && !out.stored->ok())) return;
  LocalFileJob again = job;
  again.digest.reset();
  again.before = std::move(out.after);
  out = prepare_once(again, summaries, local_ai, frame, progress, told);
}

}  // namespace

// `told`, when given, hears the conversion's progress instead of `progress`.
PreparedFile prepare_local_file(const LocalFileJob& job, bool summaries, bool local_ai, const DocumentFrame& frame,
                                ConversionProgress* progress,
                                std::function<void(std::uint64_t, std::uint64_t)> told) {
  PreparedFile out = prepare_once(job, summaries, local_ai, frame, progress, told);
  read_again_if_changed(job, summaries, local_ai, frame, progress, told, out);
  return out;
}

// Several files converted together: small ones share a worker's round trip. Without summaries
// only (a summary is asked for one file at a time).
std::vector<std::unique_ptr<PreparedFile>> prepare_local_files(std::span<const LocalFileJob> jobs,
                                                               const DocumentFrame& frame,
                                                               ConversionProgress* progress,
                                                               const std::function<void(std::size_t)>& ended) {
  std::vector<std::unique_ptr<PreparedFile>> out(jobs.size());
  for (auto& p : out) p = std::make_unique<PreparedFile>();
  std::vector<core::ConversionJob> conversions;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    core::ConversionOptions options;
    if (!start_local_file(jobs[i], frame, progress ? &progress[i] : nullptr, *out[i], options)) continue;
    if (ended) options.ended = [&ended, i] { ended(i); };
    conversions.push_back({jobs[i].path, std::move(options)});
    at.push_back(i);
  }
  // Each document is finished (normalised, written, its facts read) as its conversion ends, while
  // the worker goes on with the next file. A file read again goes after the others: its own
  // conversion needs a worker, and this thread's is busy until the batch is done.
  std::vector<std::size_t> changed;
  route_conversions(conversions, [&](std::size_t k, Result<core::ConvertedDocument> converted) {
    PreparedFile& file = *out[at[k]];
    file.converted = std::move(converted);
    finish_local_file(jobs[at[k]], frame, file);
    if (file.changed_while_read) changed.push_back(at[k]);
  });
  for (const std::size_t i : changed) {
    read_again_if_changed(jobs[i], false, false, frame, progress ? &progress[i] : nullptr, nullptr, *out[i]);
  }
  return out;
}

}  // namespace vl::commands::build
