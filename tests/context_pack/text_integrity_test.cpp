// The text-integrity guard: canonical normalisation, its checks and the warn-only switch.
#include "context_pack/text_integrity.hpp"

#include <gtest/gtest.h>

#include <random>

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

// Reading the lines straight from the text gives what the line-ending pass before them gave:
// carriage returns alone, in runs, before line feeds and at the end, beside broken sequences.
TEST(CanonicalNormalize, SameWithOrWithoutTheLineEndingPass) {
  const std::string_view pieces[] = {"a", " ", "\t", "\r", "\r\n", "\n", "\r\r\n", "\xC2\xA0", "\xC2", "\xE3\x80\x80"};
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t i = random() % 14; i > 0; --i) text += pieces[random() % std::size(pieces)];
    ASSERT_EQ(canonical_normalize(text), canonical_normalize(normalize_line_endings(text))) << "round " << round;
  }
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
  EXPECT_EQ(normalize_line_endings("\r\r\n\r"), "\r\n\r");
}

// The streaming comparison against the skeletons it stands for: pieces of ASCII, several-byte
// white space, other letters and broken sequences, the second text often the first with its white
// space changed.
TEST(SameContentSkeleton, AgreesWithComparingTheSkeletons) {
  const std::string_view pieces[] = {"a", "b", " ", "\t", "\r\n", "\n", "\xC2\xA0", "\xE3\x80\x80", "\xC2\xB7",
                                     "\xE2\x80", "\x80", "\xFF", "\xE2\x80\xA8", "\xF0\x9F\x99\x82", "\xC2"};
  std::mt19937 random(7);
  auto text_of = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += pieces[random() % std::size(pieces)];
    return t;
  };
  int equal = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string a = text_of(random() % 12);
    std::string b;
    if (round % 2 == 0) {
      b = text_of(random() % 12);
    } else {  // the same text with white space added and taken away
      for (const char c : a) {
        if (random() % 4 == 0) b += "\xC2\xA0";
        if (c != ' ' || random() % 2 == 0) b += c;
      }
    }
    const bool expected = content_skeleton(a) == content_skeleton(b);
    equal += expected ? 1 : 0;
    ASSERT_EQ(same_content_skeleton(a, b), expected) << "round " << round;
  }
  EXPECT_GT(equal, 500);  // both answers were asked for many times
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
