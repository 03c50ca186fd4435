// The diagnosis of a project's selection: its items by kind, local paths inside and outside the
// project's root folder, local paths that name one file twice, and what a build would take.
#pragma once

#include <string_view>

#include "json/result.hpp"
#include "model/selection_replies.hpp"

namespace vl::commands::build {

// Reads the project and the file system, changes nothing. Local paths are the non-empty entries
// that no URI rule claims and that hold no "://" other than a leading "file://". Error: "Failed to
// load project metadata: {e}".
Result<model::SelectionDiagnosis> classify_selection(std::string_view project_id);

}  // namespace vl::commands::build
