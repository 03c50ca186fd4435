// The export shape.
#include "commands/export/export_shape.hpp"

#include "commands/export/combined_files.hpp"
#include "context_pack/bundle_naming.hpp"
#include "context_pack/context_pack_batching.hpp"
#include "store/metadata.hpp"
#include "utils/app_dirs.hpp"

namespace vl::commands::exporting {

// Finds the number of bundle files by joining the combined markdown and splitting it with the same
// target and hard limit as the writer, then counting the parts without assembling them. The pack
// must already be built.
Result<model::LlmContextShape> compute_llm_context_shape(std::string_view project_id) {
  namespace fs = std::filesystem;
  VL_TRY(const model::ProjectMetadata project, store::load_project_metadata_without_file_maps(project_id));
  VL_TRY(const fs::path pack_folder, utils::library_project_dir(project.internal_folder_name));
  const fs::path combined = pack_folder / "combined";
  std::error_code ec;
  // With the error code given, a folder that cannot be examined is reported as missing and nothing
  // is thrown.
  if (!fs::exists(combined, ec)) return fail("Combined directory does not exist. Run varnelith first.");
  VL_TRY(const std::vector<fs::path> files, list_combined_markdown(combined));
  if (files.empty()) return fail("No markdown files found in combined directory");
  VL_TRY(const std::string text, join_for_export(files));
  // The navigation record is read only when the text holds the marker; a marker without a readable
  // record gives false.
  const bool uses_nav_layout = text.find(ctx_id_marker) != std::string::npos && read_pack_navigation(combined);
  const context_pack::PartViews parts =
      context_pack::split_into_part_views(text, context_pack::part_target_bytes, context_pack::part_hard_limit_bytes);
  return model::LlmContextShape{parts.parts.size(), uses_nav_layout,
                                context_pack::sanitize_bundle_name(project.project_name)};
}

}  // namespace vl::commands::exporting
