// Writer of the migration outcomes.
#include "model/migration.hpp"

namespace vl::model {

std::string migration_result_to_json(const std::vector<MigrationResult>& results) {
  return json::to_compact(results);
}

}  // namespace vl::model
