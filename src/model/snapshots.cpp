// Helpers and writers of the build-input and export snapshots.
#include "model/snapshots.hpp"

#include <algorithm>

namespace vl::model {

std::string normalize_snapshot_path(std::string_view path) {
  std::string out(path);
  // Backslashes are turned first so that trailing ones are stripped too: "C:\docs\" becomes
  // "C:/docs", and a lone "/" becomes empty.
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string remote_uri_fingerprint(const std::string& uri,
                                   const std::map<std::string, std::string>& file_modified_timestamps,
                                   const std::map<std::string, std::string>& checksums) {
  // A stored time wins even when its text is empty, giving "m:"; the prefix keeps a time from
  // equalling a checksum with the same text.
  if (const auto m = file_modified_timestamps.find(uri); m != file_modified_timestamps.end()) return "m:" + m->second;
  if (const auto h = checksums.find(uri); h != checksums.end()) return "h:" + h->second;
  // Found entries carry a prefix, so an empty result can only mean that neither map holds the URI.
  return {};
}

std::string tresk_inputs_snapshot_to_json(const TreskInputsSnapshotV1& snapshot) {
  return json::to_indented(snapshot);
}

Result<TreskInputsSnapshotV1> read_tresk_inputs_snapshot(std::string_view text) {
  return json::read_text<TreskInputsSnapshotV1>(text);
}

std::string export_snapshot_to_json(const ExportSnapshotV1& snapshot) { return json::to_compact(snapshot); }

Result<ExportSnapshotV1> parse_export_snapshot(std::string_view text) {
  return json::read_text<ExportSnapshotV1>(text);
}

std::optional<ExportSnapshotV1> read_export_baseline(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto snapshot = parse_export_snapshot(*text);
  // The result must be tested before its version is read, as a failed one holds no snapshot; a
  // text with v = 2 can parse and is dropped here.
  if (!snapshot.ok() || snapshot->v != snapshot_format_version) return std::nullopt;
  return std::move(snapshot).value();
}

}  // namespace vl::model
