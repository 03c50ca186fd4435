// The project record, its summary and its update argument.
#include "model/project.hpp"

#include <gtest/gtest.h>

#include "model/record_check.hpp"

namespace {

using vl::model::ProjectMetadata;
using vl::model::ProjectSummary;
using vl::model::ProjectUpdates;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::expect_round_trip;
using vl::model::testing::read_both_ways;

// Eight keys are enough for a project to be read; every other member comes from a default or stays
// without a value. Tests below extend this text or change the record read from it, so an edit here
// changes their expected output too.
constexpr std::string_view minimal_project =
    R"({"project_id":"p1","project_name":"Notes","created_at":"2024-01-02T03:04:05Z",)"
    R"("updated_at":"2024-01-02T03:04:05Z","selected_paths":["/a"],"custom_instructions":"",)"
    R"("custom_labels":{},"engine_version":"1.0"})";

// What `minimal_project` becomes after one read and one write. Keys are in written order, which
// differs from the input: `project_source_type` and the members after it now stand between the
// name and the dates. It is compared as exact text.
constexpr std::string_view minimal_project_written =
    R"({"project_id":"p1","project_name":"Notes","project_source_type":"local","project_root_path":null,)"
    R"("project_root_type":"folder","project_status":"default","internal_folder_name":"",)"
    R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z","selected_paths":["/a"],)"
    R"("excluded_paths":[],"custom_instructions":"","custom_labels":{},"engine_version":"1.0","checksums":{},)"
    R"("file_sizes":{},"file_modified_timestamps":{},"text_extractable":{},"output_filenames":{},)"
    R"("last_processed_at":null,"varnelith_status":"not_started","combined_outputs_info":null,)"
    R"("last_output_path":null,"last_synced_paths":[],"anonymization_enabled":false,)"
    R"("convert_markdown_sources":true,"export_with_provenance":false})";

// `minimal_project` with the member `key` replaced by `value` (or added).
std::string with_member(std::string_view key, std::string_view value) {
  // The closing brace is cut off and the new member is put after the last one, followed by a fresh
  // brace. `key` must therefore be one that `minimal_project` lacks, because a second copy of a
  // key is read as a duplicate field error. `value` is raw JSON: a string needs its own quotes, as
  // in "\"complete\"".
  std::string text(minimal_project);
  text.pop_back();
  return text + ",\"" + std::string(key) + "\":" + std::string(value) + "}";
}

// `read_both_ways` reads the text directly and through a parsed value and expects equal records,
// so these defaults hold for both readers. Note that `convert_markdown_sources` is the one boolean
// here whose default is true.
TEST(ProjectMetadata, MinimalRequiredKeysReadToTheDefaults) {
  const ProjectMetadata p = read_both_ways<ProjectMetadata>(minimal_project);
  EXPECT_EQ(p.project_source_type, "local");
  EXPECT_EQ(p.project_root_type, "folder");
  EXPECT_EQ(p.project_status, "default");
  EXPECT_EQ(p.internal_folder_name, "");
  EXPECT_TRUE(p.excluded_paths.empty());
  EXPECT_TRUE(p.checksums.empty() && p.file_sizes.empty() && p.output_filenames.empty());
  EXPECT_EQ(p.varnelith_status, "not_started");
  EXPECT_FALSE(p.combined_outputs_info.has_value());
  EXPECT_TRUE(p.convert_markdown_sources);
  EXPECT_FALSE(p.anonymization_enabled);
  EXPECT_FALSE(p.export_with_provenance);
  // Root path and outputs are written as null; the two export keys are left out.
  EXPECT_EQ(vl::model::project_metadata_to_json(p), minimal_project_written);
}

// Unlike `last_output_path`, which is written as null when absent, the two export keys disappear
// from the text. Each is set alone in turn to show that neither depends on the other.
TEST(ProjectMetadata, WritesExportKeysOnlyWhenTheyHoldAValue) {
  ProjectMetadata p = *vl::model::deserialize_project_metadata(minimal_project);
  p.last_export_at = "2024-05-06T07:08:09Z";
  std::string text = vl::model::project_metadata_to_json(p);
  // The closing brace is part of the searched text, so this also proves that `last_export_at` is
  // the last member when there is no snapshot.
  EXPECT_NE(text.find(R"("export_with_provenance":false,"last_export_at":"2024-05-06T07:08:09Z"})"),
            std::string::npos);
  EXPECT_EQ(text.find("last_export_snapshot_json"), std::string::npos);

  p.last_export_at.reset();
  // The snapshot is held as a string that happens to contain JSON. It is written as an escaped
  // string, `{\"v\":1}`, and not as a nested object, so a reader gets the same characters back.
  p.last_export_snapshot_json = R"({"v":1})";
  text = vl::model::project_metadata_to_json(p);
  EXPECT_EQ(text.find("last_export_at"), std::string::npos);
  EXPECT_NE(text.find(R"("last_export_snapshot_json":"{\"v\":1}"})"), std::string::npos);

  // The buffer starts non-empty to show that serializing appends to it: the "x" must survive in
  // front of the record.
  std::string buffer = "x";
  vl::model::serialize_project_metadata(p, buffer);
  EXPECT_EQ(buffer, "x" + text);
}

// Each case gives the message from text and from a parsed value. The column for a missing key is
// that of the closing brace, so `{}` gives column 2. A duplicate key is reported at the end of its
// second name, before any missing key is noticed. In array form the reported length is the number
// of values before the key that decides: `["p","n"]` gives 7, not 2, because the next five keys
// have defaults and `created_at` is the eighth. With 31 values the text reader stops at column
// 150, where the extra value begins, while the value reader counts them all.
constexpr BadRead bad_projects[] = {
    {"{}", "missing field `project_id` at line 1 column 2", "missing field `project_id`"},
    {R"({"project_id":"p","created_at":"c","updated_at":"u"})", "missing field `project_name` at line 1 column 52",
     "missing field `project_name`"},
    {"\"p\"", "invalid type: string \"p\", expected struct ProjectMetadata at line 1 column 3",
     "invalid type: string \"p\", expected struct ProjectMetadata"},
    // Two required keys with no default in the JSON form.
    {R"({"project_id":"p","project_name":"n","created_at":"c","updated_at":"u","selected_paths":[],)"
     R"("custom_instructions":"","custom_labels":{}})",
     "missing field `engine_version` at line 1 column 135", "missing field `engine_version`"},
    {R"({"project_id":"p","project_name":"n","created_at":"c","updated_at":"u","selected_paths":[],)"
     R"("custom_instructions":"","engine_version":"1.0"})",
     "missing field `custom_labels` at line 1 column 139", "missing field `custom_labels`"},
    {R"({"project_id":"p","project_id":"q"})", "duplicate field `project_id` at line 1 column 30", ""},
    // Array form: the first key without a default that the array does not reach decides.
    {R"(["p","n"])", "invalid length 7, expected struct ProjectMetadata with 30 elements at line 1 column 9",
     "invalid length 7, expected struct ProjectMetadata with 30 elements"},
    {R"(["p","n","local",null,"folder","default","","c","u",[],[],"",{},"1.0",{},{},{},{},{}])",
     "invalid length 19, expected struct ProjectMetadata with 30 elements at line 1 column 85",
     "invalid length 19, expected struct ProjectMetadata with 30 elements"},
    {R"(["p","n","local",null,"folder","default","","c","u",[],[],"",{},"1.0",{},{},{},{},{},null,)"
     R"("not_started",null,null,[],false,true,false,null,null,null,null])",
     "trailing characters at line 1 column 150", "invalid length 31, expected fewer elements in array"},
};

TEST(ProjectMetadata, RejectsMissingRequiredKeysAndBadForms) {
  expect_read_failures<ProjectMetadata>(bad_projects);
}

// One member to add to `minimal_project` and the error it must cause. The error has no position,
// since a parsed value no longer knows where it stood in the text.
struct BadMember {
  std::string_view key;
  std::string_view value;
  std::string_view error;  // from a parsed value
};
// A default covers a missing key only, so an explicit null is a type error for these members. File
// sizes must fit an unsigned 64-bit integer: 18446744073709551616 is one above the largest, so it
// is read as a floating point number and refused as such. The last case shows that
// `combined_outputs_info` may be null or absent, but once it is an object it needs its `cloud`
// list.
constexpr BadMember bad_members[] = {
    {"project_source_type", "null", "invalid type: null, expected a string"},
    {"varnelith_status", "null", "invalid type: null, expected a string"},
    {"convert_markdown_sources", "null", "invalid type: null, expected a boolean"},
    {"excluded_paths", "null", "invalid type: null, expected a sequence"},
    {"checksums", "null", "invalid type: null, expected a map"},
    {"file_sizes", R"({"a":-1})", "invalid value: integer `-1`, expected u64"},
    {"file_sizes", R"({"a":1.5})", "invalid type: floating point `1.5`, expected u64"},
    {"file_sizes", R"({"a":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
    {"text_extractable", R"({"a":1})", "invalid type: integer `1`, expected a boolean"},
    {"combined_outputs_info", R"({"files":[],"email":[],"knowledge":[]})", "missing field `cloud`"},
};

// `SCOPED_TRACE` puts the full text into a failure report, which tells the table rows apart. The
// `ASSERT` checks come before each use of a result, because the value or error may be read only
// when it exists, and a failed one ends the whole test, leaving later rows unchecked.
TEST(ProjectMetadata, NullOnAKeyWithADefaultFailsLikeAnyWrongType) {
  for (const auto& c : bad_members) {
    const std::string text = with_member(c.key, c.value);
    SCOPED_TRACE(text);
    const auto value = vl::json::parse(text);
    ASSERT_TRUE(value.ok()) << value.error().text;
    const auto r = vl::json::read_value<ProjectMetadata>(*value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
    const auto t = vl::model::deserialize_project_metadata(text);
    ASSERT_FALSE(t.ok());
    // The text reader adds a position after the same message, so only the leading part is
    // compared. With an error of 37 characters, for example, the first 37 characters of the text
    // error must match it.
    EXPECT_EQ(t.error().text.substr(0, c.error.size()), c.error);
  }
}

// Names must match exactly: different capitals or a shortened name make an unknown key, which is
// not an error. The value is skipped unread, so "yesterday" never reaches `last_processed_at`, and
// nothing of it comes out in the next write.
TEST(ProjectMetadata, SkipsMisspeltKeysAndTheirValues) {
  const ProjectMetadata p =
      read_both_ways<ProjectMetadata>(with_member("Varnelith_Status", "\"complete\""));
  EXPECT_EQ(p.varnelith_status, "not_started");
  const ProjectMetadata q = read_both_ways<ProjectMetadata>(with_member("last_processed", "\"yesterday\""));
  EXPECT_FALSE(q.last_processed_at.has_value());
  EXPECT_EQ(vl::model::project_metadata_to_json(q), minimal_project_written);
}

// The array has 23 values. It cannot stop after 19, as a case in `bad_projects` shows:
// `last_processed_at` may be left out of an object, but in array form its place must be filled, if
// only with null.
TEST(ProjectMetadata, ArrayFormFillsTheKeysWithDefaults) {
  // Up to `last_output_path`; every later key takes its default, export keys no value.
  const ProjectMetadata p = read_both_ways<ProjectMetadata>(
      R"(["p1","Notes","local",null,"folder","default","","2024-01-02T03:04:05Z","2024-01-02T03:04:05Z",["/a"],)"
      R"([],"",{},"1.0",{},{},{},{},{},null,"not_started",null,null])");
  EXPECT_EQ(vl::model::project_metadata_to_json(p), minimal_project_written);
}

// Most members get a value that differs from their default, so a member lost in writing or reading
// shows up as an unequal record. A new member should be set here as well, or its loss would go
// unnoticed.
TEST(ProjectMetadata, RoundTripsAFullRecord) {
  ProjectMetadata p;
  p.project_id = "3f1c";
  // Quotes, a line break, a tab and a non-ASCII letter must all survive escaping; the backslashes
  // in the root path below test the same thing.
  p.project_name = "Thesis \"draft\"\n\tß";
  p.project_source_type = "google";
  p.project_root_path = "C:\\Users\\me\\Thesis";
  p.project_root_type = "file";
  p.project_status = "missing";
  p.internal_folder_name = "thesis_3f1c";
  p.created_at = "2024-01-02T03:04:05Z";
  p.updated_at = "2024-02-02T03:04:05Z";
  p.selected_paths = {"/a", "cloud://google/acc/item"};
  p.excluded_paths = {"/a/b"};
  p.custom_instructions = "Be brief.";
  p.custom_labels = {{"/a", "A"}, {"/b", ""}};
  p.checksums = {{"/a/x.pdf", "ab12"}};
  // The largest unsigned 64-bit value and zero are the two ends of the range. Passing through a
  // signed integer or a double on the way would change the first one.
  p.file_sizes = {{"/a/x.pdf", 18446744073709551615ULL}, {"/a/y.txt", 0}};
  p.file_modified_timestamps = {{"/a/x.pdf", "1700000000"}};
  p.text_extractable = {{"/a/x.pdf", true}, {"/a/y.txt", false}};
  p.output_filenames = {{"/a/x.pdf", "x.md"}};
  p.last_processed_at = "2024-03-01T00:00:00Z";
  p.varnelith_status = "complete";
  // The lists are filled by position. The first has an entry whose last two members are absent and
  // the second has entries with both set, so both states are written and read; the two empty lists
  // must come back empty.
  p.combined_outputs_info = vl::model::CombinedOutputsInfo{{{"files.md", 11, std::nullopt, std::nullopt}},
                                                           {{"emails_part1.md", 5, 1, 2}, {"emails_part2.md", 4, 2, 2}},
                                                           {},
                                                           {}};
  p.last_output_path = "/out";
  p.last_synced_paths = {"/a"};
  p.anonymization_enabled = true;
  p.convert_markdown_sources = false;
  p.export_with_provenance = true;
  p.last_export_at = "2024-04-01T00:00:00Z";
  p.last_export_snapshot_json = R"({"v":1,"folder_paths":[],"local_files":{},"email_threads":{}})";
  expect_round_trip(p);
  // `expect_round_trip` goes through the generic JSON functions. This repeats the check through
  // the project's own writer and reader.
  const auto back = vl::model::deserialize_project_metadata(vl::model::project_metadata_to_json(p));
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, p);
}

// The second project has the lower id, "p0" against "p1", so the expected order would fail if the
// writer sorted by id.
TEST(ProjectMetadata, ListReplyIsAnArrayInListOrder) {
  EXPECT_EQ(vl::model::project_list_to_json({}), "[]");
  ProjectMetadata a = *vl::model::deserialize_project_metadata(minimal_project);
  ProjectMetadata b = a;
  b.project_id = "p0";
  EXPECT_EQ(vl::model::project_list_to_json({a, b}),
            "[" + std::string(minimal_project_written) + "," +
                vl::model::project_metadata_to_json(b) + "]");
}

// The checksum and the export time are set on purpose: neither may appear in the summary, while
// `last_output_path` must be carried over. Members without a value stay in the text as null.
TEST(ProjectSummary, WritesEveryKeyWithOptionalOnesAsNull) {
  ProjectMetadata p = *vl::model::deserialize_project_metadata(minimal_project);
  p.checksums = {{"/a", "h"}};
  p.last_output_path = "/out";
  p.last_export_at = "2024-04-01T00:00:00Z";
  const ProjectSummary s = vl::model::summarize_project(p);
  EXPECT_EQ(vl::model::project_summary_to_json(s),
            R"({"project_id":"p1","project_name":"Notes","project_source_type":"local","project_root_path":null,)"
            R"("project_root_type":"folder","project_status":"default","internal_folder_name":"",)"
            R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z","selected_paths":["/a"],)"
            R"("excluded_paths":[],"custom_instructions":"","custom_labels":{},"engine_version":"1.0",)"
            R"("last_processed_at":null,"varnelith_status":"not_started","last_output_path":"/out",)"
            R"("last_synced_paths":[]})");
}

// An update record holds a value only for members that are to change. Null is turned into "no
// value" by the reader, so null cannot be used to clear a member. Protected keys such as
// `project_id` are skipped without an error, so a caller gets no sign that they had no effect.
TEST(ProjectUpdates, AbsentAndNullBothMeanNoChange) {
  const ProjectUpdates none{};
  EXPECT_EQ(read_both_ways<ProjectUpdates>("{}"), none);
  EXPECT_EQ(read_both_ways<ProjectUpdates>(
                R"({"project_name":null,"selected_paths":null,"custom_labels":null,"convert_markdown_sources":null})"),
            none);
  // Keys an update may not change are extra keys here.
  EXPECT_EQ(read_both_ways<ProjectUpdates>(
                R"({"project_id":"x","engine_version":"9","created_at":"c","anonymization_enabled":true})"),
            none);

  // An empty list is a value, unlike null: `excluded_paths` is present and empty, which asks for
  // the list to be emptied. The same holds for false, which must not be confused with an absent
  // boolean.
  const ProjectUpdates u = read_both_ways<ProjectUpdates>(
      R"({"project_name":"New","custom_labels":{"/a":"A"},"excluded_paths":[],"convert_markdown_sources":false})");
  EXPECT_EQ(u.project_name, "New");
  ASSERT_TRUE(u.custom_labels.has_value());
  EXPECT_EQ(u.custom_labels->at("/a"), "A");
  ASSERT_TRUE(u.excluded_paths.has_value());
  EXPECT_TRUE(u.excluded_paths->empty());
  EXPECT_EQ(u.convert_markdown_sources, false);
  EXPECT_FALSE(u.selected_paths.has_value());
}

// Only the eleventh value, `convert_markdown_sources`, has a default in array form. The first ten
// must be there even when they are null; nine values fail with "invalid length 9" in
// `bad_updates`.
TEST(ProjectUpdates, ArrayFormNeedsTheFirstTenValues) {
  const ProjectUpdates u =
      read_both_ways<ProjectUpdates>(R"(["N",null,null,null,null,["/a"],null,null,null,null])");
  EXPECT_EQ(u.project_name, "N");
  EXPECT_EQ(u.selected_paths, std::vector<std::string>{"/a"});
  EXPECT_FALSE(u.convert_markdown_sources.has_value());
  EXPECT_EQ(read_both_ways<ProjectUpdates>(R"([null,null,null,null,null,null,null,null,null,null,true])")
                .convert_markdown_sources,
            true);
}

// Null is accepted for a whole member but not inside one, so `{"a":null}` as labels is refused.
// For a value of the wrong type the column is that of its last character: in the `selected_paths`
// case the closing quote of "a" is the 21st.
constexpr BadRead bad_updates[] = {
    {"\"x\"", "invalid type: string \"x\", expected struct ProjectUpdates at line 1 column 3",
     "invalid type: string \"x\", expected struct ProjectUpdates"},
    {"5", "invalid type: integer `5`, expected struct ProjectUpdates at line 1 column 1",
     "invalid type: integer `5`, expected struct ProjectUpdates"},
    {"false", "invalid type: boolean `false`, expected struct ProjectUpdates at line 1 column 5",
     "invalid type: boolean `false`, expected struct ProjectUpdates"},
    {R"([null,null,null,null,null,null,null,null,null])",
     "invalid length 9, expected struct ProjectUpdates with 11 elements at line 1 column 46",
     "invalid length 9, expected struct ProjectUpdates with 11 elements"},
    {R"({"selected_paths":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 21",
     "invalid type: string \"a\", expected a sequence"},
    {R"({"custom_labels":{"a":null}})", "invalid type: null, expected a string at line 1 column 26",
     "invalid type: null, expected a string"},
};

TEST(ProjectUpdates, RejectsValuesOfTheWrongKind) { expect_read_failures<ProjectUpdates>(bad_updates); }

}  // namespace
