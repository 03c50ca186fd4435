// Making a new project and changing an existing one from the front end's partial record.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "model/project.hpp"

namespace vl::store {

inline constexpr std::string_view blank_name_on_create = "Failed to create project: the project name is blank";
inline constexpr std::string_view blank_name_on_update = "Failed to update project: the project name is blank";

// The record of a new project, every key at its default; the creation time is read once and
// gives `internal_folder_name` (its UTC minute), `created_at` and `updated_at`.
model::ProjectMetadata new_project_metadata(std::string project_id, std::string name,
                                            std::chrono::system_clock::time_point now);
model::ProjectMetadata new_project_metadata(std::string project_id, std::string name);

// Backslashes become "/", then trailing "/" go; nothing is trimmed.
std::string normalize_excluded_path(std::string_view path);

// The keys of `updates` that have a value, applied with their normalisations; `updated_at` is
// not touched here.
void apply_project_updates(model::ProjectMetadata& record, const model::ProjectUpdates& updates);

// The minute stamp alone is shared by every project created in that minute: the first of
// "stamp", "stamp_2", "stamp_3", ... that no project names and no folder of the library uses.
Result<std::string> unused_internal_folder_name(const std::string& stamp);

// `create_project`: a new id, the record, a pack folder name no other project or folder uses
// (chosen under a lock that holds across processes), saved in a temporary folder renamed into
// place. A blank name (empty or white space only) is refused, as are a name or root path holding
// a NUL character ("Failed to create project: the project name contains a NUL character").
// Progress lines go to standard error.
Result<model::ProjectMetadata> create_new_project(std::optional<std::string> name,
                                                  std::optional<std::string> root_path,
                                                  std::optional<std::string> root_type);
// `update_project`: load, apply, stamp `updated_at`, save; a blank `project_name` is refused, as is
// a NUL character in the name or in any path ("Failed to update project: a selected path contains
// a NUL character").
Result<model::ProjectMetadata> update_project_record(std::string_view project_id,
                                                     const model::ProjectUpdates& updates);

}  // namespace vl::store
