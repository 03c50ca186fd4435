// Text operations of the e-mail renderer.
#include "varnelith_core/email/text_assembly.hpp"

#include <gtest/gtest.h>

#include "varnelith_core/html/html.hpp"

namespace core = vl::core;

namespace {

TEST(NodeText, JoinsTheRenderersBlocksByLineFeeds) {
  const auto document = core::HtmlDocument::parse("<ul><li><p>One</p><p>Two</p></li></ul>");
  std::vector<std::vector<std::string>> answers = {{}, {"only  "}, {"- a ", " b"}};
  for (const auto& blocks : answers) {
    const core::EmailHtmlRenderer renderer = [&](const GumboNode& node) {
      EXPECT_EQ(&node, &document.document());
      return blocks;
    };
    const std::string expected = blocks.empty() ? "" : blocks.size() == 1 ? blocks[0] : blocks[0] + "\n" + blocks[1];
    EXPECT_EQ(core::render_node_text(document.document(), renderer), expected);
  }
}

TEST(JoinBlocks, CutsTrailingSpaceAndDropsBlankBlocks) {
  EXPECT_EQ(core::join_blocks({"first  ", "   ", "word"}), "first\n\nword");
  EXPECT_EQ(core::join_blocks({"  indented\t\n", "x"}), "  indented\n\nx");
  EXPECT_EQ(core::join_blocks({}), "");
  EXPECT_EQ(core::join_blocks({" ", "\n\xE3\x80\x80"}), "");
}

TEST(LimitBlankLines, KeepsAtMostTwoEmptyLines) {
  struct Case {
    std::string_view text;
    std::string_view tidy;
  };
  const Case cases[] = {
      {"a\n\n\n\n\nb", "a\n\n\nb"},
      {"a\n\n\nb", "a\n\n\nb"},
      {"a\n\nb", "a\n\nb"},
      {"a  \n \t\n  b \n", "a\n\n  b"},
      {"one\r\ntwo", "one\ntwo"},
      {" \n\t \n", ""},
      {"\n\n  lead\n\n\n\n\ntrail\n\n\n", "lead\n\n\ntrail"},
      {"x\xC2\xA0\n", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(core::limit_blank_lines(c.text), c.tidy);
  }
}

}  // namespace
