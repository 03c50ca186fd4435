// Bundle body layout: the fixed headings, the overview and traversal texts, AI summary blocks.
#include "context_pack/bundle_layout.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::context_pack;

// The front text is glued straight onto the first heading, so it must bring its own line end. An
// empty text still leaves its heading and blank line in place.
TEST(AssembleBundleBody, FixedHeadingsBetweenTheTexts) {
  EXPECT_EQ(assemble_bundle_body("F", "", "", ""),
            "F## Content\n\n## Machine-Oriented Appendix\n\n## For Human Readers\n\n");
  // The last text gets a line feed when it lacks one: "h" becomes "h\n", while "h\n\n" below keeps
  // both of its own.
  EXPECT_EQ(assemble_bundle_body("F", "body\n", "appendix\n", "h"),
            "F## Content\n\nbody\n## Machine-Oriented Appendix\n\nappendix\n## For Human Readers\n\nh\n");
  EXPECT_EQ(assemble_bundle_body("", "", "", "h\n\n"),
            "## Content\n\n## Machine-Oriented Appendix\n\n## For Human Readers\n\nh\n\n");
  // Nothing repairs a content without its final line feed.
  EXPECT_NE(assemble_bundle_body("", "text", "", "").find("text## Machine-Oriented Appendix"), std::string::npos);
}

TEST(OverviewText, IsTheFixedTwelveLines) {
  const std::string text = overview_text();
  // This counts bytes: the curly apostrophe and the bullet take three each in UTF-8, so a change
  // of encoding shows up here too.
  EXPECT_EQ(text.size(), 560u);
  EXPECT_TRUE(text.starts_with("# Context File Overview\n\nThis file contains"));
  EXPECT_TRUE(text.ends_with("interpretation by language models."));
  EXPECT_NE(text.find("project\xE2\x80\x99s knowledge"), std::string::npos);
  EXPECT_NE(text.find("\n\xE2\x80\xA2 Providing it directly"), std::string::npos);
  // Eleven line feeds make twelve lines because the last line has none; the assembly adds it, as
  // the next check shows.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
  EXPECT_TRUE(assemble_bundle_body("", "", "", text).ends_with("language models.\n"));
}

TEST(DefaultTraversal, FourLines) {
  const auto t = default_traversal();
  ASSERT_EQ(t.size(), 4u);
  const std::size_t lengths[] = {48, 73, 82, 50};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(t[k].size(), lengths[k]) << t[k];
  EXPECT_EQ(t[1], "Open the Content section only for chosen ctx_NNN ids; do not linear-scan.");
}

// The result is trimmed, and a block holding only white space counts as no summary. The marker
// needs the "---" rule before it, so a bare "**AI Summary**" line in a body is not taken.
TEST(ExtractAiSummary, TakesTheLastBlock) {
  EXPECT_EQ(extract_ai_summary("# Doc\n\nbody\n\n---\n\n**AI Summary**\n\nfirst\n\n---\n\n**AI Summary**\n\n  second  \n"),
            "second");
  EXPECT_EQ(extract_ai_summary("# Doc\n\nno summary"), std::nullopt);
  EXPECT_EQ(extract_ai_summary("x\n\n---\n\n**AI Summary**\n\n  \n\n"), std::nullopt);
  EXPECT_EQ(extract_ai_summary("x\n**AI Summary**\n\ntext"), std::nullopt);
}

}  // namespace
