#include "commands/pack_build/build_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "utils/log.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "json/reader.hpp"
#include "commands/pack_build/output/manifests.hpp"
#include "json/writer.hpp"
#include "utils/file_io.hpp"
#include "store/file_metadata.hpp"
#include "utils/folder_listing.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "utils/parallel_for.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// One record per pack; anything larger is not ours.
constexpr std::uint64_t max_record_bytes = 16ull << 20;


json::Value texts(const std::vector<std::string>& values) {
  json::Array out;
  for (const std::string& v : values) out.push_back(json::Value(v));
  return json::Value(std::move(out));
}

// The selection, its settings, the conversion stamp and the file tree.
json::Object selection_inputs(const BuildRun& run) {
  json::Object inputs;
  inputs.set("project_id", run.project.project_id);
  inputs.set("stamp", run.conversion_stamp);
  inputs.set("selected_paths", texts(run.project.selected_paths));
  inputs.set("excluded_paths", texts(run.excluded));
  inputs.set("project_root_path", run.project.project_root_path ? json::Value(*run.project.project_root_path) : json::Value());
  inputs.set("convert_markdown_sources", run.project.convert_markdown_sources);
  inputs.set("file_tree", run.file_tree());
  return inputs;
}

// The files a build writes and a later build would write again: the combined folder but for the
// export-gate files (every build writes those anew), and the manifests and documents' state beside it.
std::vector<std::string> written_files(const fs::path& pack_folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(pack_folder / "combined", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    const std::string name = utils::path_text(it->path().filename());
    if (name == schema_marker_file || name == inputs_snapshot_file) continue;
    out.push_back("combined/" + name);
  }
  for (std::string_view name : {consent_manifest_file, contribution_manifest_file, conversion_state_file}) {
    std::error_code file_ec;
    if (fs::is_regular_file(fs::symlink_status(pack_folder / name, file_ec)) && !file_ec) out.emplace_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<utils::FileStamp> stamp_of(const fs::path& file) {
  auto stamp = utils::read_file_stamp(utils::path_text(file));
  if (!stamp) return std::nullopt;
  return *stamp;
}

bool stamp_as_recorded(const RecordedOutput& output, const utils::FileStamp& now) {
  return output.size == now.size && output.modified_ns == now.modified_ns && output.changed_ns == now.changed_ns &&
         output.device == now.device && output.inode == now.inode;
}

// The same file as when it was read while staged: its rename into the pack gave it a new
// status-change time, and nothing else.
bool stamp_as_staged(const RecordedOutput& staged, const utils::FileStamp& now) {
  return staged.size == now.size && staged.modified_ns == now.modified_ns && staged.device == now.device &&
         staged.inode == now.inode;
}

// The recorded output of `relative` among outputs sorted by path, none when it is not there.
const RecordedOutput* find_output(const std::vector<RecordedOutput>& outputs, const std::string& relative) {
  const auto found = std::lower_bound(outputs.begin(), outputs.end(), relative,
                                      [](const RecordedOutput& o, const std::string& path) { return o.path < path; });
  return found == outputs.end() || found->path != relative ? nullptr : &*found;
}

RecordedOutput output_of(const std::string& relative, const utils::FileStamp& stamp, std::string digest) {
  return RecordedOutput{relative,      stamp.size,   std::move(digest), stamp.modified_ns, stamp.changed_ns,
                        stamp.device, stamp.inode};
}

// The file's size and digest, and its stamp taken before it was read: a write while it is read
// then shows at the next look.
std::optional<RecordedOutput> read_output(const fs::path& pack_folder, const std::string& relative) {
  const fs::path file = pack_folder / relative;
  const std::optional<utils::FileStamp> stamp = stamp_of(file);
  if (!stamp) return std::nullopt;
  auto digest = utils::compute_file_hash(utils::path_text(file));
  if (!digest) return std::nullopt;
  return output_of(relative, *stamp, std::move(*digest));
}

// The file without reading it: as `earlier` recorded it while its stamp is still the one recorded
// there (as `output_as_recorded` takes it), or with the digest read while it was staged while it is
// still the file read then (`staged`). None when neither tells.
std::optional<RecordedOutput> output_as_known(const fs::path& pack_folder, const std::string& relative,
                                              const RecordedOutput* earlier, const RecordedOutput* staged) {
  if (!earlier && !staged) return std::nullopt;
  const std::optional<utils::FileStamp> stamp = stamp_of(pack_folder / relative);
  if (!stamp) return std::nullopt;
  if (earlier && stamp_as_recorded(*earlier, *stamp)) return *earlier;
  if (staged && stamp_as_staged(*staged, *stamp)) return output_of(relative, *stamp, staged->sha256);
  return std::nullopt;
}

// Still as recorded: by its stamp alone while that is unchanged, else by its size and digest.
bool output_as_recorded(const fs::path& pack_folder, const RecordedOutput& output) {
  const std::optional<utils::FileStamp> stamp = stamp_of(pack_folder / output.path);
  if (!stamp || stamp->size != output.size) return false;
  if (stamp_as_recorded(output, *stamp)) return true;
  const auto now = read_output(pack_folder, output.path);
  return now && now->size == output.size && now->sha256 == output.sha256;
}

std::optional<BuildRecord> read_build_record(const fs::path& pack_folder) {
  auto text = utils::read_file_text(pack_folder / build_record_file, max_record_bytes);
  if (!text) return std::nullopt;
  auto record = json::read_text<BuildRecord>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Every file the record names is there with its size and digest, and no other file has joined
// them: an export takes every combined file it finds.
bool outputs_as_recorded(const fs::path& pack_folder, const BuildRecord& record) {
  std::vector<std::string> recorded;
  for (const RecordedOutput& output : record.outputs) recorded.push_back(output.path);
  std::sort(recorded.begin(), recorded.end());
  if (recorded.empty() || recorded != written_files(pack_folder)) return false;
  return std::all_of(record.outputs.begin(), record.outputs.end(),
                     [&](const RecordedOutput& output) { return output_as_recorded(pack_folder, output); });
}

// Every entry of the individual folder by name, with its size, times and identity: a document
// removed, added, renamed or written in place (its status-change time) shows. None when the folder
// cannot be read whole.
// With `non_regular`, the names of the entries that are not regular files go there.
std::optional<DocumentStamps> read_document_stamps(const fs::path& individual,
                                                   std::vector<std::string>* non_regular = nullptr) {
  std::vector<std::string> names;
  const utils::FolderListingErrors errors =
      utils::list_folder_entries(individual, [&](const utils::FolderEntry& entry) { names.emplace_back(entry.name); });
  if (errors.open || errors.read) return std::nullopt;
  const utils::FileDescriptor folder(::open(individual.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  std::vector<std::optional<utils::FileStamp>> stamps(names.size());
  std::vector<char> is_regular(names.size(), 0);
  utils::parallel_for(names.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
    struct stat st {};
    if (::fstatat(folder.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      stamps[i] = utils::file_stamp_of(st);
      is_regular[i] = S_ISREG(st.st_mode) ? 1 : 0;
    }
  }, 256);
  DocumentStamps out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!stamps[i]) return std::nullopt;
    if (non_regular && !is_regular[i]) non_regular->push_back(names[i]);
    out.emplace(std::move(names[i]), *stamps[i]);
  }
  return out;
}

// A file's size, times and identity, as RecordedOutput keeps them.
void digest_stamp(const utils::FileStamp& s, utils::FieldDigest& d) {
  for (const std::int64_t n : {static_cast<std::int64_t>(s.size), s.modified_ns, s.changed_ns,
                               static_cast<std::int64_t>(s.device), static_cast<std::int64_t>(s.inode)}) {
    d.add_number(n);
  }
}

std::string digest_of(const DocumentStamps& documents) {
  std::vector<const DocumentStamps::value_type*> sorted;
  sorted.reserve(documents.size());
  for (const auto& entry : documents) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  utils::FieldDigest d;
  for (const auto* entry : sorted) {
    d.add_field(entry->first);
    digest_stamp(entry->second, d);
  }
  return d.hex();
}

// Whether the documents as they are now are the ones the check found or this build wrote: each
// walked file's document is there; one this build wrote is not older than its file, as the check
// asks; one it reused has not been written since before checking read it.
bool documents_as_checked(const BuildRun& run, const DocumentStamps& documents) {
  const ChangeDetection& d = run.detection;
  // The file system's clock is coarse: a write just after checking began may carry an earlier time.
  const std::int64_t reused_before = run.checking_started_ns - 10'000'000;
  std::string made_key;
  auto document_of = [&](const fs::path& path) -> const utils::FileStamp* {
    const auto stem = run.project.output_filenames.find(d.route.local_keys.of(path, made_key));
    if (stem == run.project.output_filenames.end() || !is_valid_stored_name(stem->second)) return nullptr;
    const auto found = documents.find(stem->second + ".md");
    return found == documents.end() ? nullptr : &found->second;
  };
  for (const fs::path& path : d.unchanged_files) {
    const utils::FileStamp* document = document_of(path);
    if (!document || document->changed_ns >= reused_before) return false;
  }
  for (const fs::path& path : d.files_to_convert) {
    const utils::FileStamp* document = document_of(path);
    const auto status = d.route.local_statuses.find(path.native());
    if (!document || status == d.route.local_statuses.end()) return false;
    const struct timespec& source = status->second.modified_at;
    if (document->modified_ns < static_cast<std::int64_t>(source.tv_sec) * 1'000'000'000 + source.tv_nsec) return false;
  }
  return true;
}

}  // namespace

bool only_local_files(const SelectionRoute& route) {
  return route.email_threads.empty() && route.gmail_messages.empty() && route.cloud_uris.empty() &&
         route.web_uris.empty() && route.calibre_uris.empty() && route.epub_uris.empty();
}

std::optional<std::string> build_inputs_fingerprint(const BuildRun& run) {
  const ChangeDetection& d = run.detection;
  if (!only_local_files(d.route)) return std::nullopt;
  // Key, content digest and document name of every local file that has a document. The texts are
  // views into the run's maps (the key that of the names' map), which stay as they are while the
  // fingerprint is made.
  std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> files;
  files.reserve(d.files_to_convert.size() + d.unchanged_files.size());
  std::string made_key;  // for a file whose key the walk did not record
  auto key_of = [&](const fs::path& path) -> const std::string& { return d.route.local_keys.of(path, made_key); };
  auto add = [&](const std::string& key, std::optional<std::string_view> digest) {
    const auto stem = run.project.output_filenames.find(key);
    if (!digest || stem == run.project.output_filenames.end()) return false;
    files.emplace_back(stem->first, *digest, stem->second);
    return true;
  };
  for (const fs::path& path : d.files_to_convert) {
    const auto digest = d.digests.find(path.native());
    if (!add(key_of(path), digest == d.digests.end() ? std::nullopt : std::optional<std::string_view>(digest->second))) {
      return std::nullopt;
    }
  }
  for (const fs::path& path : d.unchanged_files) {
    const std::string& key = key_of(path);
    const auto row = run.stored_row_of(key);
    if (!add(key, row ? row->checksum() : std::nullopt)) return std::nullopt;
  }
  std::sort(files.begin(), files.end());

  json::Object inputs = selection_inputs(run);
  utils::FieldDigest text;
  text.add(json::write_compact(json::Value(std::move(inputs))));
  for (const auto& [key, digest, stem] : files) {
    for (const std::string_view part : {key, digest, stem}) text.add_field(part);
  }
  return text.hex();
}

std::optional<std::string> unchanged_inputs_key(const BuildRun& run, const fs::path& pack_folder,
                                                std::string_view listing_digest, std::string_view rows_digest,
                                                std::string_view documents_digest) {
  json::Object inputs = selection_inputs(run);
  inputs.set("listing", std::string(listing_digest));
  // A new format of the export-gate files is written by the full check.
  inputs.set("pack_schema", std::string(model::pack_schema_version));
  inputs.set("snapshot_format", model::snapshot_format_version);
  inputs.set("file_rows", std::string(rows_digest));
  inputs.set("documents", std::string(documents_digest));
  utils::FieldDigest text;
  text.add(json::write_compact(json::Value(std::move(inputs))));
  // A gate file written anew gets new times.
  for (const std::string_view name : {schema_marker_file, inputs_snapshot_file}) {
    const auto stamp = utils::read_file_stamp(utils::path_text(pack_folder / "combined" / name));
    if (!stamp) return std::nullopt;
    text.add_field(name);
    digest_stamp(*stamp, text);
  }
  return text.hex();
}

std::optional<BuildRecord> confirmed_build_record(const fs::path& pack_folder) {
  std::optional<BuildRecord> record = read_build_record(pack_folder);
  if (!record || !record->confirmed) return std::nullopt;
  return record;
}

std::optional<std::string> documents_digest(const fs::path& individual, DocumentStamps* regular) {
  std::vector<std::string> non_regular;
  std::optional<DocumentStamps> documents = read_document_stamps(individual, regular ? &non_regular : nullptr);
  if (!documents) return std::nullopt;
  std::string digest = digest_of(*documents);
  if (regular) {
    for (const std::string& name : non_regular) documents->erase(name);
    *regular = std::move(*documents);
  }
  return digest;
}

bool still_as_confirmed(const BuildRun& run, const BuildRecord& record, const fs::path& pack_folder,
                        const WalkedSelection& walked, std::string_view rows_digest, std::string_view documents) {
  if (!record.confirmed || !walked.listing.matched || walked.listing.digest != record.confirmed->listing) return false;
  // No Markdown is read for its marks: the record is confirmed only by a check that took every
  // file it walked, none of this system's own, and the listing holds each file's size and time.
  const std::optional<std::string> key =
      unchanged_inputs_key(run, pack_folder, walked.listing.digest, rows_digest, documents);
  return key && *key == record.confirmed->key && outputs_as_recorded(pack_folder, record);
}

namespace {

// The digest of the individual documents as they are now, when they are told to be the ones the
// check found or this build wrote (after its last document); none otherwise.
std::optional<std::string> documents_digest_as_checked(const BuildRun& run) {
  const std::optional<DocumentStamps> documents = read_document_stamps(run.individual);
  if (!documents || !documents_as_checked(run, *documents)) return std::nullopt;
  return digest_of(*documents);
}

// The inputs of the run as confirmed: its walk's listing and the key of the rest, with
// `documents` (documents_digest_as_checked).
std::optional<ConfirmedInputs> confirmation_of(const BuildRun& run, const Result<std::string>& rows_digest,
                                               const std::optional<std::string>& documents) {
  if (!rows_digest || run.listing_digest.empty() || !only_local_files(run.detection.route) || !documents) {
    return std::nullopt;
  }
  auto key = unchanged_inputs_key(run, run.pack_folder, run.listing_digest, *rows_digest, *documents);
  if (!key) return std::nullopt;
  return ConfirmedInputs{run.listing_digest, std::move(*key)};
}

// A file left out (unreadable, too large, this system's own Markdown) is told again by each full
// check: only a build that converted or reused every walked file is confirmed.
bool every_walked_file_taken(const ChangeDetection& d) {
  return d.files_to_convert.size() + d.unchanged_files.size() == d.route.local_files.size();
}

// After a complete build that failed nothing, whether a full check of the same walk would reuse
// every file: each converted file's row, as written, holds the digest of what was converted
// (checking's, or the one its conversion took after the walk's facts) and the time the walk found,
// and names its document; a reused file passed that check in this build, and its row is as it was.
// Anything else (a file converted without a digest, a row of another time) leaves it to the full
// check.
bool full_check_would_reuse_all(const BuildRun& run) {
  const ChangeDetection& d = run.detection;
  const BuildCollections& c = run.collections;
  if (!c.failed_items.empty() || !c.not_refreshed.empty() || !every_walked_file_taken(d)) return false;
  std::unordered_map<std::string_view, const store::FileMetadataRow*> written;
  written.reserve(c.file_metadata_updates.size());
  for (const store::FileMetadataUpsert& update : c.file_metadata_updates) written[update.file_path] = &update.row;
  // The next check reuses documents only when the conversion state keeps the facts of one.
  bool remembered = false;
  std::string made_key;  // for a file whose key the walk did not record
  for (const fs::path& path : d.files_to_convert) {
    const std::string& key = d.route.local_keys.of(path, made_key);
    const auto digest = d.digests.find(path.native());
    const auto status = d.route.local_statuses.find(path.native());
    const auto row = written.find(key);
    if (digest == d.digests.end() || status == d.route.local_statuses.end() || row == written.end()) return false;
    const store::FileMetadataRow& r = *row->second;
    if (r.checksum != digest->second || r.modified_timestamp != status->second.modified ||
        !r.output_filename || r.output_filename->empty()) {
      return false;
    }
    if (!remembered) remembered = c.document_statuses.contains(key);
  }
  for (const fs::path& path : d.unchanged_files) {
    if (remembered) break;
    remembered = run.reused_facts.contains(d.route.local_keys.of(path, made_key));
  }
  return remembered;
}

}  // namespace

void confirm_unchanged_build(const BuildRun& run, const Result<std::string>& rows_digest) {
  const ChangeDetection& d = run.detection;
  std::optional<BuildRecord> record = read_build_record(run.pack_folder);
  if (!record) return;
  std::optional<ConfirmedInputs> confirmed;
  if (d.files_to_convert.empty() && every_walked_file_taken(d) && rows_digest) {
    confirmed = confirmation_of(run, rows_digest, documents_digest_as_checked(run));
  }
  if (record->confirmed == confirmed) return;
  record->confirmed = std::move(confirmed);
  if (auto written = write_pack_file(run.pack_folder / build_record_file, json::to_compact(*record)); !written) {
    utils::log_warning(fmt::format("[varnelith] Failed to write {}: {}", build_record_file, written.error().text));
  }
}

bool may_be_unchanged(const BuildRun& run) {
  return !run.request.force_full && !run.reused_facts.empty() && run.detection.files_to_convert.empty() &&
         only_local_files(run.detection.route);
}

bool unchanged_since_last_build(const BuildRun& run) {
  if (!may_be_unchanged(run)) return false;
  const std::optional<std::string> inputs = build_inputs_fingerprint(run);
  if (!inputs) return false;
  const std::optional<BuildRecord> record = read_build_record(run.pack_folder);
  return record && record->inputs == *inputs && outputs_as_recorded(run.pack_folder, *record);
}

std::vector<RecordedOutput> recorded_outputs(const fs::path& pack_folder) {
  std::optional<BuildRecord> record = read_build_record(pack_folder);
  if (!record) return {};
  std::sort(record->outputs.begin(), record->outputs.end(),
            [](const RecordedOutput& a, const RecordedOutput& b) { return a.path < b.path; });
  return std::move(record->outputs);
}

namespace {

// The files a build staged that its record will name, read in the staging folder before the
// commit, each by the name it takes in the pack, and the conversion state, which stays where it is
// in the pack folder; sorted by path.
std::vector<RecordedOutput> staged_outputs(const fs::path& pack_folder, const fs::path& staging_root) {
  std::vector<std::pair<const fs::path*, std::string>> names;
  for (std::string& relative : written_files(staging_root)) {
    if (relative != conversion_state_file) names.emplace_back(&staging_root, std::move(relative));
  }
  names.emplace_back(&pack_folder, std::string(conversion_state_file));
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::optional<RecordedOutput>> read(names.size());
  utils::parallel_for(names.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
    read[i] = read_output(*names[i].first, names[i].second);
  }, 1);
  std::vector<RecordedOutput> out;
  out.reserve(read.size());
  for (std::optional<RecordedOutput>& output : read) {
    if (output) out.push_back(std::move(*output));
  }
  return out;
}

}  // namespace

RecordAhead start_record(const BuildRun& run, const fs::path& staging_root) {
  RecordAhead ahead;
  // A selection of anything but local files has no fingerprint, and no record.
  if (!only_local_files(run.detection.route)) return ahead;
  ahead.fingerprint = std::async(std::launch::async, [&run] { return build_inputs_fingerprint(run); });
  ahead.reuse_all = std::async(std::launch::async, [&run] { return full_check_would_reuse_all(run); });
  ahead.documents = std::async(std::launch::async, [&run] { return documents_digest_as_checked(run); });
  ahead.staged = std::async(std::launch::async,
                            [&run, staging_root] { return staged_outputs(run.pack_folder, staging_root); });
  return ahead;
}

void record_build(const BuildRun& run, std::future<Result<std::string>>& rows_digest,
                  const std::vector<RecordedOutput>& earlier, RecordAhead ahead) {
  forget_build_record(run.pack_folder);
  if (!ahead.fingerprint.valid()) return;
  const std::vector<RecordedOutput> staged = ahead.staged.get();
  // The files are recorded in their sorted order: those this build kept as the last one wrote
  // them are taken from its record, those it staged from their reading then; the rest (some forty
  // megabytes for a large pack, on the build's way before it answers) are read and hashed on
  // several threads.
  const std::vector<std::string> written = written_files(run.pack_folder);
  std::vector<std::optional<RecordedOutput>> read(written.size());
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < written.size(); ++i) {
    read[i] = output_as_known(run.pack_folder, written[i], find_output(earlier, written[i]),
                              find_output(staged, written[i]));
    if (!read[i]) unknown.push_back(i);
  }
  utils::parallel_for(unknown.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t n) {
    read[unknown[n]] = read_output(run.pack_folder, written[unknown[n]]);
  }, 1);
  const std::optional<std::string> fingerprint = ahead.fingerprint.get();
  if (!fingerprint) return;
  BuildRecord record{.inputs = *fingerprint, .outputs = {}};
  for (std::optional<RecordedOutput>& output : read) {
    if (!output) return;
    record.outputs.push_back(std::move(*output));
  }
  // The next build reuses documents only through the conversion state this build wrote: an older
  // one left in place (its writing failed) would have the next check convert every file.
  const bool state_recorded = run.conversion_state_saved &&
                              std::any_of(record.outputs.begin(), record.outputs.end(),
                                          [](const RecordedOutput& o) { return o.path == conversion_state_file; });
  if (state_recorded && ahead.reuse_all.get()) {
    record.confirmed = confirmation_of(run, rows_digest.get(), ahead.documents.get());
  }
  if (auto written = write_pack_file(run.pack_folder / build_record_file, json::to_compact(record)); !written) {
    utils::log_warning(fmt::format("[varnelith] Failed to write {}: {}", build_record_file, written.error().text));
  }
}

