/*
 * Checks how a Markdown document is recognised as generated and taken apart again for a combined
 * file. Documents are built as strings, partly with the same front matter and header builders the
 * pack build uses, and the stripping functions are first tried one at a time. The last test then
 * chains them in a fixed order and compares the result, byte for byte, with what
 * combined_section_body gives in one call. Scratch files serve only the check that takes a path;
 * everything else works on text in memory.
 */
#include "commands/pack_build/combining/read_back.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "commands/pack_build/combining/front_matter.hpp"
#include "context_pack/scan_local_path.hpp"
#include "commands/pack_fixture.hpp"

namespace vl::commands::build {
namespace {

using vl::test::Scratch;

// The extension is a condition of its own and is matched without regard to case: the same text
// counts in a.md and A.MD but not in a.txt. A missing file and a file that is not valid UTF-8 both
// give false rather than an error, although bad.md does contain a marker name.
TEST(IsGeneratedMarkdown, YamlMarksTextMarksAndExtensions) {
  Scratch s;
  const std::string individual = build_individual_front_matter_at({}, {}, {}, "t") + "# Body\n";
  EXPECT_TRUE(is_generated_markdown(s.file("a.md", individual)));
  EXPECT_TRUE(is_generated_markdown(s.file("A.MD", individual)));
  EXPECT_FALSE(is_generated_markdown(s.file("a.txt", individual)));
  EXPECT_FALSE(is_generated_markdown(s / "missing.md"));
  EXPECT_FALSE(is_generated_markdown(s.file("bad.md", std::string("generated_by_varnelith \xFF"))));

  // The tool name is compared whole and without regard to case, so VARNELITH passes and Varnelith2
  // does not, and an alias is followed to the mapping it names. Front matter that does not parse
  // or is never closed does not settle the answer: the marks in the plain text still count.
  struct Case { const char* text; bool want; };
  for (const Case c : {
           Case{"---\nvarnelith:\n  schema_version: 3\n---\nx", true},
           Case{"---\nvarnelith:\n  role: corpus\n---\nx", true},
           Case{"---\nvarnelith:\n  role: index\n---\nx", true},
           Case{"---\nvarnelith:\n  role: other\n---\nx", false},
           Case{"---\nvarnelith:\n  generated:\n    tool: !!str VARNELITH\n---\nx", true},
           Case{"---\nvarnelith:\n  generated:\n    tool: Varnelith2\n---\nx", false},
           Case{"---\ngenerated_by_varnelith: ~\n---\nx", true},
           Case{"---\nbase: &a {tool: varnelith}\nvarnelith:\n  generated: *a\n---\nx", true},
           Case{"---\ntitle: [unclosed\n---\n# Varnelith Generated Document\n", true},
           Case{"---\ntitle: x\n# Varnelith Generated Document\n", true},
           Case{"My note. generator: Varnelith is mentioned here.\n", true},
           Case{"# Notes\nplain text\n", false},
       }) {
    EXPECT_EQ(is_generated_markdown_text(c.text), c.want) << c.text;
  }
}

TEST(IsGeneratedMarkdown, HostileFrontMatterIsBoundedBeforeItIsRead) {
  // Nested flow collections cost the YAML parser time by the square of their depth: 40,000 of
  // them are refused once they are seen to be deep, and 2 MiB of front matter is not read at all.
  const std::string deep = "---\nvarnelith: " + std::string(40'000, '[') + std::string(40'000, ']') + "\n---\nx";
  // This front matter holds schema_version: 3, which marks a small document as generated, so the
  // false expected below shows that the size bound came first. The fill alone is 2u << 20, or
  // 2,097,152 bytes.
  const std::string large = "---\nvarnelith:\n  schema_version: 3\nfill: '" + std::string(2u << 20, 'x') + "'\n---\nx";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(is_generated_markdown_text(deep));
  EXPECT_FALSE(is_generated_markdown_text(large));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Within the bounds the same marks are read.
  EXPECT_TRUE(is_generated_markdown_text("---\nvarnelith: {schema_version: [[[3]]]}\n---\nx"));
  // The texts that mark a file still count beyond them.
  EXPECT_TRUE(is_generated_markdown_text(deep + "\ngenerated_by_varnelith: true\n"));
}

// The closing fence and its line break belong to the front matter, and the blank lines after it
// belong to neither half, so joining the halves does not give back the input. A block without the
// varnelith key stays in the body, fences included.
TEST(SplitIndividualFrontMatter, OnlyTheVarnelithBlock) {
  const SplitDocument split = split_individual_front_matter("---\nvarnelith:\n  a: 1\n---\n\n\nbody\n");
  EXPECT_EQ(split.front_matter, "---\nvarnelith:\n  a: 1\n---\n");
  EXPECT_EQ(split.body, "body\n");
  const SplitDocument other = split_individual_front_matter("---\ntitle: x\n---\nbody");
  EXPECT_FALSE(other.front_matter);
  EXPECT_EQ(other.body, "---\ntitle: x\n---\nbody");
}

TEST(StripFrontMatterContaining, RemovesOnlyTheFirstWhenItHoldsTheMarker) {
  const std::string two = "\n---\ngenerated_by_varnelith: true\n---\n\n---\ngenerator: Varnelith\n---\nbody";
  const std::string once = strip_front_matter_containing(two, "generated_by_varnelith");
  EXPECT_EQ(once, "---\ngenerator: Varnelith\n---\nbody");
  // The generator block now comes first and lacks this marker, so nothing is removed; a block
  // further down is not searched for.
  EXPECT_EQ(strip_front_matter_containing(once, "generated_by_varnelith"), once);
  EXPECT_EQ(strip_front_matter_containing(once, "generator: Varnelith"), "body");
  // Leading line breaks are dropped only together with a removed block, so text without a fence
  // comes back unchanged.
  EXPECT_EQ(strip_front_matter_containing("\n\nno fence", "x"), "\n\nno fence");
}

TEST(StripGeneratedHeader, KeepsTheFrontMatterAndDropsTheHeader) {
  const std::string fm = "---\nvarnelith:\n  a: 1\n---\n";
  const std::string header = generated_document_header_at("2026-01-02 03:04:05");
  EXPECT_EQ(strip_generated_header(fm + "\n" + header + "Body"), fm + "\nBody");
  // A lone fence directly before the header goes with it, while the complete front matter in the
  // case above stays.
  EXPECT_EQ(strip_generated_header("---\n" + header + "Body"), "Body");
  EXPECT_EQ(strip_generated_header("Plain body"), "Plain body");
}

// Both sides are trimmed before they are compared, so padding in the template or after the notice
// does not matter, and the blank lines before a removed notice go too. A template of white space
// only trims to nothing and must leave the text alone, trailing spaces included.
TEST(StripNoticeSuffix, TrimmedNoticeAtTheEnd) {
  model::ConsentSettings consent;
  consent.notice_template = "\n  Notice text.  \n";
  EXPECT_EQ(strip_notice_suffix("Body\n\nNotice text.  \n\n", consent), "Body");
  EXPECT_EQ(strip_notice_suffix("Body\n\nOther.", consent), "Body\n\nOther.");
  consent.notice_template = "\n\n  \n";
  EXPECT_EQ(strip_notice_suffix("Body  \n", consent), "Body  \n");
}

TEST(ParseSourceModified, QuotedBareAndMissing) {
  FrontMatterInput in;
  in.source_modified = "2024-05-06T07:08:09+00:00";
  const std::string doc = build_individual_front_matter_at({}, in, {}, "t") + "body";
  EXPECT_EQ(parse_source_modified(doc), "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(parse_source_modified("---\r\nsource_modified: bare value \r\n---\nx"), std::nullopt);  // "---\r\n" opens nothing
  EXPECT_EQ(parse_source_modified("---\n  source_modified: bare value \r\n---\nx"), "bare value");
  // An empty quoted value is a value, while an empty bare one, tested below, counts as missing.
  EXPECT_EQ(parse_source_modified("---\nsource_modified: \"\"\n---\n"), "");
  // The document holds a, three backslashes, a quote, b, backslash n and c; unescaping gives a,
  // one backslash, a quote, b, a line break and c.
  EXPECT_EQ(parse_source_modified("---\nsource_modified: \"a\\\\\\\"b\\nc\"\n---\n"), "a\\\"b\nc");
  EXPECT_EQ(parse_source_modified("---\nsource_modified:\n---\n"), std::nullopt);
  EXPECT_EQ(parse_source_modified("---\nsource_modified: x\n"), std::nullopt);
}

TEST(CombinedSectionText, TakesAnIndividualDocumentApart) {
  model::ConsentSettings consent;
  consent.notice_template = "NOTICE";
  const std::string doc = build_individual_front_matter_at(consent, {}, {}, "t") +
                          "---\ngenerated_by_varnelith: true\n---\n\n# Title\n\nText\n\nNOTICE\n";
  EXPECT_EQ(combined_section_text(doc, consent), "# Title\n\nText");
}

// The section text step by step, each step on the whole text of the one before.
std::string section_text_by_steps(std::string_view document, const model::ConsentSettings& consent) {
  // The order matters: the notice is cut while the front matter is still there. With the notice
  // "---" and an empty body, the end of the text is the closing fence itself, and the joined
  // version must give the same odd result.
  std::string text = strip_generated_header(document);
  text = context_pack::strip_file_structure_blocks(text);
  text = strip_notice_suffix(text, consent);
  text = split_individual_front_matter(text).body;
  text = strip_front_matter_containing(text, "generated_by_varnelith");
  return strip_front_matter_containing(text, "generator: Varnelith");
}

// Views where it can, the joined text where it must: the same bytes as the steps one by one, for
// front matters with bodies that are blank, end in the notice, are the notice or hold other blocks.
TEST(CombinedSectionText, ViewsGiveTheSameTextAsTheStepsOneByOne) {
  const std::string fm = "---\nvarnelith:\n  a: 1\n---\n";
  const std::string header = "# Varnelith Generated Document\n\nx\n---\n";
  const std::string structure =
      "# File Structure\nThe following tree shows the full directory structure of base folders containing selected "
      "files:\n```\ntree\n```\n";
  const std::string bodies[] = {"",
                                "\n\n",
                                "  \n",
                                "Body",
                                "\n\nBody\n\nNOTICE\n",
                                "NOTICE",
                                "\nNOTICE  \n",
                                "ICE",
                                "x NOTICE",
                                header + "Body\n",
                                std::string("---\n") + header + "Body",
                                structure + "# T\n\nBody",
                                "---\ngenerated_by_varnelith: true\n---\n\nBody\n\nNOTICE",
                                "---\ngenerator: Varnelith\n---\nBody",
                                fm + "Second front matter",
                                "\n---\nNOTICE"};
  // Five notices, sixteen bodies and four ways to open the document make 320 comparisons. The
  // fence-like notices can match front matter, and the body "ICE" is only the tail of a notice,
  // which must not be taken for the whole.
  for (const std::string_view notice : {"", "NOTICE", "  NOTICE \n", "---", "\n---\n"}) {
    model::ConsentSettings consent;
    consent.notice_template = std::string(notice);
    for (const std::string& body : bodies) {
      for (const std::string& doc : {body, fm + body, fm + "\n" + body, std::string("---\nvarnelith:\n---\n") + body}) {
        SCOPED_TRACE(::testing::Message() << "notice [" << notice << "] document [" << doc << "]");
        // The returned view may point into storage or into doc, so both must outlive it.
        std::string storage;
        EXPECT_EQ(combined_section_body(doc, consent, storage), section_text_by_steps(doc, consent));
      }
    }
  }
  // The usual document is cleaned without a copy.
  model::ConsentSettings consent;
  consent.notice_template = "NOTICE";
  const std::string doc = fm + "\n# Title\n\nText\n\nNOTICE\n";
  std::string storage;
  const std::string_view body = combined_section_body(doc, consent, storage);
  EXPECT_EQ(body, "# Title\n\nText");
  EXPECT_TRUE(storage.empty());
  EXPECT_GE(body.data(), doc.data());
}

}  // namespace
}  // namespace vl::commands::build
