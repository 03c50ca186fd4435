// Removing projects from disk.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/result.hpp"

namespace vl::store {

// `delete_project`: the pack folder in the library (only when no other project names it, never
// the library root, never through a link), the data folder, and the remembered last project.
// True when the data folder existed and was removed.
Result<bool> delete_project_folders(std::string_view project_id);

// `delete_all_projects`: every folder under "projects"; the library, the settings and the
// shortcuts stay. The number of folders removed.
Result<std::uint32_t> delete_all_project_folders();

}  // namespace vl::store
