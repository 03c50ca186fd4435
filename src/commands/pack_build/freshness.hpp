// What a pack was built from (the schema marker and the inputs snapshot in `combined`), and the
// tests that tell whether a pack, or the last export, still matches the project's sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/pack_build/selection/selection_route.hpp"
#include "json/result.hpp"
#include "model/project.hpp"
#include "model/snapshots.hpp"
#include "utils/hash.hpp"

namespace vl::commands::build {

inline constexpr std::string_view schema_marker_file = "varnelith_context_schema.txt";
inline constexpr std::string_view inputs_snapshot_file = "varnelith_tresk_inputs_snapshot.json";

std::optional<model::TreskLocalFileStateV1> local_file_state(const std::filesystem::path& path);
// The same from what a status call of the file told; none unless it is a regular file.
std::optional<model::TreskLocalFileStateV1> local_file_state(const utils::FileStatus& status);
std::string snapshot_path_key(const std::filesystem::path& path);
// snapshot_path_key of the file whose item key (LocalFileKeys::of) is `item_key`.
std::string snapshot_key_of_item(std::string_view item_key);
std::string snapshot_folder_key(std::string_view selected);

struct LocalInputs {
  std::map<std::string, model::TreskLocalFileStateV1> local_files;
  std::vector<std::string> folder_paths;
};
LocalInputs collect_local_inputs(const std::vector<std::string>& selected, const std::vector<std::string>& excluded,
                                 bool convert_markdown_sources);
// The same from a selection already routed with `selected` and `excluded`, so that a caller who
// needs the route too walks the folders once.
LocalInputs local_inputs_of(const SelectionRoute& route, const std::vector<std::string>& selected,
                            const std::vector<std::string>& excluded);

std::map<std::string, std::string> remote_uri_fingerprints(const model::ProjectMetadata& project,
                                                           const SelectionRoute& route);

bool local_file_maps_equal(const std::map<std::string, model::TreskLocalFileStateV1>& a,
                           const std::map<std::string, model::TreskLocalFileStateV1>& b);

// The message count of one thread, asked of Gmail or Graph.
using ThreadMessageCounter = std::function<Result<std::uint32_t>(const RoutedEmailThread& thread, bool is_microsoft)>;

bool is_microsoft_thread_uri(std::string_view uri);

// The snapshot as a build of `project` would record it now.
model::TreskInputsSnapshotV1 build_inputs_snapshot(const model::ProjectMetadata& project,
                                                   const ThreadMessageCounter& count_messages);
// The snapshot of a build that routed `project`'s selection into `route` and found its local files
// as `local_files` (snapshot key -> state) while it checked them: what that build read.
model::TreskInputsSnapshotV1 build_inputs_snapshot(const model::ProjectMetadata& project, const SelectionRoute& route,
                                                   std::map<std::string, model::TreskLocalFileStateV1> local_files,
                                                   const ThreadMessageCounter& count_messages);
// Writes the marker, then the snapshot. Never fails the build: errors become one warning line.
void write_export_gate_artifacts(const model::ProjectMetadata& project, const std::filesystem::path& combined,
                                 const ThreadMessageCounter& count_messages);
// The same with the snapshot that a build made.
void write_export_gate_artifacts(const model::TreskInputsSnapshotV1& snapshot, const std::filesystem::path& combined);
// The same with that snapshot already written as text (model::tresk_inputs_snapshot_to_json).
// `flushed_later`: the files go into a new pack whose commit flushes them with the rest.
void write_export_gate_text(const std::string& snapshot_json, const std::filesystem::path& combined,
                            bool flushed_later = false);

// The selection as a freshness test found it, for a caller that goes on with the pack it found
// current (the export's writer and baseline): the selection's settings it routed, the route and
// the local files, so that the folders are not walked and every file looked at again.
struct SelectionSeen {
  std::vector<std::string> selected_paths;
  std::vector<std::string> excluded;  // normalized
  bool convert_markdown_sources = false;
  SelectionRoute route;
  LocalInputs local;
  // Whether it was read from this selection and these settings.
  bool read_from(const model::ProjectMetadata& project) const;
};

// The project's selection routed and its local files looked at now; `excluded` normalized.
std::shared_ptr<SelectionSeen> see_selection(const model::ProjectMetadata& project, const std::vector<std::string>& excluded);

struct PackStale {};
struct PackCurrent {
  std::shared_ptr<const SelectionSeen> seen;  // none from a test that made it by hand
};
struct PackCheckThreads {
  std::vector<RoutedEmailThread> threads;
  std::map<std::string, std::uint32_t> stored_counts;
  // Threads the build could not fetch (no stored count).
  std::set<std::string> unfetched;
  std::shared_ptr<const SelectionSeen> seen;
};
using PackFreshness = std::variant<PackStale, PackCurrent, PackCheckThreads>;

// Against the pack folder of a loaded project record.
PackFreshness pack_freshness_of(const model::ProjectMetadata& project, const std::filesystem::path& combined);
Result<PackFreshness> check_pack_freshness(std::string_view project_id);

struct ThreadCountCheck {
  std::string account;
  std::string thread_id;
  bool is_microsoft = false;
  std::uint32_t baseline_count = 0;
  friend bool operator==(const ThreadCountCheck&, const ThreadCountCheck&) = default;
};
struct ExportFreshnessCounts {
  std::uint32_t modified_files = 0;
  std::uint32_t new_files = 0;
  bool computed = false;
  std::vector<ThreadCountCheck> threads_to_check;
};
ExportFreshnessCounts compute_export_freshness(const model::ProjectMetadata& project, const SelectionRoute& route);

}  // namespace vl::commands::build
