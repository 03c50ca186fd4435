// Duration and reply form of migration results.
#include "model/migration_result.hpp"

namespace vl::model {

std::uint64_t migration_duration_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string migration_results_to_json(const std::vector<MigrationResult>& results) {
  return json::to_compact(results);
}

}  // namespace vl::model
