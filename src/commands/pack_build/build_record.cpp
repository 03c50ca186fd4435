#include "commands/pack_build/build_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <tuple>

#include "commands/pack_build/diagnostics.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/output/manifests.hpp"
#include "json/writer.hpp"
#include "utils/file_io.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "utils/parallel_for.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// One record per pack; anything larger is not ours.
constexpr std::uint64_t max_record_bytes = 16ull << 20;

// The SHA-256 text of what is added, handed to the digest a block at a time: the fingerprint's
// text of thousands of files is never held whole (making it, page by page, cost more than hashing
// it), and its many small pieces do not each cost a call.
class FingerprintDigest {
 public:
  FingerprintDigest() { pending_.reserve(block_bytes); }
  void add(std::string_view piece) {
    pending_ += piece;
    if (pending_.size() >= block_bytes) flush();
  }
  std::string hex() {
    flush();
    return digest_.hex();
  }

 private:
  static constexpr std::size_t block_bytes = 64 * 1024;
  void flush() {
    digest_.add(pending_);
    pending_.clear();
  }
  utils::Sha256 digest_;
  std::string pending_;
};

bool only_local_files(const SelectionRoute& route) {
  return route.email_threads.empty() && route.gmail_messages.empty() && route.cloud_uris.empty() &&
         route.web_uris.empty() && route.calibre_uris.empty() && route.epub_uris.empty();
}

json::Value texts(const std::vector<std::string>& values) {
  json::Array out;
  for (const std::string& v : values) out.push_back(json::Value(v));
  return json::Value(std::move(out));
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

// The file's size and digest, and its stamp taken before it was read: a write while it is read
// then shows at the next look.
std::optional<RecordedOutput> read_output(const fs::path& pack_folder, const std::string& relative) {
  const fs::path file = pack_folder / relative;
  const std::optional<utils::FileStamp> stamp = stamp_of(file);
  if (!stamp) return std::nullopt;
  auto digest = utils::compute_file_hash(utils::path_text(file));
  if (!digest) return std::nullopt;
  return RecordedOutput{relative, stamp->size, std::move(*digest), stamp->modified_ns, stamp->changed_ns,
                        stamp->device, stamp->inode};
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

}  // namespace

std::optional<std::string> build_inputs_fingerprint(const BuildRun& run) {
  const ChangeDetection& d = run.detection;
  if (!only_local_files(d.route)) return std::nullopt;
  // Key, content digest and document name of every local file that has a document. The texts are
  // views into the run's maps (the key that of the names' map), which stay as they are while the
  // fingerprint is made.
  std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> files;
  files.reserve(d.files_to_convert.size() + d.unchanged_files.size());
  std::string made_key;  // for a file whose key the walk did not record
  auto key_of = [&](const fs::path& path) -> const std::string& {
    if (const std::string* key = d.route.local_keys.canonical(path)) return *key;
    made_key = d.route.local_keys.of(path);
    return made_key;
  };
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

  json::Object inputs;
  inputs.set("project_id", run.project.project_id);
  inputs.set("stamp", run.conversion_stamp);
  inputs.set("selected_paths", texts(run.project.selected_paths));
  inputs.set("excluded_paths", texts(run.excluded));
  inputs.set("project_root_path", run.project.project_root_path ? json::Value(*run.project.project_root_path) : json::Value());
  inputs.set("convert_markdown_sources", run.project.convert_markdown_sources);
  inputs.set("file_tree", run.file_tree());
  FingerprintDigest text;
  text.add(json::write_compact(json::Value(std::move(inputs))));
  // Each text after its length, so that no two lists of files run together into the same bytes.
  for (const auto& [key, digest, stem] : files) {
    for (const std::string_view part : {key, digest, stem}) {
      text.add(std::to_string(part.size()));
      text.add(":");
      text.add(part);
    }
  }
  return text.hex();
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

void record_build(const BuildRun& run) {
  forget_build_record(run.pack_folder);
  const std::optional<std::string> inputs = build_inputs_fingerprint(run);
  if (!inputs) return;
  BuildRecord record{.inputs = *inputs, .outputs = {}};
  // The files are read and hashed on several threads (some forty megabytes for a large pack, on
  // the build's way before it answers), and recorded in their sorted order.
  const std::vector<std::string> written = written_files(run.pack_folder);
  std::vector<std::optional<RecordedOutput>> read(written.size());
  utils::parallel_for(written.size(), std::max(1u, std::thread::hardware_concurrency()),
                      [&](std::size_t i) { read[i] = read_output(run.pack_folder, written[i]); }, 1);
  for (std::optional<RecordedOutput>& output : read) {
    if (!output) return;
    record.outputs.push_back(std::move(*output));
  }
  if (auto written = write_pack_file(run.pack_folder / build_record_file, json::to_compact(record)); !written) {
    warn_line(fmt::format("[varnelith] Failed to write {}: {}", build_record_file, written.error().text));
  }
}

void forget_build_record(const fs::path& pack_folder) {
  std::error_code ec;
  fs::remove(pack_folder / build_record_file, ec);
}

}  // namespace vl::commands::build
