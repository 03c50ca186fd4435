// The text-integrity guard: canonical normalisation, its checks and the warn-only switch.
#include "context_pack/text_integrity.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace vl::context_pack;

TEST(CanonicalNormalize, ChangesWhitespaceOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"\n", "\n"},
      {"a  \t\r\nb \r\n", "a\nb\n"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"a\n   \n \t \n\nb\n", "a\n\nb\n"},
      {"a\nb", "a\nb"},
      {"  indented\n\tkept", "  indented\n\tkept"},
      {"a\n\n\n", "a\n"},
      {"\n\n\nx", "\nx"},  // a run at the start leaves one empty line
      {"a\r", "a"},        // a lone carriage return is trailing white space
      {"x\xC2\xA0\n", "x\n"},  // U+00A0 is white space too
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonical_normalize(in), out) << in;
}

TEST(CheckCanonicalNormalization, AcceptsOnlyTheCanonicalForm) {
  const std::string before = "Title  \r\n\r\n\r\n  indented text\r\nlast line";
  EXPECT_TRUE(check_canonical_normalization(before, canonical_normalize(before)).ok());
  const char* const mismatch = "normalized output does not match canonical normalize(before)";
  EXPECT_EQ(check_canonical_normalization(before, "Title\n\nindented text\nlast line").error().text, mismatch);
  EXPECT_EQ(check_canonical_normalization(before, "Title\n\n  indented\nlast line").error().text, mismatch);
  // The whitespace rule comes first, so a dropped word is reported by it as well.
  EXPECT_EQ(check_canonical_normalization("one two\n", "one\n").error().text, mismatch);
}

TEST(ContentSkeleton, DropsAllWhitespace) {
  EXPECT_EQ(content_skeleton(" a\tb\r\n c\xE3\x80\x80" "d\xC2\xB7"), "abcd\xC2\xB7");
  EXPECT_EQ(normalize_line_endings("a\r\nb\rc\r\n"), "a\nb\rc\n");
}

TEST(WarnSkeletonValue, RecognisesTheSwitchWords) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"  TRUE  ", true}, {"1", true},          {"On", true},     {"yes", true},       {"\ttrue\n", true},
      {"2", false},       {"enabled", false},   {"", false},      {std::nullopt, false}, {"tr ue", false},
      {"\xFFtrue", false},
  };
  for (const auto& [value, on] : cases) {
    EXPECT_EQ(warn_skeleton_value_enabled(value), on) << (value ? *value : "<unset>");
  }
}

// Each case runs in a fresh process: the variable is read once per process.
TEST(WarnSkeletonEnabledDeathTest, ReadsTheVariableOnceAtFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VARNELITH_INTEGRITY_WARN_SKELETON", " TRUE ", 1);
        const bool first = warn_skeleton_enabled();
        setenv("VARNELITH_INTEGRITY_WARN_SKELETON", "0", 1);
        const auto warning = check_skeleton("a b", "ab c");
        std::exit(first && warn_skeleton_enabled() && warning &&
                          *warning == "[integrity] non-whitespace content skeleton changed (len 2 \xE2\x86\x92 3)"
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("VARNELITH_INTEGRITY_WARN_SKELETON", "enabled", 1);
        std::exit(!warn_skeleton_enabled() && !check_skeleton("a", "b") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
