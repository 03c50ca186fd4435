// Reading projects for the front end's list and its project view.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "model/project.hpp"

namespace vl::store {

// `list_projects`: every readable project folder, light records only, after the location check
// (not saved), newest `updated_at` first; the per-file maps are empty and the flags fixed.
Result<std::vector<model::ProjectMetadata>> list_project_records();

// `load_project_summary`: the summary after the location check; a changed check result is saved
// into the full record first (its `updated_at` untouched).
Result<model::ProjectSummary> load_checked_project_summary(std::string_view project_id);

// The pack folder names of every readable project except `except_project_id`.
Result<std::set<std::string>> internal_folder_names_in_use(std::string_view except_project_id = {});

}  // namespace vl::store
