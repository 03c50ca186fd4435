// Stable ids of a project's source files and of its default author: computed from the project id
// and the path, never stored first, so every run gives the same id.
#pragma once

#include <string>
#include <string_view>

namespace vl::store {

// Version-5 UUID (DNS namespace) of "{project_id}/{file_path}"; the path is hashed unchanged.
std::string file_id_for_path(std::string_view project_id, std::string_view file_path);
// Version-5 UUID (URL namespace) of "{project_id}/default".
std::string default_author_id(std::string_view project_id);

}  // namespace vl::store
