// UTF-8 validity checks.
#include "utils/text.hpp"

#include <gtest/gtest.h>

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

TEST(Utf8, LossyTextReplacesEachBadByte) {
  EXPECT_EQ(lossy_utf8("plain \xc3\xa9"), "plain \xc3\xa9");
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(lossy_utf8("ok\xe2\x82"), "ok\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(lossy_utf8(""), "");
}

}  // namespace
}  // namespace vl::utils
