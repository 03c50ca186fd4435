// Navigation entry summaries: the lead line, inline Markdown removal and the 200-byte cut.
#include "context_pack/entry_summary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "context_pack/text.hpp"

namespace {

using vl::context_pack::build_entry_summary;
using vl::context_pack::is_valid_utf8;
using vl::context_pack::strip_inline_markdown;
using vl::context_pack::summary_lead_text;

// The separator is four bytes, not three: the middle dot U+00B7 takes two in UTF-8, and the size
// sums below depend on that.
constexpr std::string_view dot = " \xC2\xB7 ";

TEST(SummaryLead, PicksTheFirstProseLine) {
  struct Case {
    std::string_view body, lead;
  };
  // An unclosed fence hides the rest of the body, and with no line left the lead falls back to
  // type, dot and name. Length matters too: "tenletters" (10 bytes) is passed over and "twelve
  // bytes" (12) is taken, while "short one." gets in at 10 bytes because it ends like a sentence.
  const Case cases[] = {
      {"---\ntitle: Report\ndate: 2024-01-02\n---\n# Overview\nThe quarter went well.\n", "The quarter went well."},
      {"```\nThis looks like prose. It is code.\n```\nAfter the fence comes text.", "After the fence comes text."},
      {"```\nan unclosed fence hides. everything.\n", "pdf \xC2\xB7 Name"},
      {"# Summary\n## Why did it fail?\nbody", "Why did it fail?"},
      {"short line\nshort one.", "short one."},
      {"tenletters\ntwelve bytes", "twelve bytes"},
      {"A **bold** word and [a link](http://x.test/y) here.", "A bold word and a link here."},
      {"# Only\n\n## Headings\n\n", "pdf \xC2\xB7 Name"},
      {"", "pdf \xC2\xB7 Name"},
      {"Note: short value\nThe real text starts here.", "The real text starts here."},
      {"1key: value looks like prose", "1key: value looks like prose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(summary_lead_text(c.body, "pdf", "Name"), c.lead);
  }
}

// The boundary is on the value after "Abstract: ", 200 bytes against 199. The 210-byte line comes
// back whole, because the 200-byte cut belongs to build_entry_summary.
TEST(SummaryLead, KeyValueLineWithLongValueIsNotSkipped) {
  const std::string line = "Abstract: " + std::string(200, 'w');
  EXPECT_EQ(summary_lead_text(line, "pdf", "N"), line);
  const std::string short_line = "Abstract: " + std::string(199, 'w');
  EXPECT_EQ(summary_lead_text(short_line, "pdf", "N"), "pdf \xC2\xB7 N");
}

TEST(StripInlineMarkdown, RemovesMarksAndTheFirstLink) {
  // Only the first link is unwrapped, and "]" must touch "(". Backticks go when a pair wraps the
  // whole text, so a lone one or an inner pair stays. The literal before "c" is split because the
  // hex escape would otherwise take in the c as another digit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  `code span`  ", "code span"},
      {"`", "`"},
      {"### # Title", "Title"},
      {"**a** *b*", "a b"},
      {"![alt](img.png) and [x](y)", "!alt and [x](y)"},
      {"[not a link] (gap)", "[not a link] (gap)"},
      {"[open", "[open"},
      {"snake_case `inner` <b>html</b>", "snake_case `inner` <b>html</b>"},
      {"a \t  b\xE3\x80\x80" "c", "a b c"},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_inline_markdown(in), out) << in;
}

TEST(EntrySummary, ShortLeadAndSuffix) {
  // The 22 counts characters that are not white space over the whole body: 2 in "# T" and 20 in
  // the prose line. The blank line is left out of the 2 lines.
  EXPECT_EQ(build_entry_summary("# T\n\nHello world, this is it.\n", "markdown", "T", "notes.md"),
            "Hello world, this is it." + std::string(dot) + "markdown" + std::string(dot) + "notes.md" +
                std::string(dot) + "~22 chars" + std::string(dot) + "2 lines");
  EXPECT_EQ(build_entry_summary("", "web", "Page", "site"),
            "web" + std::string(dot) + "Page" + std::string(dot) + "web" + std::string(dot) + "site" +
                std::string(dot) + "~0 chars" + std::string(dot) + "0 lines");
}

TEST(EntrySummary, LongLeadIsCutToFitExactly) {
  const std::string lead(300, 'a');
  // Suffix: " · pdf · " + source + " · ~300 chars · 1 lines"; make it 60 bytes.
  const std::string fixed = std::string(dot) + "pdf" + std::string(dot) + std::string(dot) + "~300 chars" +
                            std::string(dot) + "1 lines";
  // fixed is 36 bytes, so source gets 24 and the suffix is 60. That leaves 140 for the lead: 137
  // letters plus "...".
  const std::string source(60 - fixed.size(), 's');
  const std::string summary = build_entry_summary(lead, "pdf", "N", source);
  EXPECT_EQ(summary.size(), 200u);
  EXPECT_EQ(summary.substr(0, 140), std::string(137, 'a') + "...");
}

TEST(EntrySummary, CutNeverSplitsACharacter) {
  // 150 two-byte characters: the cut at 137 bytes backs up to 136.
  std::string lead;
  for (int k = 0; k < 150; ++k) lead += "\xC3\xA9";
  const std::string fixed = std::string(dot) + "pdf" + std::string(dot) + std::string(dot) + "~150 chars" +
                            std::string(dot) + "1 lines";
  const std::string source(60 - fixed.size(), 's');
  const std::string summary = build_entry_summary(lead, "pdf", "N", source);
  // 136 bytes of whole characters, 3 dots and the 60-byte suffix.
  EXPECT_EQ(summary.size(), 199u);
  EXPECT_TRUE(is_valid_utf8(summary));
  EXPECT_EQ(summary.substr(136, 3), "...");
}

TEST(EntrySummary, LongSourceDropsTheLead) {
  // With 165 bytes of source the suffix, its leading separator included, is exactly 200 bytes and
  // leaves no room for a lead. That separator goes too, giving 196.
  const std::string source(165, 'x');
  const std::string summary = build_entry_summary("A line that reads like prose.", "pdf", "N", source);
  EXPECT_EQ(summary, "pdf" + std::string(dot) + source + std::string(dot) + "~24 chars" + std::string(dot) + "1 lines");

  std::string long_source;
  for (int k = 0; k < 120; ++k) long_source += "\xE2\x82\xAC";  // 360 bytes of U+20AC
  const std::string cut = build_entry_summary("Some prose text here.", "pdf", "N", long_source);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("..."));
  EXPECT_TRUE(is_valid_utf8(cut));
  // After the 7 bytes of "pdf · " there are 190 left, room for 63 three-byte characters (189), so
  // the total is 199.
  EXPECT_EQ(cut.size(), 3 + 4 + 3 * 63 + 3u);  // "pdf · " then whole characters up to 197 bytes
}

}  // namespace
