// Build-input and export snapshots: required keys, integer ranges, forms and helpers.
#include "model/snapshots.hpp"

#include <gtest/gtest.h>

#include "model/record_check.hpp"

namespace {

using vl::model::ExportFreshness;
using vl::model::ExportSnapshotV1;
using vl::model::TreskInputsSnapshotV1;
using vl::model::TreskLocalFileStateV1;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::expect_round_trip;
using vl::model::testing::read_both_ways;

// Checks how two snapshot records are read and written: the larger one of the build's inputs and
// the smaller one of an export. Good inputs are read and compared by field or by written text, and
// bad ones must give an exact message with its position. The plain readers accept any version
// number, while read_export_baseline turns a missing, unreadable or other-version record into no
// value. The last parts cover the freshness counts and the helpers that normalise paths and build
// fingerprints for remote URIs.
TEST(TreskInputsSnapshot, MissingMapsReadEmptyAndAreWrittenAsEmptyObjects) {
  // The input leaves out four of the nine keys: the three maps and unfetched_email_threads. The
  // writer still puts out all nine, with {} for the empty maps and [] for the empty list.
  const auto s = read_both_ways<TreskInputsSnapshotV1>(
      R"({"v":1,"schema_version":"v3","selected_paths":["/b","/a"],"excluded_paths":[],"folder_paths":[]})");
  EXPECT_TRUE(s.local_files.empty() && s.email_threads.empty() && s.remote_uri_fingerprints.empty());
  EXPECT_EQ(s.selected_paths, (std::vector<std::string>{"/b", "/a"}));  // read as stored, never reordered
  EXPECT_EQ(vl::model::tresk_inputs_snapshot_to_json(s), R"({
  "v": 1,
  "schema_version": "v3",
  "selected_paths": [
    "/b",
    "/a"
  ],
  "excluded_paths": [],
  "folder_paths": [],
  "local_files": {},
  "email_threads": {},
  "remote_uri_fingerprints": {},
  "unfetched_email_threads": []
})");
  // A snapshot of another version or schema still reads; the freshness check judges it.
  const auto other = vl::model::read_tresk_inputs_snapshot(
      R"({"v":2,"schema_version":"v3 ","selected_paths":[],"excluded_paths":[],"folder_paths":[]})");
  ASSERT_TRUE(other.ok()) << other.error().text;
  // The version and the schema text come back as stored, with the trailing blank of "v3 " kept, so
  // a later comparison with "v3" can tell them apart.
  EXPECT_EQ(other->v, 2u);
  EXPECT_EQ(other->schema_version, "v3 ");
}

TEST(TreskInputsSnapshot, ArrayFormMayStopAfterTheFolderPaths) {
  // Elements are matched by position, so the sixth is local_files. Its value [5,6] is the array
  // form of a file state, mtime_ms 5 and size 6. The three fields after it are absent and take
  // their empty defaults. Four elements would be too few, as the table below shows.
  const auto s = read_both_ways<TreskInputsSnapshotV1>(R"([1,"v3",[],[],["/f"],{"/f/a":[5,6]}])");
  EXPECT_EQ(s.folder_paths, std::vector<std::string>{"/f"});
  EXPECT_EQ(s.local_files.at("/f/a"), (TreskLocalFileStateV1{5, 6}));
}

