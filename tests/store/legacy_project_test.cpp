// Reading a project's older .varnelith.json and filling its two gaps.
#include "store/legacy_project.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "store/project_samples.hpp"
#include "utils/folder_stamp.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

class LegacyProject : public test::AppDataTest {
 protected:
  fs::path file() const { return project_dir("p1") / ".varnelith.json"; }
  void write(const std::string& text) { test::write_file(file(), text); }
  // The sample record's JSON with some members replaced or removed (null removes).
  std::string sample_json(std::initializer_list<std::pair<std::string_view, json::Value>> changes,
                          bool remove_nulls = true) {
    json::Value v = json::to_value(test::sample_project("p1"));
    // An existing member is replaced where it stands, which keeps the key order, and a new one
    // goes to the end. With remove_nulls set to false, a null is written as a value instead of
    // removing its member.
    for (const auto& [key, value] : changes) {
      if (value.is_null() && remove_nulls) v.as_object().erase(key);
      else if (auto* member = v.as_object().find(key)) *member = value;
      else v.as_object().append(std::string(key), value);
    }
    return json::write_indented(v);
  }
};

TEST_F(LegacyProject, CompleteFileIsReadAndNeverWritten) {
  const std::string text = sample_json({});
  write(text);
  // The time is compared as well as the text, since rewriting the file with the same bytes would
  // leave the text equal.
  const auto mtime = fs::last_write_time(file());
  for (int round = 0; round < 3; ++round) {
    auto record = legacy_project_json_file("p1");
    ASSERT_TRUE(record.ok()) << record.error().text;
    EXPECT_EQ(*record, test::sample_project("p1"));
  }
  EXPECT_EQ(test::read_file(file()), text);
  EXPECT_EQ(fs::last_write_time(file()), mtime);
}

TEST_F(LegacyProject, EmptyFolderNameComesFromTheCreationTimeInItsOwnOffset) {
  // The creation time is 07:07 in UTC, but the folder name takes the clock time as written, 09:07,
  // and so becomes 2023-04-05_0907 on a machine in any time zone.
  write(sample_json({{"internal_folder_name", ""}, {"created_at", "2023-04-05T09:07:00+02:00"},
                     {"shortcuts", json::Value::array({json::Value::object({{"id", "s1"}, {"path", "C:/a"}, {"type", "local"}})})},
                     {"last_export_at", nullptr}, {"last_export_snapshot_json", nullptr}}));
  auto record = legacy_project_json_file("p1");
  ASSERT_TRUE(record.ok()) << record.error().text;
  EXPECT_EQ(record->internal_folder_name, "2023-04-05_0907");

  // Rewritten in the record's key order, without the absent export keys, the shortcuts kept.
  auto expected = test::sample_project("p1");
  expected.internal_folder_name = "2023-04-05_0907";
  expected.created_at = "2023-04-05T09:07:00+02:00";
  expected.last_export_at.reset();
  expected.last_export_snapshot_json.reset();
  // The file is compared byte for byte, so key order and indentation count too. The shortcuts are
  // added at the end because the record's own JSON does not contain them.
  json::Value written = json::to_value(expected);
  written.as_object().append("shortcuts", json::Value::array({json::Value::object({{"id", "s1"}, {"path", "C:/a"}, {"type", "local"}})}));
  EXPECT_EQ(test::read_file(file()), json::write_indented(written));
  EXPECT_EQ(test::read_file(file()).find("last_export_at"), std::string::npos);
  EXPECT_FALSE(fs::exists(project_dir("p1") / ".varnelith.json.tmp"));
  EXPECT_EQ(legacy_project_json_file("p1").value(), expected);  // the next read finds no gap
}

TEST_F(LegacyProject, UnreadableCreationTimeStampsTheLocalTimeNow) {
  // A date without a time, a plain word and a day that does not exist: none of them gives a clock
  // time to build the name from.
  for (const char* created : {"2023-04-05", "yesterday", "2023-02-30T10:00:00Z"}) {
    SCOPED_TRACE(created);
    write(sample_json({{"internal_folder_name", ""}, {"created_at", created}}));
    // The minute may turn over while the file is being read. Taking the stamp before and after the
    // call and accepting either one keeps the test from failing then.
    const std::string before = utils::local_folder_stamp_now();
    auto record = legacy_project_json_file("p1");
    const std::string after = utils::local_folder_stamp_now();
    ASSERT_TRUE(record.ok()) << record.error().text;
    EXPECT_TRUE(record->internal_folder_name == before || record->internal_folder_name == after)
        << record->internal_folder_name;
    EXPECT_EQ(record->internal_folder_name.size(), std::string("2023-04-05_0907").size());
  }
}

