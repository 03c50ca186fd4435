// Trimming by the Unicode White_Space property.
#include "model/white_space.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(WhiteSpace, TrimsWhiteSpaceCodePointsAtBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xC2\xA0x\xC2\x85", "x"},                       // U+00A0, U+0085
      {"\xE3\x80\x80 a b \xE2\x80\xAF", "a b"},         // U+3000, U+202F; inner blank kept
      {"\xE1\x9A\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x81\x9F", "x"},  // U+1680, U+200A, U+2028, U+205F
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},         // U+200B is not White_Space
      {"\xC2", "\xC2"},                                 // a cut sequence is not trimmed
      {"x\xA0", "x\xA0"},                               // nor a stray continuation byte
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(vl::model::trim_white_space(text), trimmed) << text;
  }
  EXPECT_TRUE(vl::model::is_blank(" \xE2\x80\x80 "));
  EXPECT_FALSE(vl::model::is_blank(" . "));
}

}  // namespace
