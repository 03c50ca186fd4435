// Contribution resolution (explicit ids and overlap), its report, and the provenance command.
#include "commands/contribution/resolve.hpp"

#include <gtest/gtest.h>

#include "commands/contribution/contribution_commands.hpp"
#include "commands/export_fixture.hpp"

namespace vl::commands::contribution {
namespace {

namespace fs = std::filesystem;

// Builds the JSON of one section. The arguments are inserted without escaping, so they must not
// hold quotes or backslashes. The estimate is written last and without spaces, a form that
// ManifestErrors searches for.
std::string section(const std::string& id, const std::string& file, const std::string& author, int estimate,
                    int index = 0) {
  return R"({"author_id":")" + author + R"(","file_id":")" + file + R"(","hash":"h","section_id":")" + id +
         R"(","section_index":)" + std::to_string(index) + R"(,"token_estimate":)" + std::to_string(estimate) + "}";
}

class Contribution : public testing::Test {
 protected:
  // The author list is the same whatever the sections say, so tests can name authors such as
  // "alice" who are not in it; the shares go by the author id of the section.
  void manifest(const std::vector<std::string>& sections) {
    std::string list;
    for (const auto& s : sections) list += (list.empty() ? "" : ",") + s;
    test::write_file(dir_.path() / "contribution-manifest.json",
                     R"({"authors":[{"author_id":"a","name":"Unknown","files":[]}],"sections":[)" + list + "]}");
  }
  void marked(const std::string& text) { test::write_file(dir_.path() / "combined" / "marked.md", text); }
  // On failure this records the error and returns an empty report, so the caller's checks go on
  // without reading a value that is not there.
  ContributionReport resolve(const std::string& response) {
    auto r = resolve_contribution(response, dir_.path());
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? *r : ContributionReport{};
  }
  test::TempDir dir_;
};

TEST(NormalizeForMatching, ComposesLowersAndFoldsWhiteSpace) {
  // No-break spaces, tabs and line ends each fold into one space, and the ends are trimmed. The
  // literal is split before B because B is a hex digit and would otherwise join the escape \xA0.
  EXPECT_EQ(normalize_for_matching("  A\xC2\xA0\xC2\xA0" "B\t\nC  "), U"a b c");
  EXPECT_EQ(normalize_for_matching("e\xCC\x81"), U"\u00E9");          // NFC: one character
  EXPECT_EQ(normalize_for_matching("\xC4\xB0"), U"i\u0307");          // full lowercase of İ: two characters
  EXPECT_EQ(normalize_for_matching("\xCE\xA3\xCE\xA3"), U"\u03C3\u03C3");  // character by character, no final-sigma rule
  EXPECT_EQ(normalize_for_matching(""), U"");
}

TEST_F(Contribution, ExplicitSectionIdsCountTheirEstimates) {
  manifest({section("sec-1", "f1", "alice", 120), section("sec-2", "f2", "alice", 80), section("sec-3", "f3", "bob", 50)});
  // The opening text has 22 characters, so the filler brings the response to 400, which is 100
  // tokens at four characters each. An id counts wherever its characters occur, so sec-2 is found
  // inside "xsec-2x"; sec-3 does not occur, and bob is left out.
  const std::string response = "see sec-1 and xsec-2x " + std::string(400 - 22, 'r');
  const ContributionReport r = resolve(response);
  EXPECT_EQ(r.attribution_method, "explicit_section_id");
  EXPECT_EQ(r.total_tokens, 100u);
  // Alice gets 120 + 80 = 200 tokens. That is more than the 100 of the response, and her
  // percentage stops at 100.
  EXPECT_EQ(r.contributors, (std::vector<ContributorShare>{{"alice", 200, 100}}));
}

TEST_F(Contribution, ARepeatedSectionIdCountsWithItsLastAuthorAndEstimate) {
  // The later entry replaces the earlier one: the estimates are not added up to 12, and "early" is
  // not listed at all.
  manifest({section("dup", "f1", "early", 5), section("dup", "f2", "late", 7)});
  EXPECT_EQ(resolve("dup").contributors, (std::vector<ContributorShare>{{"late", 7, 100}}));
}