void forget_build_record(const fs::path& pack_folder) {
  std::error_code ec;
  fs::remove(pack_folder / build_record_file, ec);
}

namespace {

// The selection and its settings a failure was recorded for, in one text.
std::string failure_selection(const BuildRun& run) {
  json::Object selection;
  selection.set("selected_paths", texts(run.project.selected_paths));
  selection.set("excluded_paths", texts(run.excluded));
  selection.set("convert_markdown_sources", run.project.convert_markdown_sources);
  return json::write_compact(json::Value(std::move(selection)));
}

}  // namespace

void remember_failed_build(const BuildRun& run, const std::string& error) {
  if (run.pack_folder.empty()) return;
  const json::Value record = json::Value::object({{"error", error}, {"selection", failure_selection(run)}});
  if (auto written = write_pack_file(run.pack_folder / failure_record_file, json::write_compact(record)); !written) {
    utils::log_warning(fmt::format("[varnelith] Failed to write {}: {}", failure_record_file, written.error().text));
  }
}

std::optional<std::string> failure_still_standing(const BuildRun& run) {
  if (run.pack_folder.empty() || converted_item_count(run.collections) > 0) return std::nullopt;
  auto text = utils::read_file_text(run.pack_folder / failure_record_file, max_record_bytes);
  if (!text) return std::nullopt;
  auto record = json::parse(*text);
  const json::Value* error = record ? record->find("error") : nullptr;
  const json::Value* selection = record ? record->find("selection") : nullptr;
  if (!error || !error->is_string() || !selection || !selection->is_string()) return std::nullopt;
  if (selection->as_string() != failure_selection(run)) return std::nullopt;
  return error->as_string();
}

void forget_failed_build(const fs::path& pack_folder) {
  std::error_code ec;
  fs::remove(pack_folder / failure_record_file, ec);
}

}  // namespace vl::commands::build