// Reading stops at the first fault: {"v":-1} is refused at column 7 for its value, before the
// other missing keys matter. The short array is told to have 9 elements, the full count, although
// five are enough. 4294967296 is 2^32, one more than a u32 holds. The lists have no null form: a
// null folder_paths is an error, not an empty list.
constexpr BadRead bad_tresk[] = {
    {R"({"v":1,"schema_version":"v3","selected_paths":[],"excluded_paths":[]})",
     "missing field `folder_paths` at line 1 column 69", "missing field `folder_paths`"},
    {"{}", "missing field `v` at line 1 column 2", "missing field `v`"},
    {R"([1,"v3",[],[]])", "invalid length 4, expected struct TreskInputsSnapshotV1 with 9 elements at line 1 column 14",
     "invalid length 4, expected struct TreskInputsSnapshotV1 with 9 elements"},
    {R"({"v":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7",
     "invalid value: integer `-1`, expected u32"},
    {R"({"v":1,"schema_version":"v3","selected_paths":[],"excluded_paths":[],"folder_paths":[],)"
     R"("email_threads":{"t":4294967296}})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 118",
     "invalid value: integer `4294967296`, expected u32"},
    {R"({"v":1,"schema_version":"v3","selected_paths":[],"excluded_paths":[],"folder_paths":[],)"
     R"("local_files":{"/a":{"mtime_ms":1}}})",
     "missing field `size` at line 1 column 121", "missing field `size`"},
    {R"({"v":1,"schema_version":"v3","selected_paths":[],"excluded_paths":[],"folder_paths":[],)"
     R"("local_files":{"/a":7}})",
     "invalid type: integer `7`, expected struct TreskLocalFileStateV1 at line 1 column 108",
     "invalid type: integer `7`, expected struct TreskLocalFileStateV1"},
    {R"({"v":1,"schema_version":"v3","selected_paths":[],"excluded_paths":[],"folder_paths":null})",
     "invalid type: null, expected a sequence at line 1 column 88", "invalid type: null, expected a sequence"},
};

TEST(TreskInputsSnapshot, RejectsMissingListsAndOutOfRangeCounts) {
  expect_read_failures<TreskInputsSnapshotV1>(bad_tresk);
}

// 9223372036854775808 is 2^63, one above the largest i64, so the time is refused where the number
// ends, at column 31. Both fields are required, in the object form and in the array form.
constexpr BadRead bad_file_states[] = {
    {R"({"mtime_ms":1,"size":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 23",
     "invalid value: integer `-1`, expected u64"},
    {R"({"mtime_ms":1})", "missing field `size` at line 1 column 14", "missing field `size`"},
    {R"({"mtime_ms":9223372036854775808,"size":0})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 31",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"[1]", "invalid length 1, expected struct TreskLocalFileStateV1 with 2 elements at line 1 column 3",
     "invalid length 1, expected struct TreskLocalFileStateV1 with 2 elements"},
};

TEST(LocalFileState, TakesSignedTimesAndUnsignedSizes) {
  expect_read_failures<TreskLocalFileStateV1>(bad_file_states);
  EXPECT_EQ(read_both_ways<TreskLocalFileStateV1>(R"({"mtime_ms":-5,"size":0})").mtime_ms, -5);
  // Both ends of the ranges must survive exactly: -2^63 for the time and 2^64-1 for the size.
  // Reading either number through a double would lose digits of the size.
  const auto extreme = read_both_ways<vl::model::ExportLocalFileStateV1>(
      R"({"mtime_ms":-9223372036854775808,"size":18446744073709551615})");
  EXPECT_EQ(extreme.mtime_ms, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(extreme.size, std::numeric_limits<std::uint64_t>::max());
  // The export file state has the same two fields but is a type of its own, and the message must
  // give its own name.
  const auto r = vl::json::read_text<vl::model::ExportLocalFileStateV1>("[1]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "invalid length 1, expected struct ExportLocalFileStateV1 with 2 elements at line 1 column 3");
}

TEST(ExportSnapshot, OnlyTheVersionIsRequired) {
  const auto s = read_both_ways<ExportSnapshotV1>(R"({"v":1})");
  EXPECT_TRUE(s.folder_paths.empty() && s.local_files.empty() && s.email_threads.empty());
  EXPECT_EQ(vl::model::export_snapshot_to_json(s), R"({"v":1,"folder_paths":[],"local_files":{},"email_threads":{}})");
  // One element is enough here, since every field after the version has a default. The build's
  // snapshot needs five.
  EXPECT_EQ(read_both_ways<ExportSnapshotV1>("[1]"), s);

  const auto empty = vl::json::read_text<ExportSnapshotV1>("{}");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text, "missing field `v` at line 1 column 2");
  const auto none = vl::json::read_text<ExportSnapshotV1>("[]");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "invalid length 0, expected struct ExportSnapshotV1 with 4 elements at line 1 column 2");
}

