// The project record and the two records derived from it: the summary reply and the update
// argument of `update_project`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"
#include "model/combined_outputs.hpp"

namespace vl::model {

// The engine version every project created by the program records.
inline constexpr std::string_view engine_version_for_new_projects = "1.0";

// A project's standing against its location, `project_status`; `normal` is written "default".
enum class ProjectStatus { normal, disconnected, missing, error };
// A project's pack build, `varnelith_status`.
enum class BuildStatus { not_started, in_progress, complete, failed };

}  // namespace vl::model

// The records keep the status texts as read: any other text is carried through unchanged, and the
// update and the location check bring `project_status` back to these.
VL_ENUM(vl::model::ProjectStatus,
        {vl::model::ProjectStatus::normal, "default"},
        {vl::model::ProjectStatus::disconnected, "disconnected"},
        {vl::model::ProjectStatus::missing, "missing"},
        {vl::model::ProjectStatus::error, "error"})
VL_ENUM(vl::model::BuildStatus,
        {vl::model::BuildStatus::not_started, "not_started"},
        {vl::model::BuildStatus::in_progress, "in_progress"},
        {vl::model::BuildStatus::complete, "complete"},
        {vl::model::BuildStatus::failed, "failed"})

namespace vl::model {

struct ProjectMetadata {
  std::string project_id;
  std::string project_name;
  std::string project_source_type = "local";  // "local", "google" or "microsoft"
  std::optional<std::string> project_root_path;
  std::string project_root_type = "folder";  // "folder" or "file"
  std::string project_status{json::enum_text(ProjectStatus::normal)};  // a ProjectStatus
  std::string internal_folder_name;
  std::string created_at;  // RFC 3339, UTC
  std::string updated_at;  // RFC 3339, UTC
  std::vector<std::string> selected_paths;  // local paths and source identifiers
  std::vector<std::string> excluded_paths;
  std::string custom_instructions;
  std::map<std::string, std::string> custom_labels;  // a label per path or source identifier
  std::string engine_version{engine_version_for_new_projects};
  // Per source item of the last build, keyed by its path or identifier.
  std::map<std::string, std::string> checksums;
  std::map<std::string, std::uint64_t> file_sizes;
  std::map<std::string, std::string> file_modified_timestamps;
  std::map<std::string, bool> text_extractable;
  std::map<std::string, std::string> output_filenames;
  std::optional<std::string> last_processed_at;
  std::string varnelith_status{json::enum_text(BuildStatus::not_started)};  // a BuildStatus
  std::optional<CombinedOutputsInfo> combined_outputs_info;
  std::optional<std::string> last_output_path;
  std::vector<std::string> last_synced_paths;
  bool anonymization_enabled = false;
  bool convert_markdown_sources = true;
  bool export_with_provenance = false;
  std::optional<std::string> last_export_at;             // RFC 3339; left out of the JSON when absent
  std::optional<std::string> last_export_snapshot_json;  // compact ExportSnapshotV1; left out when absent
  // Only in a listing: why the project's stored data cannot be read (its status is then "error").
  std::optional<std::string> damaged;
  friend bool operator==(const ProjectMetadata&, const ProjectMetadata&) = default;
};

// The reply of `load_project_summary`: the descriptive keys, without per-file state and outputs.
struct ProjectSummary {
  std::string project_id;
  std::string project_name;
  std::string project_source_type = "local";
  std::optional<std::string> project_root_path;
  std::string project_root_type = "folder";
  std::string project_status{json::enum_text(ProjectStatus::normal)};
  std::string internal_folder_name;
  std::string created_at;
  std::string updated_at;
  std::vector<std::string> selected_paths;
  std::vector<std::string> excluded_paths;
  std::string custom_instructions;
  std::map<std::string, std::string> custom_labels;
  std::string engine_version{engine_version_for_new_projects};
  std::optional<std::string> last_processed_at;
  std::string varnelith_status{json::enum_text(BuildStatus::not_started)};
  std::optional<std::string> last_output_path;
  std::vector<std::string> last_synced_paths;
  friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

// The `updates` argument of `update_project`: an absent or null key means no change. Keys of the
// project record that the user may not change are not here, so they are skipped as extra keys.
struct ProjectUpdates {
  std::optional<std::string> project_name;
  std::optional<std::string> project_source_type;
  std::optional<std::string> project_root_path;
  std::optional<std::string> project_root_type;
  std::optional<std::string> project_status;
  std::optional<std::vector<std::string>> selected_paths;
  std::optional<std::vector<std::string>> excluded_paths;
  std::optional<std::vector<std::string>> last_synced_paths;
  std::optional<std::string> custom_instructions;
  std::optional<std::map<std::string, std::string>> custom_labels;
  std::optional<bool> convert_markdown_sources;
  friend bool operator==(const ProjectUpdates&, const ProjectUpdates&) = default;
};

// The older project file `.varnelith.json`, keyed or array form.
Result<ProjectMetadata> deserialize_project_metadata(std::string_view text);
// Appends the compact form to `out`.
void serialize_project_metadata(const ProjectMetadata& project, std::string& out);
// The compact reply of `load_project`, `create_project` and `update_project`.
std::string project_metadata_to_json(const ProjectMetadata& project);
// The compact reply of `list_projects`, in list order; "[]" when empty.
std::string project_list_to_json(const std::vector<ProjectMetadata>& projects);
std::string project_summary_to_json(const ProjectSummary& summary);
ProjectSummary summarize_project(const ProjectMetadata& project);

}  // namespace vl::model

// Absent root path, export time and export snapshot hold no value in the array form too; the last
// build time, combined outputs and output path must be given there.
#define VL_PM_FIELD(key, presence, ...) \
  vl::json::field(#key, &vl::model::ProjectMetadata::key, vl::json::Presence::presence __VA_OPT__(, ) __VA_ARGS__)
VL_RECORD(vl::model::ProjectMetadata,
          VL_PM_FIELD(project_id, required),
          VL_PM_FIELD(project_name, required),
          VL_PM_FIELD(project_source_type, default_value),
          VL_PM_FIELD(project_root_path, default_value),
          VL_PM_FIELD(project_root_type, default_value),
          VL_PM_FIELD(project_status, default_value),
          VL_PM_FIELD(internal_folder_name, default_value),
          VL_PM_FIELD(created_at, required),
          VL_PM_FIELD(updated_at, required),
          VL_PM_FIELD(selected_paths, required),
          VL_PM_FIELD(excluded_paths, default_value),
          VL_PM_FIELD(custom_instructions, required),
          VL_PM_FIELD(custom_labels, required),
          VL_PM_FIELD(engine_version, required),
          VL_PM_FIELD(checksums, default_value),
          VL_PM_FIELD(file_sizes, default_value),
          VL_PM_FIELD(file_modified_timestamps, default_value),
          VL_PM_FIELD(text_extractable, default_value),
          VL_PM_FIELD(output_filenames, default_value),
          VL_PM_FIELD(last_processed_at, optional),
          VL_PM_FIELD(varnelith_status, default_value),
          VL_PM_FIELD(combined_outputs_info, optional),
          VL_PM_FIELD(last_output_path, optional),
          VL_PM_FIELD(last_synced_paths, default_value),
          VL_PM_FIELD(anonymization_enabled, default_value),
          VL_PM_FIELD(convert_markdown_sources, default_value),
          VL_PM_FIELD(export_with_provenance, default_value),
          VL_PM_FIELD(last_export_at, default_value, vl::json::omit_when_empty),
          VL_PM_FIELD(last_export_snapshot_json, default_value, vl::json::omit_when_empty),
          VL_PM_FIELD(damaged, default_value, vl::json::omit_when_empty))
#undef VL_PM_FIELD

// Written only; every key is written, the optional ones as null.
#define VL_PS_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::ProjectSummary::key, vl::json::Presence::presence)
VL_RECORD(vl::model::ProjectSummary,
          VL_PS_FIELD(project_id, required),
          VL_PS_FIELD(project_name, required),
          VL_PS_FIELD(project_source_type, default_value),
          VL_PS_FIELD(project_root_path, default_value),
          VL_PS_FIELD(project_root_type, default_value),
          VL_PS_FIELD(project_status, default_value),
          VL_PS_FIELD(internal_folder_name, default_value),
          VL_PS_FIELD(created_at, required),
          VL_PS_FIELD(updated_at, required),
          VL_PS_FIELD(selected_paths, required),
          VL_PS_FIELD(excluded_paths, default_value),
          VL_PS_FIELD(custom_instructions, required),
          VL_PS_FIELD(custom_labels, required),
          VL_PS_FIELD(engine_version, required),
          VL_PS_FIELD(last_processed_at, optional),
          VL_PS_FIELD(varnelith_status, default_value),
          VL_PS_FIELD(last_output_path, optional),
          VL_PS_FIELD(last_synced_paths, default_value))
#undef VL_PS_FIELD

// In the array form the first ten values must be present (null allowed); only the last may be cut off.
#define VL_PU_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::ProjectUpdates::key, vl::json::Presence::presence)
VL_RECORD(vl::model::ProjectUpdates,
          VL_PU_FIELD(project_name, optional),
          VL_PU_FIELD(project_source_type, optional),
          VL_PU_FIELD(project_root_path, optional),
          VL_PU_FIELD(project_root_type, optional),
          VL_PU_FIELD(project_status, optional),
          VL_PU_FIELD(selected_paths, optional),
          VL_PU_FIELD(excluded_paths, optional),
          VL_PU_FIELD(last_synced_paths, optional),
          VL_PU_FIELD(custom_instructions, optional),
          VL_PU_FIELD(custom_labels, optional),
          VL_PU_FIELD(convert_markdown_sources, default_value))
#undef VL_PU_FIELD