TEST_F(LegacyProject, EmptyStatusBecomesNotStartedOnce) {
  write(sample_json({{"varnelith_status", ""}}));
  EXPECT_EQ(legacy_project_json_file("p1").value().varnelith_status, "not_started");
  const std::string rewritten = test::read_file(file());
  EXPECT_NE(rewritten.find("\"varnelith_status\": \"not_started\""), std::string::npos);
  // Once the status is filled in, the file has no gap left, so the second read must not touch it.
  const auto mtime = fs::last_write_time(file());
  EXPECT_EQ(legacy_project_json_file("p1").value().varnelith_status, "not_started");
  EXPECT_EQ(test::read_file(file()), rewritten);
  EXPECT_EQ(fs::last_write_time(file()), mtime);
}

TEST_F(LegacyProject, FailuresLeaveTheFileAsItWas) {
  EXPECT_EQ(legacy_project_json_file("p1").error().text, "Project metadata not found: p1");

  struct Bad { std::string text; std::string error_start; };
  // These are a truncated text, a missing required field, a field of the wrong type and a byte
  // that is not UTF-8. The bad byte follows the seven bytes {"a": " and so has index 7, counted
  // from 0.
  const Bad cases[] = {
      {"{\"project_id\": ", "Failed to parse metadata JSON: "},
      {sample_json({{"project_name", nullptr}}), "Failed to parse metadata JSON: missing field `project_name`"},
      {sample_json({{"selected_paths", 5}}), "Failed to parse metadata JSON: "},
      {"{\"a\": \"\xff\"}", "Failed to read metadata file: invalid UTF-8 sequence at byte 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    auto record = legacy_project_json_file("p1");
    ASSERT_FALSE(record.ok());
    EXPECT_TRUE(record.error().text.starts_with(c.error_start)) << record.error().text;
    EXPECT_EQ(test::read_file(file()), c.text);
  }
  fs::remove(file());
  // A folder of that name exists but cannot be read as a file, so the error is a failed read and
  // not "not found".
  fs::create_directories(file());
  EXPECT_TRUE(legacy_project_json_file("p1").error().text.starts_with("Failed to read metadata file: "));
}

TEST_F(LegacyProject, FailedRewriteReportsItsStep) {
  write(sample_json({{"varnelith_status", ""}}));
  fs::create_directories(project_dir("p1") / ".varnelith.json.tmp");  // the temporary file cannot be written
  // The record itself could be read, yet the call fails as a whole: a gap that could not be saved
  // is reported, not filled in memory alone.
  auto record = legacy_project_json_file("p1");
  ASSERT_FALSE(record.ok());
  EXPECT_TRUE(record.error().text.starts_with("Failed to write metadata file: ")) << record.error().text;
  EXPECT_EQ(test::read_file(file()), sample_json({{"varnelith_status", ""}}));
}

TEST(FolderStamp, ReadsRfc3339InItsOwnOffset) {
  struct Case { std::string_view text; std::optional<std::string> stamp; };
  // Lower-case t, a space as separator and fractions of a second are accepted. Seconds, an offset
  // with its colon and digits after the point are required, hour 24 is refused, and nothing may
  // follow the offset. 2024 is a leap year and 2023 is not, which decides the two 29 February
  // cases. Seconds are cut off and not rounded: 23:59:59.123456 gives 2359.
  const Case cases[] = {
      {"2023-04-05T09:07:00+02:00", "2023-04-05_0907"},
      {"2023-04-05t23:59:59.123456-11:30", "2023-04-05_2359"},
      {"2024-02-29 00:01:02Z", "2024-02-29_0001"},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-04-05T09:07:00", std::nullopt},
      {"2023-04-05T09:07+02:00", std::nullopt},
      {"2023-04-05T09:07:00+0200", std::nullopt},
      {"2023-04-05T09:07:00.+02:00", std::nullopt},
      {"2023-04-05T24:00:00Z", std::nullopt},
      {"2023-04-05T09:07:00Zjunk", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = utils::parse_rfc3339_wall_clock(c.text);
    EXPECT_EQ(parsed ? std::optional<std::string>(utils::folder_stamp(*parsed)) : std::nullopt, c.stamp);
  }
}

}  // namespace
}  // namespace vl::store
