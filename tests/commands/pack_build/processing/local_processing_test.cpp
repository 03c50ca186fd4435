#include "commands/pack_build/processing/local_processing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vl::commands::build {
namespace {

using model::ConversionErrorKind;

TEST(ProcessingPercent, QuotientFirstThenSpan) {
  struct Case { std::size_t done, total; std::uint64_t value; };
  for (const Case& c : {Case{0, 2, 10}, Case{1, 2, 45}, Case{2, 2, 80}, Case{1, 3, 33}, Case{2, 3, 56}, Case{3, 3, 80},
                        Case{0, 0, 10}}) {
    EXPECT_EQ(processing_percent(c.done, c.total), c.value) << c.done << "/" << c.total;
  }
}

// The files told of in a run of `total` files, each `step` after the one before.
std::vector<std::size_t> told_files(std::size_t total, std::chrono::microseconds step) {
  FileProgressPace pace;
  std::vector<std::size_t> told;
  FileProgressPace::Clock::time_point now{};
  for (std::size_t i = 0; i < total; ++i, now += step) {
    if (pace.due(i, total, now)) told.push_back(i);
  }
  return told;
}

TEST(FileProgressPace, FewFilesAreEachToldAndManyOnlyWhenTheyMoveThePercent) {
  // Fewer files than percent steps: every file moves the percent.
  const std::vector<std::size_t> few = told_files(9, std::chrono::microseconds(0));
  EXPECT_EQ(few.size(), 9u);

  // Thousands at once: the first, the last, and one for each percent between.
  const std::vector<std::size_t> many = told_files(5000, std::chrono::microseconds(0));
  ASSERT_FALSE(many.empty());
  EXPECT_EQ(many.front(), 0u);
  EXPECT_EQ(many.back(), 4999u);
  std::vector<std::uint64_t> percents;
  for (std::size_t i : many) percents.push_back(processing_percent(i, 5000));
  // Each told percent is new, except the last file's, which is always told.
  for (std::size_t k = 1; k + 1 < percents.size(); ++k) EXPECT_LT(percents[k - 1], percents[k]) << k;
  EXPECT_EQ(percents.size(), 71u);  // 10 to 79, and the last file
}

TEST(FileProgressPace, AFileIsToldWhenTheLastWasATenthOfASecondAgo) {
  // Slow enough that a tenth of a second passes every 40 files, fast enough that many files share
  // a percent: no two told files are more than the interval and one file apart.
  const auto step = std::chrono::microseconds(2500);
  const std::vector<std::size_t> told = told_files(200'000, step);
  for (std::size_t k = 1; k < told.size(); ++k) {
    EXPECT_LE((told[k] - told[k - 1]) * step, FileProgressPace::interval + step) << told[k];
  }
  EXPECT_GT(told.size(), 70u);
}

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
  EXPECT_EQ(reason, "Conversion failed: " + error.substr(0, 200));
  EXPECT_EQ(local_failure_reason("short"), "Conversion failed: short");
}

TEST(LocalFailure, PlaceholderNamesTheFileAndTheIssueVariant) {
  EXPECT_EQ(conversion_failed_placeholder("/d/report.pdf", ConversionErrorKind::unknown, "bad: x"),
            "# Conversion Failed\n\n- Original filename: report.pdf\n- Status: failed\n- Error code: Unknown\n"
            "- Reason: bad: x\n");
  EXPECT_NE(conversion_failed_placeholder("/d/", ConversionErrorKind::unsupported_file_type, "e")
                .find("- Original filename: unknown\n- Status: failed\n- Error code: UnsupportedFileType\n"),
            std::string::npos);
}

TEST(ConvertedText, FenceBeforeTheGeneratedHeaderGoes) {
  EXPECT_EQ(drop_fence_before_generated_header("---\n# Varnelith Generated Document\nx"),
            "# Varnelith Generated Document\nx");
  EXPECT_EQ(drop_fence_before_generated_header("---\ntitle: a\n---\n"), "---\ntitle: a\n---\n");
}

}  // namespace
}  // namespace vl::commands::build

namespace vl::commands::build {
namespace {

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
