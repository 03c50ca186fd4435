// The location check of a project: its source type, root type, root path and status brought into
// line with what is on disk, and the three normalisers of those values that the creation and
// update commands share.
#pragma once

#include <string>
#include <string_view>

#include "model/project.hpp"

namespace vl::store {

// Whole-value, case-sensitive comparisons, no trimming.
std::string normalize_project_source_type(std::string_view value);  // "microsoft", "google", else "local"
std::string normalize_project_root_type(std::string_view value);    // "file", else "folder"
std::string normalize_project_status(std::string_view value);       // "disconnected", "missing", "error", else "default"

// True when the resolved text names an existing regular file (links followed).
bool is_existing_file(std::string_view text);

// Never fails and saves nothing; a local project whose root is gone becomes "missing", with one
// warning line.
model::ProjectSummary check_local_project_location(model::ProjectSummary summary);

}  // namespace vl::store