TEST_F(Contribution, CombinedThatCannotBeListedFailsEvenWhenIdsAreNamed) {
  manifest({section("sec-1", "f1", "alice", 3)});
  // The id alone would settle the attribution, but the combined folder is still listed, so a plain
  // file under that name fails the call.
  test::write_file(dir_.path() / "combined", "a file, not a folder");
  auto r = resolve_contribution("sec-1", dir_.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("Read combined dir: ", 0), 0u) << r.error().text;
}

TEST_F(Contribution, NegativeEstimateStillListsItsAuthor) {
  manifest({section("s-neg", "f1", "carol", -5), section("s-pos", "f2", "dave", 2)});
  // The response has 20 characters, or 5 tokens. Carol's -5 is raised to 0 and does not lower the
  // others, and dave's 2 of 5 tokens make 40 percent.
  const ContributionReport r = resolve("s-neg s-pos 12345678");
  EXPECT_EQ(r.contributors, (std::vector<ContributorShare>{{"carol", 0, 0}, {"dave", 2, 40}}));
}

TEST_F(Contribution, TokenCountOfTheResponse) {
  manifest({});
  // Tokens are characters divided by four, rounded down, with a minimum of one: 0 and 7 characters
  // give 1, and 8 give 2.
  EXPECT_EQ(resolve("").total_tokens, 1u);
  EXPECT_EQ(resolve("abcdefg").total_tokens, 1u);
  EXPECT_EQ(resolve("abcdefgh").total_tokens, 2u);
  // The count is taken after normalising; the raw text has 18 characters and would give 4.
  EXPECT_EQ(resolve("  AB  CD  EF  GH  ").total_tokens, 2u);  // "ab cd ef gh": 11 characters
  const ContributionReport empty = resolve("");
  EXPECT_EQ(empty.attribution_method, "overlap");
  EXPECT_TRUE(empty.contributors.empty());
}

TEST_F(Contribution, OverlapSharesAndTheRemainder) {
  manifest({section("s1", "f1", "a", 1), section("s2", "f2", "b", 1), section("s3", "f3", "c", 1)});
  // A section's text runs from the line after its marker to the next marker. The marker may follow
  // other text on its line, and the id may follow other fields.
  marked("QUILLARANE_SECTION: section_id=s1\nx\nQUILLARANE_SECTION: kind=any section_id=s2 more\ny\r\n"
         "prefix QUILLARANE_SECTION: section_id=s3\nz\n");
  // The response has 40 characters, so 10 tokens. The three sections cover one character each,
  // which gives 3 tokens apiece; the token left over goes to the first, so the shares still add up
  // to 10.
  const ContributionReport r = resolve("xyz" + std::string(37, 'q'));
  EXPECT_EQ(r.attribution_method, "overlap");
  EXPECT_EQ(r.total_tokens, 10u);
  EXPECT_EQ(r.contributors, (std::vector<ContributorShare>{{"a", 4, 40}, {"b", 3, 30}, {"c", 3, 30}}));
}

TEST_F(Contribution, TextCoveredTwiceCountsForTheFirstSectionInOrder) {
  // Ordered by file id, then index: f1 before f2 although the manifest lists f2 first.
  manifest({section("later", "f2", "second", 1), section("first", "f1", "first", 1)});
  // Both texts normalise to "alpha beta", so they compete for the same ten characters, and f1
  // claims them first although its text stands second here too.
  marked("QUILLARANE_SECTION: section_id=later\nAlpha Beta\nQUILLARANE_SECTION: section_id=first\nalpha beta\n");
  const ContributionReport r = resolve("ALPHA   BETA gamma");  // 16 characters normalised: 4 tokens
  // The whole total of 4 goes to the covered text although "gamma" matches nothing. The second
  // author stays in the list with zero.
  EXPECT_EQ(r.contributors, (std::vector<ContributorShare>{{"first", 4, 100}, {"second", 0, 0}}));
}

TEST_F(Contribution, NoMarkedTextsAndNoIdsGiveNoContributors) {
  manifest({section("s1", "f1", "a", 3)});
  // The response does occur in this document, but without a marker line the text belongs to no
  // section.
  marked("# Just a document\n\nwith text\n");
  const ContributionReport r = resolve("with text");
  EXPECT_EQ(r.attribution_method, "overlap");
  EXPECT_TRUE(r.contributors.empty());
}

