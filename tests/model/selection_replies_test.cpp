// Selection and scan replies: key order, the nested freshness object, duplicate samples and the note.
#include "model/selection_replies.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace vl::model;
using vl::json::to_compact;

// The members are filled by position, so the order in the struct matters here as well as the order
// of the keys. The unsupported file is written as a nested object, and its reason comes from the
// shared constant, whose text is thus fixed by this test.
TEST(SelectionScanResult, WritesTheListOfUnsupportedFiles) {
  SelectionScanResult scan{3, {{"a.bin", "/x/a.bin", "bin", std::string(reason_unsupported_type)}}, 1, 4, 2};
  EXPECT_EQ(to_compact(scan),
            R"({"supported_count":3,"unsupported_files":[{"file_name":"a.bin","file_path":"/x/a.bin",)"
            R"("file_type":"bin","reason":"Unsupported file type"}],"total_unsupported_count":1,)"
            R"("file_count":4,"folder_count":2})");
}

// A default result is not all zeros: the file limit is 5000 and the freshness object already says
// `computed` is true, with no baseline. Changing either default changes the reply for an empty
// selection.
TEST(SummaryScanResult, EmptySelection) {
  EXPECT_EQ(to_compact(SummaryScanResult{}),
            R"({"supported_files":0,"unsupported_files":0,"unsupported_sample":[],"total_items_to_convert":0,)"
            R"("knowledge_count":0,"cloud_file_items":0,"max_allowed_files":5000,"email_thread_count":0,)"
            R"("email_message_count":0,"export_freshness":{"computed":true,"has_baseline":false,)"
            R"("modified_files":0,"new_files":0,"new_emails":0},"excluded_files":0})");
}

// The two flags have opposite values, so swapping them in the writer would fail.
TEST(SelectionPreviewCount, WritesBooleansAndCounts) {
  EXPECT_EQ(to_compact(SelectionPreviewCount{5000, true, 20000, false, 1000}),
            R"({"supported_count":5000,"supported_truncated":true,"entries_visited":20000,)"
            R"("visit_budget_truncated":false,"warn_threshold":1000})");
}

// The raw strings use the delimiter `j` because the sample text `(3 paths)"` contains `)"`, which
// would end a plain raw string too early. The absent root path is written as null here and as a
// string once it is set below.
TEST(SelectionDiagnosis, WritesAllKeysInOrder) {
  SelectionDiagnosis d;
  d.project_id = "p1";
  d.selected_paths_total = 3;
  d.sample_duplicate_normalized_keys = {"/a (3 paths)"};
  d.note_non_visible_local_paths = non_visible_local_paths_note(0);
  EXPECT_EQ(to_compact(d),
            R"j({"project_id":"p1","project_root_path":null,"selected_paths_total":3,"count_local_paths":0,)j"
            R"j("count_gmail":0,"count_gmail_thread":0,"count_cloud_file_paths":0,"count_web":0,)j"
            R"j("count_calibre":0,"count_epub":0,"local_under_project_root":0,"local_outside_project_root":0,)j"
            R"j("supported_files":0,"ui_supported_total":0,"engine_total":0,"cloud_file_items":0,)j"
            R"j("duplicate_local_after_normalize":0,"duplicate_local_groups_normalized":0,)j"
            R"j("duplicate_local_after_canonical":0,"duplicate_local_groups_canonical":0,)j"
            R"j("sample_duplicate_normalized_keys":["/a (3 paths)"],"sample_duplicate_canonical_keys":[],)j"
            R"j("note_non_visible_local_paths":"0 local selected path(s) are outside project_root_path; they )j"
            R"j(still contribute to totals if they exist on disk. URIs (email/knowledge/cloud files) contribute )j"
            R"j(without appearing under the Files column root."})j");
  d.project_root_path = "/root";
  EXPECT_NE(to_compact(d).find(R"("project_root_path":"/root")"), std::string::npos);
}

// The map holds how many paths share each key. `after` counts the surplus ones: "/a" with 3 gives
// 3 - 1 = 2, and "/b" with 1 gives none and forms no group.
TEST(SelectionDiagnosis, SummarizesDuplicates) {
  const auto three = summarize_duplicates(std::map<std::string, int>{{"/a", 3}, {"/b", 1}});
  EXPECT_EQ(three.after, 2u);
  EXPECT_EQ(three.groups, 1u);
  EXPECT_EQ(three.sample, std::vector<std::string>{"/a (3 paths)"});

  // Twelve keys with two paths each leave one surplus path per key, so both counts are 12. The
  // sample stops at 8 entries, but the cap must not reduce the counts.
  std::map<std::string, int> twelve;
  for (int i = 0; i < 12; ++i) twelve["/k" + std::to_string(i)] = 2;
  const auto many = summarize_duplicates(twelve);
  EXPECT_EQ(many.groups, 12u);
  EXPECT_EQ(many.after, 12u);
  EXPECT_EQ(many.sample.size(), 8u);
}

// Only the beginning is compared, to show that the number is filled in; the full wording is
// checked with the diagnosis above.
TEST(SelectionDiagnosis, NoteBeginsWithTheCount) {
  EXPECT_TRUE(non_visible_local_paths_note(17).starts_with("17 local selected path(s) are outside"));
}

}  // namespace
