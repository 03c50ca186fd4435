// The migration outcome as the command answers it.
#include "model/migration_result.hpp"

#include <gtest/gtest.h>

namespace vl::model {
namespace {

TEST(MigrationResult, IsWrittenWithAllSevenKeysInOrder) {
  MigrationResult r;
  r.project_id = "p";
  r.success = true;
  r.files_migrated = 3;
  r.duration_ms = 12;
  EXPECT_EQ(migration_results_to_json({r}),
            R"([{"project_id":"p","success":true,"files_migrated":3,"labels_migrated":0,"outputs_migrated":0,)"
            R"("error":null,"duration_ms":12}])");
  EXPECT_EQ(migration_results_to_json({}), "[]");
}

}  // namespace
}  // namespace vl::model