TEST_F(Contribution, ManifestErrors) {
  // Nothing has been written yet, so the manifest does not exist.
  auto missing = resolve_contribution("x", dir_.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text.rfind("Failed to read contribution-manifest.json: ", 0), 0u);
  // Only inside `combined`: not found either.
  test::write_file(dir_.path() / "combined" / "contribution-manifest.json", R"({"authors":[],"sections":[]})");
  EXPECT_FALSE(resolve_contribution("x", dir_.path()).ok());
  // Bytes that are not UTF-8 make the file unreadable as text, not an invalid manifest.
  test::write_file(dir_.path() / "contribution-manifest.json",
                   "{\"authors\":[{\"author_id\":\"a\xFF\",\"name\":\"n\",\"files\":[]}],\"sections\":[]}");
  // Offsets count from zero: the author's "a" is byte 26 and the bad byte follows it.
  EXPECT_EQ(resolve_contribution("x", dir_.path()).error().text,
            "Failed to read contribution-manifest.json: invalid UTF-8 sequence at byte 27");

  struct Bad { std::string name; std::string text; };
  // A repeated key is refused and does not take the last value, unlike a repeated section id. The
  // estimate 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
  const std::vector<Bad> bad = {
      {"duplicate key", R"({"authors":[],"sections":[],"authors":[]})"},
      {"no sections", R"({"authors":[]})"},
      {"estimate beyond 32 bits", R"({"authors":[],"sections":[)" + section("s", "f", "a", 0).replace(
                                      section("s", "f", "a", 0).find("\"token_estimate\":0"), 18,
                                      "\"token_estimate\":4294967296") + "]}"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    test::write_file(dir_.path() / "contribution-manifest.json", b.text);
    auto r = resolve_contribution("x", dir_.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text.rfind("Invalid contribution-manifest.json: ", 0), 0u) << r.error().text;
  }
  // No `files` key is fine.
  manifest({});
  EXPECT_TRUE(resolve_contribution("x", dir_.path()).ok());
}

TEST_F(Contribution, ReportIsIndentedAndWrittenOnRequest) {
  manifest({section("sec-1", "f1", "alice", 3)});
  auto text = generate_contribution_report("sec-1 here", dir_.path(), std::nullopt);
  ASSERT_TRUE(text.ok());
  // The exact text fixes the key order, the two-space indent and the whole-number percentage.
  // "sec-1 here" has 10 characters, hence 2 tokens, against an estimate of 3.
  EXPECT_EQ(*text,
            "{\n  \"total_tokens\": 2,\n  \"contributors\": [\n    {\n      \"author_id\": \"alice\",\n"
            "      \"tokens_attributed\": 3,\n      \"percentage\": 100\n    }\n  ],\n"
            "  \"attribution_method\": \"explicit_section_id\"\n}");
  const fs::path out = dir_.path() / "report.json";
  // The old content is longer than the report, so writing without truncating would leave its tail
  // behind.
  test::write_file(out, "old content that is longer than the report would ever be ..........................."
                        "...............................................................................");
  ASSERT_TRUE(generate_contribution_report("sec-1 here", dir_.path(), out).ok());
  EXPECT_EQ(test::read_file(out), *text);
  // The missing parent folders are not created, so the write fails.
  auto unwritable = generate_contribution_report("x", dir_.path(), dir_.path() / "no" / "such" / "r.json");
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().text.rfind("Write report: ", 0), 0u);
  // An empty list is written on one line even in the indented form.
  auto none = generate_contribution_report("nothing", dir_.path(), std::nullopt);
  EXPECT_NE(none->find("\"contributors\": []"), std::string::npos);
}

class ProvenanceCommand : public test::ExportFixture {};

TEST_F(ProvenanceCommand, UnknownSectionIsNotFound) {
  EXPECT_EQ(query_provenance_command(ctx_, "s-missing").error().text, "Section not found: s-missing");
  // The command passes the error of the resolver on with its text unchanged.
  const Reply r = resolve_contribution_command(ctx_, "x", (root_.path() / "none").string());
  EXPECT_EQ(r.error().text.rfind("Failed to read contribution-manifest.json: ", 0), 0u);
}

}  // namespace
}  // namespace vl::commands::contribution