TEST(ExportSnapshot, RoundTripsThroughTheProjectRecordText) {
  ExportSnapshotV1 s;
  s.folder_paths = {"C:/Docs", "C:/Docs/ü"};
  s.local_files = {{"C:/Docs/a.pdf", {1700000000123, 42}}, {"C:/Docs/ü/b.txt", {0, 0}}};
  // 4294967295 is 2^32-1, the largest count a u32 can hold.
  s.email_threads = {{"email-thread://google/acc/t1", 4}, {"gmail-thread://acc/t2", 4294967295u}};
  expect_round_trip(s);
  // The snapshot's version was not set above. The baseline reader refuses versions other than 1,
  // as a later test shows, so this also proves that a fresh ExportSnapshotV1 starts with version
  // 1.
  EXPECT_EQ(vl::model::read_export_baseline(vl::model::export_snapshot_to_json(s)), s);

  TreskInputsSnapshotV1 t;
  // "/a" and "/a/" must stay two entries: reading and writing do not normalise paths or drop near
  // duplicates.
  t.selected_paths = {"/a", "/a/", "cloud://google/acc/f"};
  t.excluded_paths = {"/a/x"};
  t.folder_paths = {"/a"};
  t.local_files = {{"/a/b.md", {-1, 3}}};
  t.email_threads = {{"email-thread://microsoft/acc/c", 0}};
  t.remote_uri_fingerprints = {{"cloud://google/acc/f", "h:abc"}};
  expect_round_trip(t);
}

// Four different causes end in the same empty result: no stored text, text that is not JSON,
// version 2, and a list where local_files must be a map. The caller cannot tell them apart. The
// last check shows that {"v":1} alone is enough for a baseline.
TEST(ExportSnapshot, BaselineIsAbsentWhenMissingUnreadableOrOfAnotherVersion) {
  EXPECT_FALSE(vl::model::read_export_baseline(std::nullopt).has_value());
  EXPECT_FALSE(vl::model::read_export_baseline(std::string("not json")).has_value());
  EXPECT_FALSE(vl::model::read_export_baseline(std::string(R"({"v":2})")).has_value());
  EXPECT_FALSE(vl::model::read_export_baseline(std::string(R"({"v":1,"local_files":[]})")).has_value());
  EXPECT_TRUE(vl::model::read_export_baseline(std::string(R"({"v":1})")).has_value());
}

TEST(ExportFreshness, WritesEveryKeyInOrder) {
  EXPECT_EQ(vl::json::to_compact(ExportFreshness{true, true, 1, 2, 3}),
            R"({"computed":true,"has_baseline":true,"modified_files":1,"new_files":2,"new_emails":3})");
  // A default freshness says it was computed but has no baseline, so a caller that could not
  // compute it must clear the first flag itself.
  EXPECT_EQ(vl::json::to_compact(ExportFreshness{}),
            R"({"computed":true,"has_baseline":false,"modified_files":0,"new_files":0,"new_emails":0})");
}

