// UTF-8 decoding with replacement, Unicode white space, trimming and counts.
#include "utils/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace text = vl::text;

namespace {

TEST(Utf8, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string_view input;
    std::string_view output;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},                          // Latin-1 é
      {"\xE2\x82", "\xEF\xBF\xBD"},                            // truncated three-byte sequence
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong: two lone bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                // emoji
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(text::decode_utf8_lossy(c.input), c.output);
    EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.output);
  }
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trim(" \t\n\xC2\xA0x y\xE3\x80\x80\r\n"), "x y");
  EXPECT_EQ(text::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(text::trim_end("x\xA0"), "x\xA0");              // a lone invalid byte stays
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::trim_start("  a "), "a ");
}

TEST(WhiteSpace, CountsWordsAndScalarValues) {
  EXPECT_EQ(text::count_words(""), 0u);
  EXPECT_EQ(text::count_words("  one\ttwo\xE2\x80\x83three \n"), 3u);
  EXPECT_EQ(text::count_words("a\xC2\xA0" "b"), 2u);  // NBSP separates words
  EXPECT_EQ(text::count_scalar_values("e\xCC\x81\xF0\x9F\x98\x80"), 3u);
}

// Counted eight ASCII bytes at a time where it can: the same words and characters as one
// character at a time, for words across the eight-byte steps, every ASCII white space, letters
// of several bytes, broken sequences and white space of several bytes.
TEST(WhiteSpace, CountsTheSameAsOneCharacterAtATime) {
  const auto one_by_one = [](std::string_view s) {
    std::size_t words = 0;
    std::size_t scalars = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < s.size(); ++scalars) {
      const text::Decoded d = text::decode_at(s, pos);
      pos += d.length;
      const bool space = d.valid && text::is_white_space(d.value);
      if (!space && !in_word) ++words;
      in_word = !space;
    }
    return std::pair(words, scalars);
  };
  const std::string_view pieces[] = {"a", "word", "eight ch", " ", "\t", "\n", "\v", "\f", "\r", "\x08", "\x0E",
                                     "\x1F", "\x7F", "\xC3\xA9", "\xC2\xA0", "\xE3\x80\x80", "\xC2", "\xFF"};
  std::mt19937 random(3);
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    for (std::size_t i = random() % 24; i > 0; --i) s += pieces[random() % std::size(pieces)];
    ASSERT_EQ(std::pair(text::count_words(s), text::count_scalar_values(s)), one_by_one(s)) << "round " << round;
  }
}

// The one-step form agrees with decoding then asking, on every byte alone and in sequences.
TEST(WhiteSpace, OneStepAgreesWithDecodingThenAsking) {
  std::vector<std::string> inputs;
  for (int b = 0; b < 256; ++b) inputs.emplace_back(1, static_cast<char>(b));
  for (const char* s :
       {"\xC2\x85", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x8B", "\xE2\x80", "\xF0\x9F\x98\x80", "\xED\xA0\x80"}) {
    inputs.emplace_back(s);
  }
  for (const std::string& in : inputs) {
    SCOPED_TRACE(::testing::PrintToString(in));
    const text::Decoded d = text::decode_at(in, 0);
    const auto [white, length] = text::white_space_at(in, 0);
    EXPECT_EQ(white, d.valid && text::is_white_space(d.value));
    EXPECT_EQ(length, d.length);
  }
}

TEST(Text, ReplacesWithoutRescanning) {
  EXPECT_EQ(text::replace_all("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(text::replace_all("x|y|", "|", "\\|"), "x\\|y\\|");
}

// In place, the same text as replace_all with nothing in the pattern's place.
TEST(Text, ErasesInPlaceAsReplacingByNothingWould) {
  const std::string block = "---\nrole\n---\n\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "ab"},
      {"plain text", "ab"},
      {"ab", "ab"},
      {"abab", "ab"},
      {"aab", "ab"},
      {"aaa", "aa"},  // left to right, no overlap: one removed, one "a" kept
      {"xabyabz", "ab"},
      {block + "one" + block + block + "two" + block, block},
      {"-" + block.substr(0, 5) + block + block.substr(5), block},  // one whole copy amid a broken one
  };
  for (const auto& [in, pattern] : cases) {
    SCOPED_TRACE(in);
    std::string erased = in;
    text::erase_all(erased, pattern);
    EXPECT_EQ(erased, text::replace_all(in, pattern, ""));
  }
}

}  // namespace

namespace vl::utils {
namespace {

TEST(Utf8, FindsTheFirstBadSequence) {
  struct Case { std::string text; std::optional<std::size_t> offset; };
  const Case cases[] = {
      {"", std::nullopt},
      {"plain", std::nullopt},
      {"\xc3\xa9t\xc3\xa9 \xe2\x80\x83 \xf0\x9f\x98\x80", std::nullopt},
      {"a\xff", 1},
      {"ab\xc0\xaf", 2},              // overlong "/"
      {"\xe0\x80\xaf", 0},            // overlong in three bytes
      {"x\xed\xa0\x80", 1},           // a surrogate
      {"\xf4\x90\x80\x80", 0},        // above U+10FFFF
      {"ok\xe2\x82", 2},              // cut short
      {"\xc3\xa9\x80", 2},            // a lone continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto fault = find_utf8_fault(c.text);
    ASSERT_EQ(fault.has_value(), c.offset.has_value());
    if (fault) {
      EXPECT_EQ(fault->offset, *c.offset);
      EXPECT_EQ(fault->message, "invalid UTF-8 sequence at byte " + std::to_string(*c.offset));
    }
  }
}

TEST(Utf8, LossyTextReplacesEachBadSequence) {
  // A cut-short sequence is one maximal subpart, so it becomes one U+FFFD.
  EXPECT_EQ(text::decode_utf8_lossy("plain \xc3\xa9"), "plain \xc3\xa9");
  EXPECT_EQ(text::decode_utf8_lossy("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(text::decode_utf8_lossy("ok\xe2\x82"), "ok\xef\xbf\xbd");
  EXPECT_EQ(text::decode_utf8_lossy(""), "");
}

}  // namespace
}  // namespace vl::utils
