// Moving projects kept in their older JSON file into their databases.
#include "commands/migrate.hpp"

namespace vl::commands {

Reply migrate_json_to_sqlite(Context&, std::optional<std::string>) { return not_built("migrate_json_to_sqlite"); }

}  // namespace vl::commands
