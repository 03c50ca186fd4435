// DOCX documents: the Markdown clean-up, the body rendering on document parts written in the
// test, and whole conversions of packages written with libzip.
#include "varnelith_core/docx/docx.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "support/fixed_clock.hpp"
#include "support/temp_files.hpp"
#include "support/docx_builder.hpp"
#include "support/zip_fixture.hpp"

namespace vl::core {
namespace {

using test::fixed_clock_options;
using test::docx::content_types;
using test::docx::document;
using test::docx::docx_parts;
using test::docx::para;
using test::docx::run;
using test::docx::styled;
using test::docx::wordml;

// --- Clean-up --------------------------------------------------------------------------------

struct Cleanup {
  std::string_view input;
  std::string_view output;
};

constexpr Cleanup cleanups[] = {
    {"a,**b**", "a, **b**"},
    {"x,~~y~~", "x, ~~y~~"},
    {"~~old~~**new**", "~~old~~ **new**"},
    {"**Note**(see", "**Note** (see"},
    {"**Bold**text", "**Bold** text"},
    {"~~gone~~here", "~~gone~~ here"},
    {"**(end)**x", "**(end)** x"},
    {"**a**,**b**", "**a**, **b**"},
    // Markers pair up: the gap between two spans is never taken for a span of its own.
    {"**a**b**c**d", "**a** b**c** d"},
    {"The ~~old~~ word and ~~next~~ one", "The ~~old~~ word and ~~next~~ one"},
    {"see **(aside)** and **bold,** here", "see **(aside)** and **bold,** here"},
    {"**a\\**b** c", "**a\\**b** c"},
    {"said\xE2\x80\x9CHi", "said \xE2\x80\x9CHi"},
    {"said\"Hi", "said \"Hi"},
    {"the\xE2\x80\x98word", "the \xE2\x80\x98word"},
    {"\xE2\x80\x9D" "and", "\xE2\x80\x9D and"},
    // Repeated passes: each pass finds what the one before made reachable.
    {"a\"b\"c\"d", "a \"b \"c \"d"},
    // An apostrophe after a letter or digit stays; a closing quote after anything else is spaced.
    {"don\xE2\x80\x99t", "don\xE2\x80\x99t"},
    {"it\xE2\x80\x99s 90\xE2\x80\x99s", "it\xE2\x80\x99s 90\xE2\x80\x99s"},
    {"\xE2\x80\x99Tis", "\xE2\x80\x99 Tis"},
    {"(\xE2\x80\x99x \xE2\x80\x99\xE2\x80\x99y", "(\xE2\x80\x99 x \xE2\x80\x99\xE2\x80\x99 y"},
    {"theAcme\xE2\x84\xA2", "the Acme\xE2\x84\xA2"},
    {"iPhone\xC2\xAE", "i Phone\xC2\xAE"},
    {"xAbcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw\xE2\x84\xA2",
     "x Abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw\xE2\x84\xA2"},  // 49 letters
    {"xAbcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx\xE2\x84\xA2",
     "xAbcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx\xE2\x84\xA2"},  // 50 letters
    {"word[COMMENT \xE2\x80\x94 Ann: check]", "word [COMMENT \xE2\x80\x94 Ann: check]"},
    {"a[COMMENT \xE2\x80\x94 x: y][COMMENT \xE2\x80\x94 z: w]",
     "a [COMMENT \xE2\x80\x94 x: y] [COMMENT \xE2\x80\x94 z: w]"},
    // A no-break space is white space: nothing is inserted after it.
    {"a\xC2\xA0[COMMENT \xE2\x80\x94 x: y]", "a\xC2\xA0[COMMENT \xE2\x80\x94 x: y]"},
    {"\xC3\xA9[COMMENT", "\xC3\xA9 [COMMENT"},
    {"Plain text, nothing glued.", "Plain text, nothing glued."},
    {"", ""},
};

TEST(DocxCleanup, PutsBackTheSpacesRunsTookAway) {
  for (const auto& c : cleanups) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(cleanup_docx_markdown(c.input), c.output);
  }
}

TEST(DocxCleanup, CollapsesUnicodeWhiteSpace) {
  EXPECT_EQ(collapse_docx_whitespace("  a\r\n\r\nb\tc\xC2\xA0" "d\xE2\x80\x83" "e\xE3\x80\x80  "), "a b c d e");
  EXPECT_EQ(collapse_docx_whitespace("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not white space
  EXPECT_EQ(collapse_docx_whitespace(" \n\t "), "");
}

// --- Body rendering --------------------------------------------------------------------------

std::string numbered(std::string_view num_id, std::string_view content) {
  return para(content, fmt::format(R"(<w:numPr><w:ilvl w:val="1"/><w:numId {}/></w:numPr>)", num_id));
}

std::string deletion(std::string_view author, std::string_view text) {
  return fmt::format(R"(<w:del w:id="9" w:author="{}"><w:r><w:delText xml:space="preserve">{}</w:delText></w:r></w:del>)",
                     author, text);
}

std::string cell(std::string_view content) { return "<w:tc><w:tcPr/>" + std::string(content) + "</w:tc>"; }

DocxRenderedBody render(std::string_view body, const DocxComments& comments = {}) {
  auto rendered = render_docx_body(document(body), comments);
  EXPECT_TRUE(rendered.ok()) << (rendered.ok() ? "" : rendered.error().text);
  return rendered.ok() ? std::move(*rendered) : DocxRenderedBody{};
}

using Blocks = std::vector<std::string>;

struct BodyCase {
  std::string name;
  std::string body;
  Blocks blocks;
  bool tracked = false;
};

std::vector<BodyCase> style_cases() {
  return {
      {"heading styles", styled("Heading1", run("One")) + styled("heading 2", run("Two")) +
                             styled("Heading3", run("Three")) + styled("Heading4", run("Four")) +
                             styled("Heading10", run("Ten")) + styled("Title", run("Plain")),
       {"# One", "## Two", "### Three", "Four", "# Ten", "Plain"}},
      {"list by numbering or style", numbered(R"(w:val="3")", run("three")) + numbered(R"(w:val="0")", run("zero")) +
                                         numbered("", run("no value")) + styled("ListBullet", run("bullet")) +
                                         styled("ListNumber", run("number")),
       {"- three", "- zero", "no value", "- bullet", "- number"}},
      {"numbered paragraph without text gives nothing", numbered(R"(w:val="1")", "") + para(run("x")), {"x"}},
      {"only the first pStyle counts",
       para(run("text"), R"(<w:pStyle/><w:pStyle w:val="Heading1"/>)"), {"text"}},
      {"heading wins over numbering", para(run("Both"), R"(<w:pStyle w:val="Heading2"/><w:numPr><w:numId w:val="4"/></w:numPr>)"),
       {"## Both"}},
  };
}

std::vector<BodyCase> run_cases() {
  return {
      {"runs keep their edge spaces", para(run("Hello ") + run("world") + run(" and") + run(" ") + run("more")),
       {"Hello world and more"}},
      {"inner white space collapses", para(run("a  \n b")), {"a b"}},
      {"tab, break and carriage return are one space each",
       para(R"(<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:t>d</w:t></w:r>)"), {"a b c d"}},
      {"a tab stop of the paragraph is no space", para(run("a") + run("b"), R"(<w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs>)"),
       {"ab"}},
      {"strike and double strike", para(run("old", "<w:strike/>") + run(" new ") + run("x~y", R"(<w:dstrike w:val="1"/>)")),
       {"~~old~~ new ~~x\\~y~~"}, true},
      {"strike switched off is plain", para(run("kept", R"(<w:strike w:val="0"/>)") + run(" a", R"(<w:strike w:val="false"/>)") +
                                            run(" b", R"(<w:dstrike w:val="off"/>)")),
       {"kept a b"}},
      {"underline", para(run("u*x", "<w:u/>") + run(" s", R"(<w:u w:val="single"/>)")), {"**u\\*x** **s**"}, true},
      {"underline none is plain", para(run("n", R"(<w:u w:val="none"/>)") + run("z", R"(<w:u w:val="0"/>)")), {"nz"}},
      {"struck and underlined is struck", para(run("both", "<w:u/><w:strike/>")), {"~~both~~"}, true},
      {"only the first rPr gives the format",
       para(R"(<w:r><w:rPr/><w:rPr><w:strike/></w:rPr><w:t>x</w:t></w:r>)"), {"x"}},
      {"bold and italics give no markers", para(run("b", "<w:b/><w:i/>")), {"b"}},
      {"hyperlink and smart tag give their text",
       para(R"(<w:hyperlink w:history="1">)" + run("link") + "</w:hyperlink>" + "<w:smartTag>" + run(" tag") + "</w:smartTag>"),
       {"link tag"}},
      {"inline content control: first content only",
       para("<w:sdt><w:sdtPr><w:alias w:val=\"x\"/></w:sdtPr><w:sdtContent>" + run("shown") +
            "</w:sdtContent><w:sdtContent>" + run("second") + "</w:sdtContent></w:sdt>"),
       {"shown"}},
      {"drawings and math give no text in the line; a text box follows as a block",
       para(run("before ") +
            R"(<w:r><w:drawing><wp:inline><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent></wp:inline></w:drawing></w:r>)"
            R"(<mc:AlternateContent><mc:Choice>)" +
            run("choice") + R"(</mc:Choice><mc:Fallback>)" + run("fallback") +
            R"(</mc:Fallback></mc:AlternateContent><m:oMath><m:r><w:t>x</w:t></m:r></m:oMath>)" + run("after")),
       {"before after", "box"}},
      {"text outside a run is not walked", para("<w:t>loose</w:t>" + run("run")), {"run"}},
      {"elements without a namespace count in the walk", para("<r><t>ignored</t></r>" + run("x")), {"x"}},
  };
}

std::vector<BodyCase> change_cases() {
  return {
      {"insertion joins its runs raw", para(run("A ") + "<w:ins w:author=\"Bo\">" + run("new ") + run("text") + "</w:ins>"),
       {"A **new text**"}, true},
      {"empty insertion sets the flag only", para(run("x") + "<w:ins w:author=\"Bo\"/>"), {"x"}, true},
      {"star in an insertion is escaped", para("<w:ins>" + run("a*b") + "</w:ins>"), {"**a\\*b**"}, true},
      {"deletion without author has no note", para(run("keep ") + "<w:del>" + run("gone~") + "</w:del>"),
       {"keep ~~gone\\~~~"}, true},
      {"paragraph-mark insertion marks the document",
       para(run("x"), R"(<w:rPr><w:ins w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z"/></w:rPr>)"), {"x"}, true},
      {"nested changes", para("<w:ins>" + run("in ") + deletion("Ann", "out") + "</w:ins>"), {"**in ~~out~~[^del-ann]**"}, true},
  };
}

std::vector<BodyCase> structure_cases() {
  return {
      {"block content controls and custom XML are rendered",
       "<w:sdt><w:sdtPr/><w:sdtContent>" + para(run("in control")) + "</w:sdtContent></w:sdt>" +
           "<w:customXml w:element=\"x\">" + para(run("in custom")) + "</w:customXml>" + para(run("after")),
       {"in control", "in custom", "after"}},
      {"bookmarks and section properties give nothing", "<w:bookmarkStart w:id=\"0\"/>" + para(run("x")) + "<w:bookmarkEnd w:id=\"0\"/>",
       {"x"}},
      {"a body element without a namespace child", "<p><w:r><w:t>np</w:t></w:r></p>", {"np"}},
      {"table with a short row", "<w:tbl><w:tblPr/><w:tr>" + cell(para(run("Name"))) + cell(para(run("Age"))) + "</w:tr><w:tr>" +
                                     cell(para(run("Ann"))) + "</w:tr></w:tbl>",
       {"| Name | Age |\n| --- | --- |\n| Ann |  |"}},
      {"cell texts: pipes escaped, paragraphs joined, empty cells kept",
       "<w:tbl><w:tr>" + cell(para(run("a|b"))) + cell(para(run("one")) + para("") + para(run("two"))) + "<w:tc/></w:tr></w:tbl>",
       {"| a\\|b | one two |  |\n| --- | --- | --- |"}},
      {"cell headings are not headings", "<w:tbl><w:tr>" + cell(styled("Heading1", run("H"))) + "</w:tr></w:tbl>",
       {"| H |\n| --- |"}},
      {"cell falls back to plain text", "<w:tbl><w:tr>" + cell("<w:p><w:t>loose  text</w:t></w:p>") + "</w:tr></w:tbl>",
       {"| loose text |\n| --- |"}},
      {"row without cells is dropped; table without rows gives nothing",
       "<w:tbl><w:tr/><w:tr>" + cell(para(run("only"))) + "</w:tr></w:tbl><w:tbl><w:tblGrid/></w:tbl>",
       {"| only |\n| --- |"}},
      {"rows and cells inside content controls are read",
       "<w:tbl><w:sdt><w:sdtContent><w:tr><w:sdt><w:sdtContent>" + cell(para(run("a"))) +
           "</w:sdtContent></w:sdt><w:customXml>" + cell("<w:sdt><w:sdtContent>" + para(run("b")) + "</w:sdtContent></w:sdt>") +
           "</w:customXml></w:tr></w:sdtContent></w:sdt></w:tbl>",
       {"| a | b |\n| --- | --- |"}},
      {"nested tables are not read",
       "<w:tbl><w:tr>" + cell("<w:tbl><w:tr>" + cell(para(run("inner"))) + "</w:tr></w:tbl>" + para(run("outer"))) +
           "</w:tr></w:tbl>",
       {"| outer |\n| --- |"}},
  };
}

void check_cases(const std::vector<BodyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rendered = render(c.body);
    EXPECT_EQ(rendered.blocks, c.blocks);
    EXPECT_EQ(rendered.state.has_tracked_changes, c.tracked);
  }
}

TEST(DocxBody, ParagraphStylesAndNumbering) { check_cases(style_cases()); }
TEST(DocxBody, RunsAndTheirFormatting) { check_cases(run_cases()); }
TEST(DocxBody, TrackedInsertionsAndDeletions) { check_cases(change_cases()); }
TEST(DocxBody, BlocksTablesAndWrappers) { check_cases(structure_cases()); }

// --- Text boxes ------------------------------------------------------------------------------

// A text box as Word writes it: a DrawingML shape, with the same box again as its VML fallback.
std::string drawn_text_box(std::string_view content) {
  return fmt::format(
      R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor>)"
      R"(<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData>)"
      R"(<wps:wsp xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:txbx>)"
      R"(<w:txbxContent>{0}</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>)"
      R"(</mc:Choice><mc:Fallback><w:pict><v:rect xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox>)"
      R"(<w:txbxContent>{0}</w:txbxContent></v:textbox></v:rect></w:pict></mc:Fallback></mc:AlternateContent></w:r>)",
      content);
}
// A VML text box alone, as older documents hold it.
std::string vml_text_box(std::string_view content) {
  return fmt::format(R"(<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox>)"
                     R"(<w:txbxContent>{}</w:txbxContent></v:textbox></v:shape></w:pict></w:r>)",
                     content);
}

std::vector<BodyCase> text_box_cases() {
  return {
      {"a drawn box gives its text once, after its paragraph",
       para(run("Intro") + drawn_text_box(para(run("Datum plane")))) + para(run("Next")),
       {"Intro", "Datum plane", "Next"}},
      {"a paragraph that holds only the box", para(drawn_text_box(para(run("Datum plane")))), {"Datum plane"}},
      {"a VML box keeps its styles, lists and tables",
       para(vml_text_box(styled("Heading2", run("Legend")) + numbered(R"(w:val="1")", run("red")) +
                         "<w:tbl><w:tr>" + cell(para(run("a"))) + "</w:tr></w:tbl>")),
       {"## Legend", "- red", "| a |\n| --- |"}},
      {"two boxes in one paragraph, in order",
       para(run("x") + vml_text_box(para(run("first"))) + run("y") + vml_text_box(para(run("second")))),
       {"xy", "first", "second"}},
      {"a box in a table cell follows the table",
       "<w:tbl><w:tr>" + cell(para(run("cell") + vml_text_box(para(run("boxed"))))) + "</w:tr></w:tbl>" + para(run("after")),
       {"| cell |\n| --- |", "boxed", "after"}},
      {"a box within a box", para(vml_text_box(para(run("outer") + vml_text_box(para(run("inner")))))),
       {"outer", "inner"}},
      {"review marks in a box count", para(vml_text_box(para(run("old", "<w:strike/>")))), {"~~old~~"}, true},
      {"an empty box gives nothing", para(run("only") + vml_text_box(para(""))), {"only"}},
  };
}

TEST(DocxBody, TextBoxesInDrawingsAndShapes) { check_cases(text_box_cases()); }

// ISO/IEC 29500 Strict names the same elements in its own namespace.
TEST(DocxBody, ReadsStrictDocuments) {
  constexpr std::string_view strict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
  const std::string body = styled("Heading1", run("Test")) + para(run("kept ") + deletion("Ann", "gone")) +
                           "<w:tbl><w:tr>" + cell(para(run("a"))) + "</w:tr></w:tbl>" +
                           para(vml_text_box(para(run("boxed"))));
  const std::string xml = fmt::format(R"(<w:document xmlns:w="{}"><w:body>{}</w:body></w:document>)", strict, body);
  const DocxComments comments;
  const auto rendered = render_docx_body(xml, comments);
  ASSERT_TRUE(rendered.ok()) << rendered.error().text;
  EXPECT_EQ(rendered->blocks, (Blocks{"# Test", "kept ~~gone~~[^del-ann]", "| a |\n| --- |", "boxed"}));
  const DocxComments read = read_docx_comments(
      fmt::format(R"(<w:comments xmlns:w="{}"><w:comment w:id="1" w:author="Bo"><w:p>{}</w:p></w:comment></w:comments>)",
                  strict, run("note")),
      64);
  ASSERT_EQ(read.count("1"), 1u);
  EXPECT_EQ(read.at("1").author, "Bo");
  EXPECT_EQ(read.at("1").text, "note");
}

TEST(DocxBody, DeletionNotesOnePerAuthor) {
  const std::string sixty(60, 'x');
  const auto rendered =
      render(para(deletion("Ann", "a") + deletion("Ann", "b")) + para(deletion("Review Team", "c") + deletion("review_team", "d")) +
             para(deletion("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "e") + deletion("Legal Dept. (2)", "f") + deletion(sixty, "g")) +
             para(deletion("", "h") + deletion("Zed", " ")));
  EXPECT_EQ(rendered.blocks,
            (Blocks{"~~a~~[^del-ann]~~b~~[^del-ann]", "~~c~~[^del-review-team]~~d~~[^del-review-team-2]",
                    "~~e~~[^del-author]~~f~~[^del-legal-dept-2]~~g~~[^del-" + std::string(48, 'x') + "]", "~~h~~"}));
  const std::vector<std::pair<std::string, std::string>> expected{
      {"del-ann", "Deletion by Ann"},
      {"del-review-team", "Deletion by Review Team"},
      {"del-review-team-2", "Deletion by review_team"},
      {"del-author", "Deletion by \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
      {"del-legal-dept-2", "Deletion by Legal Dept. (2)"},
      {"del-" + std::string(48, 'x'), "Deletion by " + sixty},
  };
  std::vector<std::pair<std::string, std::string>> notes;
  for (const auto& n : rendered.state.notes) notes.emplace_back(n.id, n.text);
  EXPECT_EQ(notes, expected);
  EXPECT_TRUE(rendered.state.has_tracked_changes);
}

TEST(DocxBody, CommentsRenderOnceWhereTheWalkMeetsThem) {
  const DocxComments comments{{"1", {"Ann", "check  this"}}, {"2", {"Bo", "second"}}};
  const auto rendered =
      render(para(R"(<w:commentRangeStart w:id="1"/>)" + run("Revenue") + R"(<w:commentRangeEnd w:id="1"/>)" +
                  R"(<w:commentReference w:id="1"/>)" + run(" rose.")) +
             para(run("Cost") + R"(<w:commentReference w:id="7"/><w:commentRangeEnd/>)") +
             "<w:tbl><w:tr>" + cell(para(run("cell") + R"(<w:commentReference w:id="2"/>)")) + "</w:tr></w:tbl>" +
             para(run("again") + R"(<w:commentRangeEnd w:id="2"/>)"),
             comments);
  EXPECT_EQ(rendered.blocks, (Blocks{"Revenue [COMMENT \xE2\x80\x94 Ann: check this] rose.", "Cost",
                                     "| cell [COMMENT \xE2\x80\x94 Bo: second] |\n| --- |", "again"}));
  EXPECT_EQ(rendered.state.rendered_comment_ids, (std::set<std::string>{"1", "2"}));

  // A reference to a comment that the table lacks renders nothing and marks nothing.
  const auto unknown = render(para(run("x") + R"(<w:commentReference w:id="3"/>)"), comments);
  EXPECT_EQ(unknown.blocks, Blocks{"x"});
  EXPECT_FALSE(unknown.state.has_tracked_changes);
}

TEST(DocxBody, FindsABodyNestedDeeperThanUsual) {
  const std::string xml = fmt::format(R"(<w:document xmlns:w="{}"><w:wrap><w:body>{}</w:body></w:wrap></w:document>)", wordml,
                                      para(run("deep")));
  const auto rendered = render_docx_body(xml, {});
  ASSERT_TRUE(rendered.ok());
  EXPECT_EQ(rendered->blocks, Blocks{"deep"});
}

TEST(DocxBody, RefusesPartsWithoutUsableBody) {
  const std::pair<std::string, std::string> cases[] = {
      {"document type declaration", R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY x "y">]>)" + document(para(run("x")))},
      {"not well-formed", document(para(run("x"))).substr(0, 200)},
      {"mismatched end tag", fmt::format(R"(<w:document xmlns:w="{}"><w:body><w:p></w:body></w:p></w:document>)", wordml)},
      {"unknown entity", document(para(run("&nbsp;")))},
      {"unbound prefix", document(para("<x:r/>"))},
      {"two roots", document(para(run("x"))) + "<w:document/>"},
      {"no body", fmt::format(R"(<w:document xmlns:w="{}"><w:p/></w:document>)", wordml)},
      {"body without a namespace", "<document><body><p><r><t>x</t></r></p></body></document>"},
      {"only empty paragraphs", document(para("") + para("<w:r><w:tab/><w:br/></w:r>") +
                                         para("<w:r><w:drawing><wp:inline/></w:drawing></w:r>"))},
  };
  for (const auto& [name, xml] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(render_docx_body(xml, {}).ok());
  }
}

TEST(DocxBody, DeepNestingStopsAtTheDepthLimit) {
  std::string nested;
  for (int i = 0; i < 40; ++i) nested += "<w:ins>";
  nested += run("x");
  for (int i = 0; i < 40; ++i) nested += "</w:ins>";
  EXPECT_TRUE(render_docx_body(document(para(nested)), {}, 64).ok());
  EXPECT_FALSE(render_docx_body(document(para(nested)), {}, 32).ok());
}

// Cut, repeated and spliced pieces of a rich document must fail or render, never crash: the
// renderer assumes every change closes inside its paragraph.
TEST(DocxBody, DamagedPartsFailOrRender) {
  const std::string xml = document(
      styled("Heading1", run("Title")) + para(run("a ") + "<w:ins>" + run("b") + deletion("Ann", "c") + "</w:ins>" +
                                             R"(<w:commentRangeEnd w:id="1"/>)") +
      "<w:tbl><w:tr>" + cell(para(run("x", "<w:strike/>"))) + "</w:tr></w:tbl>" +
      "<w:sdt><w:sdtContent>" + para(run("s", "<w:u/>")) + "</w:sdtContent></w:sdt>");
  const DocxComments comments{{"1", {"A", "note"}}};
  std::mt19937 random(11);
  for (int i = 0; i < 3000; ++i) {
    std::string damaged = xml;
    const std::size_t at = random() % damaged.size();
    const std::size_t length = random() % 40;
    switch (random() % 3) {
      case 0: damaged.erase(at, length); break;
      case 1: damaged.insert(at, damaged.substr(random() % damaged.size(), length)); break;
      default: damaged.insert(at, std::string_view("</w:ins><w:del><w:p></w:p><w:r><w:t>").substr(random() % 30, 8)); break;
    }
    const auto rendered = render_docx_body(damaged, comments);
    if (rendered.ok()) {
      EXPECT_FALSE(rendered->blocks.empty());
    }
    (void)read_docx_comments(damaged);
  }
}

// --- Comments part ---------------------------------------------------------------------------

TEST(DocxComments, ReadsIdAuthorAndParagraphText) {
  const std::string xml = fmt::format(
      R"(<?xml version="1.0"?><w:comments xmlns:w="{}">)"
      R"(<w:comment w:id="0" w:author="Ann"><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b  </w:t></w:r><w:r><w:t> c</w:t></w:r></w:p></w:comment>)"
      R"(<w:comment w:author="No id"><w:p><w:r><w:t>skipped</w:t></w:r></w:p></w:comment>)"
      R"(<w:comment w:id="1"><w:p><w:r><w:t>anonymous &amp; brief</w:t></w:r></w:p></w:comment>)"
      R"(<w:comment w:id="2" author="Plain"><w:r><w:t> bare  text </w:t></w:r></w:comment>)"
      R"(<w:comment w:id="0" w:author="Later"><w:p><w:r><w:t>replaces</w:t></w:r></w:p></w:comment>)"
      R"(<comment id="3" author="x"><p>not in the namespace</p></comment>)"
      R"(</w:comments>)",
      wordml);
  const DocxComments comments = read_docx_comments(xml);
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments.at("0").author, "Later");
  EXPECT_EQ(comments.at("0").text, "replaces");
  EXPECT_EQ(comments.at("1").author, "Unknown");
  EXPECT_EQ(comments.at("1").text, "anonymous & brief");
  EXPECT_EQ(comments.at("2").author, "Plain");
  EXPECT_EQ(comments.at("2").text, "bare text");

  const std::string two_paragraphs = fmt::format(
      R"(<w:comments xmlns:w="{}"><w:comment w:id="5" w:author="A"><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b  c</w:t></w:r></w:p></w:comment></w:comments>)",
      wordml);
  EXPECT_EQ(read_docx_comments(two_paragraphs).at("5").text, "a b c");
}

TEST(DocxComments, PartThatDoesNotParseGivesNoComments) {
  const std::string good = fmt::format(R"(<w:comments xmlns:w="{}"><w:comment w:id="1"><w:p>x</w:p></w:comment>)", wordml);
  EXPECT_TRUE(read_docx_comments(good).empty());  // never closed
  EXPECT_TRUE(read_docx_comments("<!DOCTYPE x><w:comments/>").empty());
  EXPECT_TRUE(read_docx_comments("").empty());
}

// --- Whole documents -------------------------------------------------------------------------

const ConversionFailed& failed(const ConvertedDocument& doc) {
  static const ConversionFailed none{};
  const auto* f = std::get_if<ConversionFailed>(&doc.status);
  EXPECT_NE(f, nullptr);
  return f ? *f : none;
}

TEST(DocxDocument, PlanExampleGivesBodyNotesFlagAndSummary) {
  test::TempDir folder;
  test::WorkingDirectory cwd(folder.path());
  const std::filesystem::path path = "Clients/Q3 Reports/Plan.docx";
  test::write_zip(path, docx_parts(document(styled("Heading2", run("Goals")) + numbered(R"(w:val="1")", run("ship")) +
                                            para(run("1. test")) + para(run("Done ") + deletion("Ann", "late")))));
  const ConvertedDocument doc = convert_docx_to_markdown(path, fixed_clock_options());
  EXPECT_EQ(doc.markdown,
            "---\n"
            "title: Plan\n"
            "source_file: Plan.docx\n"
            "converted_on: '2025-03-07 14:05:09'\n"
            "document_type: docx\n"
            "has_tracked_changes: true\n"
            "tags:\n"
            "- docx\n"
            "- needs_review\n"
            "- region-q3-reports\n"
            "- region-clients\n"
            "- source-plan\n"
            "summary: Plan (DOCX); ~14 words; 1 section\n"
            "generated_by_varnelith: true\n"
            "generator: Varnelith\n"
            "generated_on: '2025-03-07 14:05:09'\n"
            "---\n"
            "\n"
            "# Plan\n\n## Goals\n\n- ship\n- test\n\nDone ~~late~~[^del-ann]\n\n[^del-ann]: Deletion by Ann");
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));
  EXPECT_EQ(std::get<ConversionSuccess>(doc.status).content, doc.markdown);
  EXPECT_FALSE(doc.issue_code);
  EXPECT_TRUE(doc.sections.empty());

  // The body alone keeps its title heading and notes.
  const ConvertedDocument body = convert_docx_to_markdown(path, fixed_clock_options("llm_body"));
  EXPECT_EQ(body.markdown, "# Plan\n\n## Goals\n\n- ship\n- test\n\nDone ~~late~~[^del-ann]\n\n[^del-ann]: Deletion by Ann");
}

TEST(DocxDocument, TablesInsertionsAndStylesThroughThePackage) {
  test::TempDir folder;
  const auto path = folder.path() / "t.docx";
  const std::string body =
      styled("Heading1", run("Budget")) + para(run("Costs ") + "<w:ins w:author=\"Bo\">" + run("rose ") + run("sharply") + "</w:ins>") +
      "<w:tbl><w:tr>" + cell(para(run("Item"))) + cell(para(run("Cost"))) + cell(para(run("Note"))) + "</w:tr><w:tr>" +
      cell(para(run("Paper"))) + cell(para(run("5"))) + "</w:tr></w:tbl>" + numbered(R"(w:val="2")", run("first")) +
      styled("ListBullet", run("second"));
  test::write_zip(path, docx_parts(document(body)));
  const ConvertedDocument doc = convert_docx_to_markdown(path, fixed_clock_options());
  EXPECT_TRUE(doc.markdown.ends_with("---\n\n# Budget\n\nCosts **rose sharply**\n\n"
                                     "| Item | Cost | Note |\n| --- | --- | --- |\n| Paper | 5 |  |\n\n- first\n- second"))
      << doc.markdown;
  EXPECT_NE(doc.markdown.find("document_type: docx\nhas_tracked_changes: true\n"), std::string::npos);
}

// Documents that were called empty: text held only in a text box, and a Strict document.
TEST(DocxDocument, TextBoxAndStrictDocumentsGiveTheirText) {
  test::TempDir folder;
  const auto boxed = folder.path() / "boxed.docx";
  test::write_zip(boxed, docx_parts(document(para(drawn_text_box(para(run("Datum plane"))))), std::nullopt));
  EXPECT_EQ(convert_docx_to_markdown(boxed, fixed_clock_options("llm_body")).markdown, "# boxed\n\nDatum plane");
  const auto strict = folder.path() / "strict.docx";
  test::write_zip(strict, docx_parts(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                     R"(<w:document xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main" )"
                                     R"(w:conformance="strict"><w:body><w:p><w:r><w:t>Test</w:t></w:r></w:p>)"
                                     R"(</w:body></w:document>)"));
  const ConvertedDocument doc = convert_docx_to_markdown(strict, fixed_clock_options("llm_body"));
  EXPECT_EQ(doc.markdown, "# strict\n\nTest");
  EXPECT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));
}

