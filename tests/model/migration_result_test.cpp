// Migration results: always an array, `error` null on success, whole milliseconds.
#include "model/migration_result.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::model;
using namespace std::chrono;

// Each expected string is the whole reply, so a change in key order or spacing fails here. The
// second case shows that a failed result keeps its zero counts and puts the message in `error`.
TEST(MigrationResult, ReplyIsAnArrayWithNullError) {
  EXPECT_EQ(migration_results_to_json({{"p1", true, 4, 2, 1, std::nullopt, 15}}),
            R"([{"project_id":"p1","success":true,"files_migrated":4,"labels_migrated":2,"outputs_migrated":1,)"
            R"("error":null,"duration_ms":15}])");
  EXPECT_EQ(migration_results_to_json({{"p2", false, 0, 0, 0, "Failed to read .varnelith.json: bad", 0}}),
            R"([{"project_id":"p2","success":false,"files_migrated":0,"labels_migrated":0,"outputs_migrated":0,)"
            R"("error":"Failed to read .varnelith.json: bad","duration_ms":0}])");
  EXPECT_EQ(migration_results_to_json({}), "[]");
}

// Rounding is towards zero: 2 s plus 345,999,999 ns is 2345.999999 ms and gives 2345, and 999,999
// ns gives 0. The result is unsigned, and the -5 ns case gives 0 rather than a huge wrapped
// number.
TEST(MigrationResult, DurationRoundsDown) {
  EXPECT_EQ(migration_duration_ms(nanoseconds{0}), 0u);
  EXPECT_EQ(migration_duration_ms(nanoseconds{999'999}), 0u);
  EXPECT_EQ(migration_duration_ms(nanoseconds{1'000'000}), 1u);
  EXPECT_EQ(migration_duration_ms(seconds{2} + nanoseconds{345'999'999}), 2345u);
  EXPECT_EQ(migration_duration_ms(nanoseconds{-5}), 0u);
}

}  // namespace
