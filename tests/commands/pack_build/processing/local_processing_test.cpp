/*
 * Pins the small pure functions behind local conversion: progress numbers, the sorting of error
 * texts into categories, the placeholder for a failed file and the closing summary line. They take
 * plain values and return text or numbers, so no file is read. Much of the wording is compared in
 * full, so a change of wording has to be made here as well.
 */
#include "commands/pack_build/processing/local_processing.hpp"

#include <gtest/gtest.h>

namespace vl::commands::build {
namespace {

using model::ConversionErrorKind;

// The share done/total is scaled to a span of 70, cut to a whole number and added to 10. For 2 of
// 3, 46.67 becomes 46 and gives 56. An empty total gives 10 instead of dividing by zero.
TEST(ProcessingPercent, QuotientFirstThenSpan) {
  struct Case { std::size_t done, total; std::uint64_t value; };
  for (const Case& c : {Case{0, 2, 10}, Case{1, 2, 45}, Case{2, 2, 80}, Case{1, 3, 33}, Case{2, 3, 56}, Case{3, 3, 80},
                        Case{0, 0, 10}}) {
    EXPECT_EQ(processing_percent(c.done, c.total), c.value) << c.done << "/" << c.total;
  }
}

// Some texts match two tests on purpose: "Unsupported format; permission denied" counts as
// unsupported because that test comes first. Category and issue are decided separately, so "No
// extractable text" has the general category but a specific issue.
TEST(LocalFailure, CategoryAndIssueTakeTheFirstMatchingTest) {
  struct Case { const char* error; const char* category; ConversionErrorKind issue; bool dependency; };
  const Case cases[] = {
      {"No module named docx", "Converter dependency error", ConversionErrorKind::unknown, true},
      {"Unsupported format; permission denied", "Unsupported file type", ConversionErrorKind::unsupported_file_type,
       false},
      {"Empty file content: not found", "No extractable text found", ConversionErrorKind::empty_text_layer, false},
      {"Permission denied", "Permission denied", ConversionErrorKind::unknown, false},
      {"file does not exist", "File not found", ConversionErrorKind::unknown, false},
      {"No extractable text", "Conversion failed", ConversionErrorKind::empty_text_layer, false},
      {"boom", "Conversion failed", ConversionErrorKind::unknown, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_failure_category(c.error), c.category) << c.error;
    EXPECT_EQ(local_failure_issue(c.error), c.issue) << c.error;
    EXPECT_EQ(is_dependency_error(c.error), c.dependency) << c.error;
  }
}

TEST(LocalFailure, ReasonKeepsTheFirstHundredCharacters) {
  std::string error;
  for (int i = 0; i < 150; ++i) error += "\xC3\xA9";  // 300 bytes, 150 characters
  const std::string reason = local_failure_reason(error);
  // 100 characters of two bytes each are 200 bytes. The limit applies to the error text alone and
  // not to the category in front, and a character is never split.
  EXPECT_EQ(reason, "Conversion failed: " + error.substr(0, 200));
  EXPECT_EQ(local_failure_reason("short"), "Conversion failed: short");
}

TEST(LocalFailure, PlaceholderNamesTheFileAndTheIssueVariant) {
  EXPECT_EQ(conversion_failed_placeholder("/d/report.pdf", ConversionErrorKind::unknown, "bad: x"),
            "# Conversion Failed\n\n- Original filename: report.pdf\n- Status: failed\n- Error code: Unknown\n"
            "- Reason: bad: x\n");
  // A path that ends in a slash has no file name, so "unknown" takes its place.
  EXPECT_NE(conversion_failed_placeholder("/d/", ConversionErrorKind::unsupported_file_type, "e")
                .find("- Original filename: unknown\n- Status: failed\n- Error code: UnsupportedFileType\n"),
            std::string::npos);
}

TEST(ConvertedText, FenceBeforeTheGeneratedHeaderGoes) {
  EXPECT_EQ(drop_fence_before_generated_header("---\n# Varnelith Generated Document\nx"),
            "# Varnelith Generated Document\nx");
  // A fence that opens ordinary front matter stays, because the generated header does not follow
  // it directly.
  EXPECT_EQ(drop_fence_before_generated_header("---\ntitle: a\n---\n"), "---\ntitle: a\n---\n");
}

}  // namespace
}  // namespace vl::commands::build

namespace vl::commands::build {
namespace {

// The arguments are converted, failed, unchanged and not refreshed, the last two being optional.
// "file" is singular for a count of one, and with nothing converted the sentence depends on which
// other count is above zero.
TEST(ProcessingSummary, CountsAndWording) {
  EXPECT_EQ(processing_summary(1, 2), "Converted 1 file (2 failed)");
  EXPECT_EQ(processing_summary(3, 0), "Converted 3 files (0 failed)");
  EXPECT_EQ(processing_summary(0, 1), "No files produced output (1 failed)");
  EXPECT_EQ(processing_summary(2, 3, 0, 1), "Converted 2 files (3 failed; 1 not refreshed, the last build's document kept)");
  EXPECT_EQ(processing_summary(0, 0), "No supported files were found in the selection.");
  // Files found unchanged are files found.
  EXPECT_EQ(processing_summary(0, 0, 4990), "No files changed since the last build (4990 unchanged)");
  EXPECT_EQ(processing_summary(2, 0, 5), "Converted 2 files (0 failed), 5 unchanged");
}

}  // namespace
}  // namespace vl::commands::build