TEST(DocxDocument, TitleHeadingOnlyWhenTheBodyHasNone) {
  test::TempDir folder;
  const auto with_heading = folder.path() / "a.docx";
  test::write_zip(with_heading, docx_parts(document(para(run("intro")) + styled("Heading1", run("Own")))));
  EXPECT_EQ(convert_docx_to_markdown(with_heading, fixed_clock_options("llm_body")).markdown, "intro\n\n# Own");

  const auto sub_heading = folder.path() / "b.docx";
  test::write_zip(sub_heading, docx_parts(document(styled("Heading2", run("Sub")) + para(run("text")))));
  const ConvertedDocument doc = convert_docx_to_markdown(sub_heading, fixed_clock_options());
  EXPECT_TRUE(doc.markdown.ends_with("---\n\n# b\n\n## Sub\n\ntext")) << doc.markdown;
  EXPECT_EQ(doc.markdown.find("has_tracked_changes"), std::string::npos);
  EXPECT_NE(doc.markdown.find("summary: b (DOCX); ~5 words; 1 section\n"), std::string::npos);
}

TEST(DocxDocument, CommentsComeFromTheCommentsPart) {
  test::TempDir folder;
  const std::string comments = fmt::format(
      R"(<w:comments xmlns:w="{}"><w:comment w:id="4" w:author="Ann"><w:p><w:r><w:t>Check the figure</w:t></w:r></w:p></w:comment></w:comments>)",
      wordml);
  const std::string body = document(para(run("Revenue") + R"(<w:commentRangeEnd w:id="4"/>)" + run(" rose.")));
  const auto path = folder.path() / "c.docx";
  test::write_zip(path, docx_parts(body, comments));
  EXPECT_EQ(convert_docx_to_markdown(path, fixed_clock_options("llm_body")).markdown,
            "# c\n\nRevenue [COMMENT \xE2\x80\x94 Ann: Check the figure] rose.");
  const ConvertedDocument full = convert_docx_to_markdown(path, fixed_clock_options());
  EXPECT_NE(full.markdown.find("document_type: docx\nhas_tracked_changes: true\ntags:\n"), std::string::npos);

  // A comments part that does not parse, or is not UTF-8, leaves the comments out.
  for (const std::string& bad : std::vector<std::string>{comments.substr(0, comments.size() - 3), std::string("\xFF\xFE<\0w\0", 6)}) {
    test::write_zip(path, docx_parts(body, bad));
    const ConvertedDocument doc = convert_docx_to_markdown(path, fixed_clock_options("llm_body"));
    EXPECT_EQ(doc.markdown, "# c\n\nRevenue rose.");
    EXPECT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));
  }
}

