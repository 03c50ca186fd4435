/*
 * Checks the post-processing switch and the normaliser it controls, which returns its input
 * untouched when switched off or when nothing would be left.
 */
#include "commands/pack_build/processing/text_normalisation.hpp"

#include <gtest/gtest.h>

namespace vl::commands::build {
namespace {

TEST(PostprocessSwitch, Values) {
  EXPECT_TRUE(postprocess_value_enabled(std::nullopt));
  for (const char* on : {"1", " TRUE ", "Enabled", "on", "yes"}) EXPECT_TRUE(postprocess_value_enabled(on)) << on;
  for (const char* off : {"0", "false", "off", "", "2"}) EXPECT_FALSE(postprocess_value_enabled(off)) << off;
}

TEST(NormalizeWithIntegrity, NormalisesOrKeepsTheInputWithOneLine) {
  // The trailing blanks and the carriage return go, and three empty lines shrink to one.
  EXPECT_EQ(normalize_with_integrity("x", "a  \r\n\n\n\nb\n", true), "a\n\nb\n");
  EXPECT_EQ(normalize_with_integrity("x", "a  \r\n", false), "a  \r\n");

  testing::internal::CaptureStderr();
  // The warning quotes the label with its backslash doubled.
  EXPECT_EQ(normalize_with_integrity("C:\\a.md", " \n\n  \n", true), " \n\n  \n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARN] [postprocess] Normalized markdown for \"C:\\\\a.md\" was empty, keeping original output\n");
}

}  // namespace
}  // namespace vl::commands::build
