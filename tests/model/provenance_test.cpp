// Provenance records: every key always written, nullable ones as null.
#include "model/provenance.hpp"

#include <gtest/gtest.h>

#include "model/record_check.hpp"

namespace {

using vl::model::AnonymizationRule;
using vl::model::FileVersionRecord;
using vl::model::testing::expect_round_trip;

// The first write has both nullable members absent and the second has both set.
TEST(FileVersionRecord, WritesSevenKeysWithNullsForMissingValues) {
  FileVersionRecord r{"p", "f", "a", 1, std::nullopt, "h", std::nullopt};
  EXPECT_EQ(vl::model::file_version_to_json(r),
            R"({"project_id":"p","file_id":"f","author_id":"a","version_number":1,"checksum":null,)"
            R"("section_hash":"h","timestamp":null})");
  // An empty checksum is written as "" and stays distinct from null. The version number is signed,
  // and the timestamp is plain text that is written unchanged, with its space and without a zone.
  r.version_number = -3;
  r.checksum = "";
  r.timestamp = "2024-01-01 10:00:00";
  EXPECT_EQ(vl::model::file_version_to_json(r),
            R"({"project_id":"p","file_id":"f","author_id":"a","version_number":-3,"checksum":"",)"
            R"("section_hash":"h","timestamp":"2024-01-01 10:00:00"})");
  expect_round_trip(r);
}

// Elements are indented by two spaces and their members by four, but an empty list stays `[]` with
// no line break. The pattern `\bAnn\b` holds single backslashes in memory; JSON escaping doubles
// them, which the raw string shows as written.
TEST(AnonymizationRule, RuleListIsAnIndentedArray) {
  EXPECT_EQ(vl::model::anonymization_rules_to_json({}), "[]");
  const std::vector<AnonymizationRule> rules = {{"p", "r1", "\\bAnn\\b", "[PERSON_1]", true},
                                                {"p", "r2", "x", "y", false}};
  EXPECT_EQ(vl::model::anonymization_rules_to_json(rules), R"([
  {
    "project_id": "p",
    "rule_id": "r1",
    "pattern": "\\bAnn\\b",
    "replacement_token": "[PERSON_1]",
    "reversible": true
  },
  {
    "project_id": "p",
    "rule_id": "r2",
    "pattern": "x",
    "replacement_token": "y",
    "reversible": false
  }
])");
  // Only a single rule is read back here, since `expect_round_trip` takes one record and the list
  // function only writes.
  expect_round_trip(rules[0]);
}

}  // namespace