TEST(DocxDocument, UnreadablePackagesAreCorrupt) {
  test::TempDir folder;
  test::WorkingDirectory cwd(folder.path());
  auto parts = docx_parts(document(para(run("x"))));
  std::erase_if(parts, [](const test::ZipPart& p) { return p.name == "word/document.xml"; });
  parts.push_back({"word/Document.xml", document(para(run("x")))});  // names are exact
  test::write_zip("no-document.docx", parts);
  test::write_zip("utf16.docx", docx_parts(std::string("\xFF\xFE<\0w\0:\0", 8)));
  folder.write("plain.docx", "PK\x03\x04 this is not an archive");

  for (const std::string& stem : std::vector<std::string>{"no-document", "utf16", "plain", "missing"}) {
    SCOPED_TRACE(stem);
    const ConvertedDocument doc = convert_docx_to_markdown(stem + ".docx", fixed_clock_options());
    EXPECT_EQ(doc.issue_code, "corrupt_docx");
    EXPECT_EQ(failed(doc).message, "This DOCX file could not be parsed and may be corrupted.");
    EXPECT_EQ(failed(doc).kind, ConversionErrorKind::corrupt_document);
    EXPECT_EQ(doc.markdown, "---\ntitle: " + stem + "\nsource_file: " + stem +
                                ".docx\nconverted_on: '2025-03-07 14:05:09'\ndocument_type: docx\ntags:\n- docx\n"
                                "- needs_review\n- source-" + stem + "\nsummary: " + stem +
                                " (DOCX); corrupt_docx\ngenerated_by_varnelith: true\ngenerator: Varnelith\n"
                                "generated_on: '2025-03-07 14:05:09'\n---\n\n"
                                "This DOCX file could not be parsed and may be corrupted.");
  }
  EXPECT_EQ(convert_docx_to_markdown("plain.docx", fixed_clock_options("llm_body")).markdown,
            "This DOCX file could not be parsed and may be corrupted.");
}

