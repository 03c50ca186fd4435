// File and default-author ids.
#include "store/file_ids.hpp"

#include "utils/uuid.hpp"

namespace vl::store {

// Builds a name from the project id and hashes it, so ids need no lookup; "a.txt" and "./a.txt"
// give different ids.
std::string file_id_for_path(std::string_view project_id, std::string_view file_path) {
  std::string name;
  name.reserve(project_id.size() + 1 + file_path.size());
  name.append(project_id).append("/").append(file_path);
  return utils::uuid_v5_text(utils::uuid_namespace_dns, name);
}

// The other namespace keeps this id apart from that of a file named "default".
std::string default_author_id(std::string_view project_id) {
  std::string name(project_id);
  name.append("/default");
  return utils::uuid_v5_text(utils::uuid_namespace_url, name);
}

}  // namespace vl::store
