// Export replies: a number and a boolean, never strings; the two paths.
#include "model/export_replies.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::model;

TEST(ExportReplies, WriteTheirTwoKeys) {
  EXPECT_EQ(vl::json::to_compact(LlmContextShape{3, true, "A-B-C"}),
            R"({"part_count":3,"uses_nav_layout":true,"folder_name":"A-B-C"})");
  EXPECT_EQ(vl::json::to_compact(LlmContextShape{}), R"({"part_count":0,"uses_nav_layout":false,"folder_name":""})");
  EXPECT_EQ(vl::json::to_compact(LlmContextExportResult{"/out/p", "/out/p/p_context_2024-03-05-v3.md"}),
            R"({"export_dir":"/out/p","primary_output_path":"/out/p/p_context_2024-03-05-v3.md"})");
}

}  // namespace
