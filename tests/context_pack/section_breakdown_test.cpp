// Section breakdown by file: token estimates, rows read from text, grouping and file order.
#include "context_pack/section_breakdown.hpp"

#include <gtest/gtest.h>

#include <string>

#include "context_pack/pack_navigation.hpp"

namespace {

using namespace vl::context_pack;

// The UTF-8 bytes of U+2013, the dash the code under test puts between section numbers; a plain
// ASCII hyphen in its place would fail the comparisons below.
constexpr std::string_view dash = "\xE2\x80\x93";

// Both ends are written even when they are equal, so a file with one section at place 6 expects 6,
// the dash and 6 again.
std::string range(int first, int last) { return std::to_string(first) + std::string(dash) + std::to_string(last); }

TEST(TokenEstimate, QuarterOfTheNonWhiteCharactersRoundedUp) {
  // Five non-white characters give 5/4, rounded up to 2. Empty and all-white texts still give 1,
  // so the result has a floor of one token.
  const std::pair<std::string_view, std::int32_t> cases[] = {
      {"", 1}, {" \n\n  ", 1}, {"a", 1}, {"abcd", 1}, {"a b\nc d", 1}, {"abcde", 2}, {"abcdefgh", 2}, {"abcdefghi", 3},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(token_estimate(text), n) << text;
}

TEST(ParseContentSections, RowsInTextOrder) {
  // ctx_002 stands first on purpose: rows sorted by id instead of by place in the text would fail
  // here.
  const std::string text = section_declaration("ctx_002", "B") + "bbbbbbbbbb" + section_declaration("ctx_001", "A") + "aa";
  const auto rows = parse_content_sections(text, std::nullopt);
  EXPECT_EQ(rows, (std::vector<SectionRow>{{"ctx_002", 1, 3}, {"ctx_001", 1, 1}}));  // "#B"+10 = 12 chars; "#A"+2

  ContextPackNavigationV1 nav;
  nav.entries = {{"ctx_001", "file-a", "A", "pdf", "s", "m"}, {"ctx_001", "file-dup", "A", "pdf", "s", "m"}};
  const auto named = parse_content_sections(text, nav);
  // The navigation has no entry for ctx_002, so its row keeps the id read from the text.
  EXPECT_EQ(named[0].file_id, "ctx_002");
  EXPECT_EQ(named[1].file_id, "file-a");  // the first entry of an id
}

TEST(ParseContentSections, SkipsFailedConversionsOnly) {
  // ctx_002 has extra blank lines before its failure heading and is still dropped. ctx_003 stays
  // because its body opens with another heading; the failure words further down do not count.
  const std::string text = section_declaration("ctx_001", "X") + "body" + "\n\n[id: ctx_002]\n\n  \n\n# Conversion Failed\n" +
                           "\n\n[id: ctx_003]\n\n# Other\n\n# Conversion Failed later";
  const auto rows = parse_content_sections(text, std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].file_id, "ctx_001");
  EXPECT_EQ(rows[1].file_id, "ctx_003");
  EXPECT_TRUE(parse_content_sections("\n\n[id: ctx_001]\n\n# Conversion Failed\n\nwhy", std::nullopt).empty());
}

TEST(ParseContentSections, BodyStartsAfterTheContentHeading) {
  const std::string before = section_declaration("ctx_001", "Ignored") + "text\n";
  // Combined text holding "## Content" and a blank line inside a document: everything before is ignored.
  const std::string combined = before + "## Content\n\n" + "[id: ctx_002]\n\n# Kept\n\nbody";
  // The blank line after the Content heading also serves as the one a declaration needs before it,
  // so ctx_002 is found although nothing else parts the two.
  const auto rows = parse_content_sections(combined, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].file_id, "ctx_002");
  // A bundle: the end of the front matter, then the Content heading.
  const std::string bundle = "---\nx: 1\n---\n\n## Content\n\n" + section_declaration("ctx_005", "Doc") + "t";
  EXPECT_EQ(parse_content_sections(bundle, std::nullopt).at(0).file_id, "ctx_005");
}

TEST(ParseContentSections, InvalidDeclarationsStillEndTheSectionBefore) {
  // A declaration right after text opens no section; "\n\n[id: ctx_" ends one even when invalid.
  const std::string text = section_declaration("ctx_001", "A") + "abcd\n[id: ctx_002]\n\nmore" +
                           "\n\n[id: ctx_x]\n\nnot counted at all, however long this text is";
  // The ctx_002 line follows a single line feed, so it counts as text of ctx_001. The text after
  // the invalid ctx_x goes to no row; otherwise the estimate would exceed 22/4 rounded up, which
  // is 6.
  const auto rows = parse_content_sections(text, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  // "#A" "abcd" "[id:" "ctx_002]" "more": 2 + 4 + 4 + 8 + 4 = 22 characters.
  EXPECT_EQ(rows[0].token_estimate, 6);
}

TEST(GroupSectionsByFile, EmptyRows) {
  EXPECT_EQ(group_sections_by_file({}, std::nullopt), SectionBreakdown{});
}

TEST(GroupSectionsByFile, PreferredOrderThenByteOrder) {
  const std::vector<SectionRow> rows = {{"b", 1, 10}, {"a", 2, 5}, {"b", 3, 1}, {"a", 1, 7}, {"b", 2, 2},
                                        {"ctx_010", 1, 1}, {"ctx_002", 1, 1}};
  // A preferred name without rows yields no entry, and the repeated "a" is listed once. Files not
  // named here follow in byte order.
  const auto out = group_sections_by_file(rows, std::vector<std::string>{"a", "missing", "a"});
  EXPECT_EQ(out.total_tokens, 27);
  EXPECT_EQ(out.total_sections, 7);
  // Section ranges are counted over the output order, not the input order: "a" has two rows and
  // takes 1 to 2, so "b" with three takes 3 to 5. Tokens add up per file: 5 + 7 = 12 for "a", 10 +
  // 1 + 2 = 13 for "b".
  EXPECT_EQ(out.files, (std::vector<FileBreakdown>{{"a", 2, 12, range(1, 2)},
                                                  {"b", 3, 13, range(3, 5)},
                                                  {"ctx_002", 1, 1, range(6, 6)},
                                                  {"ctx_010", 1, 1, range(7, 7)}}));
  const auto second_first = group_sections_by_file({{"x", 1, 1}, {"x", 2, 1}, {"x", 3, 1}, {"y", 1, 1}, {"y", 2, 1}},
                                                   std::vector<std::string>{"y"});
  EXPECT_EQ(second_first.files[0].pack_sections, range(1, 2));
  EXPECT_EQ(second_first.files[1].pack_sections, range(3, 5));
}

TEST(GroupSectionsByFile, FileTokenSumDoesNotWrap) {
  // The sum of 4,000,000,000 exceeds the signed 32-bit maximum. The total must hold it in full,
  // while the file's own estimate stops at 2,147,483,647 instead of turning negative.
  const auto out = group_sections_by_file({{"f", 1, 2'000'000'000}, {"f", 2, 2'000'000'000}}, std::nullopt);
  EXPECT_EQ(out.total_tokens, 4'000'000'000);
  EXPECT_EQ(out.files[0].token_estimate, 2'147'483'647);
}

}  // namespace
