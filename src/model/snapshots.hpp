// Snapshots of a build's inputs and of the last export, which tell without converting anything
// again whether a pack and an export still match their sources.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"

namespace vl::model {

inline constexpr std::uint32_t snapshot_format_version = 1;
// The bundle format the pack is built in; also the whole content of `varnelith_context_schema.txt`.
inline constexpr std::string_view pack_schema_version = "v3";

struct TreskLocalFileStateV1 {
  std::int64_t mtime_ms = 0;  // whole milliseconds since the Unix epoch, 0 before it
  std::uint64_t size = 0;
  friend bool operator==(const TreskLocalFileStateV1&, const TreskLocalFileStateV1&) = default;
};

struct ExportLocalFileStateV1 {
  std::int64_t mtime_ms = 0;
  std::uint64_t size = 0;
  friend bool operator==(const ExportLocalFileStateV1&, const ExportLocalFileStateV1&) = default;
};

// The inputs of the last pack build, in `varnelith_tresk_inputs_snapshot.json`. The path lists are
// written in ascending byte order; the freshness check compares them element by element.
struct TreskInputsSnapshotV1 {
  std::uint32_t v = snapshot_format_version;
  std::string schema_version{pack_schema_version};
  std::vector<std::string> selected_paths;
  std::vector<std::string> excluded_paths;  // normalised, empty ones dropped
  std::vector<std::string> folder_paths;    // normalised, no duplicates
  std::map<std::string, TreskLocalFileStateV1> local_files;  // keyed by absolute path with "/"
  // The messages the build rendered of each thread it fetched; a thread it could not fetch is
  // listed in `unfetched_email_threads` instead, never counted as 0.
  std::map<std::string, std::uint32_t> email_threads;
  std::map<std::string, std::string> remote_uri_fingerprints;
  std::vector<std::string> unfetched_email_threads;  // ascending
  friend bool operator==(const TreskInputsSnapshotV1&, const TreskInputsSnapshotV1&) = default;
};

// The export baseline, kept as compact text in the project's `last_export_snapshot_json`.
struct ExportSnapshotV1 {
  std::uint32_t v = snapshot_format_version;
  std::vector<std::string> folder_paths;
  std::map<std::string, ExportLocalFileStateV1> local_files;
  std::map<std::string, std::uint32_t> email_threads;  // threads whose count could not be fetched are left out
  friend bool operator==(const ExportSnapshotV1&, const ExportSnapshotV1&) = default;
};

// What changed since the export baseline; written only.
struct ExportFreshness {
  bool computed = true;
  bool has_baseline = false;
  std::uint32_t modified_files = 0;
  std::uint32_t new_files = 0;
  std::uint32_t new_emails = 0;
  friend bool operator==(const ExportFreshness&, const ExportFreshness&) = default;
};

// Backslashes turned into forward slashes, then every trailing "/" removed.
std::string normalize_snapshot_path(std::string_view path);

// "m:" and the stored modification time, else "h:" and the stored checksum, else "".
std::string remote_uri_fingerprint(const std::string& uri,
                                   const std::map<std::string, std::string>& file_modified_timestamps,
                                   const std::map<std::string, std::string>& checksums);

// The indented file text, without a final line break.
std::string tresk_inputs_snapshot_to_json(const TreskInputsSnapshotV1& snapshot);
Result<TreskInputsSnapshotV1> read_tresk_inputs_snapshot(std::string_view text);

std::string export_snapshot_to_json(const ExportSnapshotV1& snapshot);
// The stored baseline text as a snapshot of any version, or the reader's first fault with its
// position. Only white space may stand around the one object; null is refused for every field.
Result<ExportSnapshotV1> parse_export_snapshot(std::string_view text);
// The baseline of a project record: none when the text is absent, does not read, or is of another version.
std::optional<ExportSnapshotV1> read_export_baseline(const std::optional<std::string>& text);

}  // namespace vl::model

VL_RECORD(vl::model::TreskLocalFileStateV1,
          vl::json::field("mtime_ms", &vl::model::TreskLocalFileStateV1::mtime_ms, vl::json::Presence::required),
          vl::json::field("size", &vl::model::TreskLocalFileStateV1::size, vl::json::Presence::required))

VL_RECORD(vl::model::ExportLocalFileStateV1,
          vl::json::field("mtime_ms", &vl::model::ExportLocalFileStateV1::mtime_ms, vl::json::Presence::required),
          vl::json::field("size", &vl::model::ExportLocalFileStateV1::size, vl::json::Presence::required))

#define VL_TS_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::TreskInputsSnapshotV1::key, vl::json::Presence::presence)
VL_RECORD(vl::model::TreskInputsSnapshotV1,
          VL_TS_FIELD(v, required),
          VL_TS_FIELD(schema_version, required),
          VL_TS_FIELD(selected_paths, required),
          VL_TS_FIELD(excluded_paths, required),
          VL_TS_FIELD(folder_paths, required),
          VL_TS_FIELD(local_files, default_value),
          VL_TS_FIELD(email_threads, default_value),
          VL_TS_FIELD(remote_uri_fingerprints, default_value),
          VL_TS_FIELD(unfetched_email_threads, default_value))
#undef VL_TS_FIELD

#define VL_ES_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::ExportSnapshotV1::key, vl::json::Presence::presence)
VL_RECORD(vl::model::ExportSnapshotV1,
          VL_ES_FIELD(v, required),
          VL_ES_FIELD(folder_paths, default_value),
          VL_ES_FIELD(local_files, default_value),
          VL_ES_FIELD(email_threads, default_value))
#undef VL_ES_FIELD

#define VL_EF_FIELD(key) vl::json::field(#key, &vl::model::ExportFreshness::key, vl::json::Presence::required)
VL_RECORD(vl::model::ExportFreshness,
          VL_EF_FIELD(computed),
          VL_EF_FIELD(has_baseline),
          VL_EF_FIELD(modified_files),
          VL_EF_FIELD(new_files),
          VL_EF_FIELD(new_emails))
#undef VL_EF_FIELD
