// Project records for the store's tests.
#pragma once

#include "model/project.hpp"

namespace vl::test {

// Builds one richly filled project record for store tests, in which only the id varies. Its values
// include text that is easily damaged on the way through SQL or JSON: quotes, accented letters,
// backslashes, a line break and a nested JSON string.
inline model::ProjectMetadata sample_project(const std::string& id) {
  model::ProjectMetadata p;
  p.project_id = id;
  p.project_name = "Résumé \"drafts\"";
  p.project_source_type = "google";
  p.project_root_path = "C:\\Users\\ann\\Docs";
  p.project_root_type = "folder";
  p.project_status = "missing";
  p.internal_folder_name = "2024-05-06_0708";
  p.created_at = "2024-05-06T07:08:09.120+00:00";
  p.updated_at = "2024-05-07T00:00:00+00:00";
  p.selected_paths = {"C:\\Users\\ann\\Docs", "cloud://google/acc/f1", "email-thread://google/acc/t1"};
  // Forward slashes here, against backslashes in the selected paths, so a store that rewrites
  // separators would show up in a comparison.
  p.excluded_paths = {"C:/Users/ann/Docs/tmp"};
  p.custom_instructions = "Keep it short.\nReally.";
  p.custom_labels = {{"C:\\Users\\ann\\Docs", "Docs"}, {"cloud://google/acc/f1", "Plan"}};
  p.engine_version = "1.0";
  p.last_processed_at = "2024-05-07T01:00:00+00:00";
  p.varnelith_status = "complete";
  model::CombinedOutputsInfo outputs;
  // Two parts of one output, numbered 1 of 2 and 2 of 2; the outputs below have no part numbers at
  // all.
  outputs.files = {{"files_part1.md", 1000000, 1, 2}, {"files_part2.md", 12, 2, 2}};
  outputs.email = {{"emails.md", 5, std::nullopt, std::nullopt}};
  outputs.knowledge = {{"knowledge.md", 0, std::nullopt, std::nullopt}};
  p.combined_outputs_info = outputs;
  p.last_output_path = "C:\\Users\\ann\\Documents\\Varnelith Library\\2024-05-06_0708";
  p.last_synced_paths = {"C:\\Users\\ann\\Docs"};
  p.anonymization_enabled = true;
  p.convert_markdown_sources = false;
  p.export_with_provenance = true;
  p.last_export_at = "2024-05-08T00:00:00+00:00";
  p.last_export_snapshot_json = R"({"v":1})";
  return p;
}

}  // namespace vl::test