TEST(SnapshotHelpers, NormalisedPathsAndRemoteFingerprints) {
  // Backslashes become slashes and all trailing slashes go, so "/" and a pair of backslashes both
  // end as an empty path. The drive letter keeps its case.
  const std::pair<std::string_view, std::string_view> paths[] = {
      {"C:\\Users\\me\\", "C:/Users/me"}, {"/a//", "/a"}, {"/", ""}, {"\\\\", ""}, {"a\\b/c", "a/b/c"}, {"", ""}};
  for (const auto& [in, out] : paths) EXPECT_EQ(vl::model::normalize_snapshot_path(in), out) << in;

  const std::map<std::string, std::string> times = {{"cloud://google/a/1", "2024"}};
  const std::map<std::string, std::string> sums = {{"cloud://google/a/1", "x"}, {"cloud://google/a/2", "abc"}};
  // The first URI is in both maps, and the time wins over the checksum. The prefix, m: or h:,
  // keeps a time from matching a checksum with the same text. A URI in neither map gives an empty
  // string.
  EXPECT_EQ(vl::model::remote_uri_fingerprint("cloud://google/a/1", times, sums), "m:2024");
  EXPECT_EQ(vl::model::remote_uri_fingerprint("cloud://google/a/2", times, sums), "h:abc");
  EXPECT_EQ(vl::model::remote_uri_fingerprint("cloud://google/a/3", times, sums), "");
}

TEST(ExportSnapshot, ReaderTakesAnyVersionAndRefusesNulls) {
  using vl::model::parse_export_snapshot;
  const auto other = parse_export_snapshot(R"({"v":2})");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->v, 2u);
  // The build's inputs snapshot has more keys; they are skipped.
  const auto tresk = parse_export_snapshot(
      "\n " R"({"v":1,"schema_version":"v3","selected_paths":["/a"],"excluded_paths":[],"folder_paths":["/a","/a"],)"
      R"("local_files":{"/a/x":{"mtime_ms":-5,"size":1},"/a/x":{"mtime_ms":7,"size":2}},)"
      R"("email_threads":{"email-thread://google/acc/t":4294967295},"remote_uri_fingerprints":{}})" " \n");
  ASSERT_TRUE(tresk.ok()) << tresk.error().text;
  // Repeats are treated by kind: a list keeps them, a map keeps the last value for a key, and a
  // repeated field name of the record itself is refused, as the {"v":1,"v":1} row below shows.
  EXPECT_EQ(tresk->folder_paths, (std::vector<std::string>{"/a", "/a"}));
  ASSERT_EQ(tresk->local_files.size(), 1u);
  EXPECT_EQ(tresk->local_files.at("/a/x"), (vl::model::ExportLocalFileStateV1{7, 2}));  // the later entry
  EXPECT_EQ(tresk->email_threads.at("email-thread://google/acc/t"), 4294967295u);

  struct Bad {
    std::string text;
    std::string error;
  };
  // Numbers are judged by how they are written: 1.0 is refused for a u32 although it is whole, and
  // 1e0 is too, reported as `1.0`. Blanks around the record are fine, but the x after it in the
  // last but one position of {"v":1} x is not, at column 9.
  const Bad bad[] = {
      {"{}", "missing field `v` at line 1 column 2"},
      {R"({"v":null})", "invalid type: null, expected u32 at line 1 column 9"},
      {R"({"v":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 8"},
      {R"({"v":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"v":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 8"},
      {R"({"v":1,"v":1})", "duplicate field `v` at line 1 column 10"},
      {R"({"v":1,"folder_paths":null})", "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"v":1,"local_files":null})", "invalid type: null, expected a map at line 1 column 25"},
      {R"({"v":1,"email_threads":null})", "invalid type: null, expected a map at line 1 column 27"},
      {R"({"v":1,"local_files":{"/a":{"mtime_ms":1}}})", "missing field `size` at line 1 column 41"},
      {R"({"v":1,"local_files":{"/a":{"mtime_ms":1,"size":"3"}}})",
       "invalid type: string \"3\", expected u64 at line 1 column 51"},
      {R"({"v":1,"local_files":{"/a":{"mtime_ms":1,"size":-3}}})",
       "invalid value: integer `-3`, expected u64 at line 1 column 50"},
      {R"({"v":1,"email_threads":{"t":1e0}})", "invalid type: floating point `1.0`, expected u32 at line 1 column 31"},
      {R"({"v":1} x)", "trailing characters at line 1 column 9"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    const auto read = parse_export_snapshot(c.text);
    // A row that reads without error ends the whole test, because there would be no error text to
    // compare.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text, c.error);
  }
}

}  // namespace
