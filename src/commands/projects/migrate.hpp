// Moving projects kept in their older JSON file into their databases.
#pragma once

#include <optional>
#include <string>

#include "commands/context.hpp"

namespace vl::commands {

Reply migrate_json_to_sqlite(Context&, std::optional<std::string> project_id);

}  // namespace vl::commands