TEST(DocxDocument, EntryThatInflatesPastTheCapIsCorrupt) {
  test::TempDir folder;
  const std::string xml = document(para(run(std::string(4000, 'a'))));
  const auto path = folder.path() / "big.docx";
  test::write_zip(path, docx_parts(xml));
  DocxLimits limits;
  limits.zip.max_entry_bytes = xml.size();
  EXPECT_TRUE(std::holds_alternative<ConversionSuccess>(convert_docx_to_markdown(path, fixed_clock_options(), limits).status));
  limits.zip.max_entry_bytes = xml.size() - 1;
  const ConvertedDocument doc = convert_docx_to_markdown(path, fixed_clock_options(), limits);
  EXPECT_EQ(doc.issue_code, "corrupt_docx");
}

TEST(DocxDocument, BodyWithoutTextIsUnsupported) {
  test::TempDir folder;
  const std::pair<std::string, std::string> cases[] = {
      {"doctype.docx", R"(<?xml version="1.0"?><!DOCTYPE w:document SYSTEM "file:///etc/passwd">)" + document(para(run("x")))},
      {"empty.docx", document(para("") + "<w:sdt><w:sdtPr/></w:sdt>")},
      {"nobody.docx", fmt::format(R"(<w:document xmlns:w="{}"/>)", wordml)},
  };
  for (const auto& [name, xml] : cases) {
    SCOPED_TRACE(name);
    const auto path = folder.path() / name;
    test::write_zip(path, docx_parts(xml));
    ConversionOptions o = fixed_clock_options("llm_body");
    o.file_id = "f1";
    o.author_id = "a1";
    const ConvertedDocument doc = convert_docx_to_markdown(path, o);
    EXPECT_EQ(doc.issue_code, "unsupported_docx_structure");
    EXPECT_EQ(doc.markdown, "No extractable text was found in this DOCX structure.");
    EXPECT_EQ(failed(doc).kind, ConversionErrorKind::empty_text_layer);
    ASSERT_EQ(doc.sections.size(), 1u);
    EXPECT_EQ(doc.sections[0].section_hash, sha256_hex(doc.markdown));
  }
}

TEST(DocxDocument, OnlyTheExactProfileGivesTheBodyAlone) {
  test::TempDir folder;
  const auto path = folder.path() / "p.docx";
  test::write_zip(path, docx_parts(document(para(run("x")))));
  for (const std::string& profile : std::vector<std::string>{"LLM_BODY", "llm_body ", "", "llm_full"}) {
    EXPECT_TRUE(convert_docx_to_markdown(path, fixed_clock_options(profile)).markdown.starts_with("---\ntitle: p\n")) << profile;
  }
  EXPECT_EQ(convert_docx_to_markdown(path, fixed_clock_options("llm_body")).markdown, "# p\n\nx");
}

TEST(DocxDocument, NamesThatAreNotUtf8FallBack) {
  test::TempDir folder;
  const auto path = folder.path() / "bad\xFFname.docx";
  test::write_zip(path, docx_parts(document(para(run("x")))));
  const ConvertedDocument doc = convert_docx_to_markdown(path, fixed_clock_options());
  EXPECT_NE(doc.markdown.find("title: document\nsource_file: unknown.docx\n"), std::string::npos);
  EXPECT_NE(doc.markdown.find("- source-document\n"), std::string::npos);
  EXPECT_TRUE(doc.markdown.ends_with("# document\n\nx"));
}

TEST(DocxDocument, StoredAndDeflatedPartsReadAlike) {
  test::TempDir folder;
  auto parts = docx_parts(document(para(run("stored"))));
  for (auto& p : parts) p.method = ZIP_CM_STORE;
  const auto path = folder.path() / "s.docx";
  test::write_zip(path, parts);
  EXPECT_EQ(convert_docx_to_markdown(path, fixed_clock_options("llm_body")).markdown, "# s\n\nstored");
}

TEST(DocxLists, MergesRunsOfListBlocks) {
  EXPECT_EQ(merge_docx_list_blocks({"- one", "1. two", "Text"}), "- one\n- two\n\nText");
  EXPECT_EQ(merge_docx_list_blocks({"1. Intro"}), "- Intro");
  EXPECT_EQ(merge_docx_list_blocks({" a ", "- x", "b", "1.  y ", "- z"}), "a\n\n- x\n\nb\n\n- y\n- z");
  EXPECT_EQ(merge_docx_list_blocks({"1.x", "-y"}), "1.x\n\n-y");
}

}  // namespace
}  // namespace vl::core
