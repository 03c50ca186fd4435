// Moving projects kept in their older JSON file into their databases.
#include "commands/projects/migrate.hpp"

#include "json/record.hpp"
#include "store/migration.hpp"

namespace vl::commands {

Reply migrate_json_to_sqlite(Context&, std::optional<std::string> project_id) {
  VL_TRY(auto results, store::migrate_json_projects(project_id));
  return json::to_value(results);
}

}  // namespace vl::commands
