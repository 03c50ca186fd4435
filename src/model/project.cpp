// Readers and writers of the project record.
#include "model/project.hpp"

namespace vl::model {

Result<ProjectMetadata> deserialize_project_metadata(std::string_view text) {
  return json::read_text<ProjectMetadata>(text);
}

// Appends to `out` and keeps what it already holds, so a caller that wants only this record must
// pass an empty string.
void serialize_project_metadata(const ProjectMetadata& project, std::string& out) {
  out += json::to_compact(project);
}

std::string project_metadata_to_json(const ProjectMetadata& project) { return json::to_compact(project); }

std::string project_list_to_json(const std::vector<ProjectMetadata>& projects) {
  return json::to_compact(projects);
}

std::string project_summary_to_json(const ProjectSummary& summary) { return json::to_compact(summary); }

ProjectSummary summarize_project(const ProjectMetadata& p) {
  // The values fill ProjectSummary by position, not by name. A field added or moved there needs
  // the same change here, since two swapped values of one type would still compile and end up
  // under each other's keys.
  return {p.project_id,     p.project_name,         p.project_source_type, p.project_root_path,
          p.project_root_type, p.project_status,    p.internal_folder_name, p.created_at,
          p.updated_at,     p.selected_paths,       p.excluded_paths,       p.custom_instructions,
          p.custom_labels,  p.engine_version,       p.last_processed_at,    p.varnelith_status,
          p.last_output_path, p.last_synced_paths};
}

}  // namespace vl::model
