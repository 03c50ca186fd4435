// Real PDF files, written by the tests, converted through the conversion pool.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "varnelith_core/pdf/pdf.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"
#include "varnelith_core/pdf_fixtures.hpp"
#include "varnelith_core/worker/wire.hpp"

extern char** environ;

using vl::core::ConversionErrorKind;
using vl::core::ConversionFailed;
using vl::core::ConversionOptions;
using vl::core::ConversionPartial;
using vl::core::ConversionSuccess;
using vl::core::ConvertedDocument;
using vl::core::ConversionJob;
using vl::core::ConversionPool;
using vl::core::ConversionPoolOptions;
using vl::test::FixturePage;
using vl::test::StreamFilter;

namespace {

// The conversions run in this separate program, found in the build folder, so it has to be built
// before these tests can pass.
const std::filesystem::path worker = std::filesystem::path(VL_BINARY_DIR) / "varnelith-conversion-worker";
constexpr std::string_view failed_message =
    "PDF extraction failed. The file may be encrypted, corrupted, or use an unsupported encoding.";

ConversionPoolOptions pool_options(unsigned workers = 2) {
  ConversionPoolOptions o;
  o.worker_path = worker;
  o.workers = workers;
  return o;
}

// Leaves out the front matter and the title heading, so a test can compare the whole markdown with
// the text it put in the pages.
ConversionOptions body_only() {
  ConversionOptions o;
  o.output_profile = "llm_body";
  return o;
}

FixturePage text_page(const std::vector<std::string>& lines) {
  FixturePage p;
  p.content = vl::test::text_lines(lines);
  p.filter = StreamFilter::flate;
  return p;
}

// A page that draws an image and shows no text, as a scanner would produce.
FixturePage image_page() {
  FixturePage p;
  p.content = vl::test::image_only_content();
  p.draws_image = true;
  return p;
}

// The page number makes the sentence unique, so a test can look for the text of one given page.
// For page 2 it has 48 characters other than spaces, enough to count as text.
std::string paragraph(int page) {
  return "Page " + std::to_string(page) + " carries a sentence of ordinary text for the reader.";
}

// A failure has to agree in four places: the alternative held by the status, the message, the kind
// and the issue code.
bool is_failed(const ConvertedDocument& doc) {
  const auto* f = std::get_if<ConversionFailed>(&doc.status);
  return f && f->message == failed_message && f->kind == ConversionErrorKind::pdf_extraction_failed &&
         doc.issue_code == "pdf_extraction_failed";
}

class PdfDocuments : public testing::Test {
 protected:
  ConvertedDocument convert(std::string_view name, const std::string& bytes, const ConversionOptions& o = body_only()) {
    // Both steps are real: the bytes go to a file in the temporary folder, and a worker process
    // reads it from there.
    auto result = pool.convert(dir.write(name, bytes), o);
    EXPECT_TRUE(result.ok()) << result.error().text;
    // When the pool itself reports an error the test is already marked as failed; the empty
    // document lets it run on to its other checks.
    return result ? std::move(result).value() : ConvertedDocument{};
  }
  vl::test::TempDir dir;
  // Declared after dir, so it is destroyed first: the pool is shut down before the folder with its
  // files goes.
  ConversionPool pool{pool_options()};
};

// Two pages in Helvetica (/F1), the second also showing text in the font /F2 given.
std::string pdf_with_second_font(const std::string& font, const std::vector<std::string>& more_objects,
                                 const std::string& shown_in_it) {
  const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  const auto page = [](int contents) {
    return fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> "
                       "/Contents {} 0 R >>", contents);
  };
  const auto stream = [](const std::string& data) { return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", data.size(), data); };
  // References use an object's place in this list, counted from 1: pages are 3 and 4, the fonts 5
  // and 6, the content streams 7 and 8. Moving an entry would break the numbers written into the
  // others.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                   page(7), page(8), helvetica, font,
                                   stream(vl::test::text_lines({paragraph(1)})),
                                   stream(vl::test::text_lines({paragraph(2)}) + "BT /F2 12 Tf 72 600 Td " + shown_in_it + " Tj ET\n")};
  // The extra objects follow the eight above, so the first is number 9 and the second 10. A font
  // that refers to them must use those numbers.
  objects.insert(objects.end(), more_objects.begin(), more_objects.end());
  return vl::test::pdf_from_objects(objects, "%PDF-1.7\n");
}

const std::string_view page_two_unreadable =
    "1 of 2 pages have text that cannot be mapped to characters (page 2); extracted content is incomplete";

}  // namespace

TEST_F(PdfDocuments, OnePageTextPdf) {
  ConversionOptions o;
  // A fixed clock makes the converted_on line predictable.
  o.clock = [] { return std::string("2025-03-07 14:05:09"); };
  o.file_id = "f";
  o.author_id = "a";
  const auto doc = convert("memo.pdf", vl::test::build_pdf({text_page({"Quarterly memo", "All is well."})}), o);
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status)) << doc.markdown;
  EXPECT_FALSE(doc.issue_code);
  EXPECT_EQ(doc.markdown.rfind("---\ntitle: memo\nsource_file: memo.pdf\nconverted_on: '2025-03-07 14:05:09'\n", 0), 0u);
  EXPECT_TRUE(doc.markdown.ends_with("---\n\n# memo\n\nQuarterly memo All is well.")) << doc.markdown;
  const auto& ok = std::get<ConversionSuccess>(doc.status);
  EXPECT_EQ(ok.content, doc.markdown);
  ASSERT_TRUE(ok.page_report);
  EXPECT_EQ(ok.page_report->page_count, 1u);
  // Characters other than whitespace: "Quarterly memo" gives 9 + 4 and "All is well." gives 3 + 2
  // + 5, together 23.
  EXPECT_EQ(ok.page_report->pages[0].text_chars, 23u);
  EXPECT_GT(ok.page_report->pages[0].content_bytes, 0u);
  ASSERT_EQ(doc.sections.size(), 1u);
  EXPECT_EQ(doc.sections[0].section_id, "f:0");
}

namespace {

std::string two_column_pdf() {
  FixturePage page;
  // The title starts at x 36, left of both columns, and runs across the gutter between them. It
  // has to be read before either column.
  page.content = vl::test::text_lines({"A Study Of Two Column Pages And How They Should Be Read By Machines"}, 36, 760, 14);
  std::vector<std::string> left, right;
  for (int i = 0; i < 12; ++i) {
    left.push_back("left column line " + std::to_string(i));
    right.push_back("right column words " + std::to_string(i));
  }
  // Both columns start at y 700 with the same spacing, so each row holds a left and a right line
  // on one baseline. Reading by baseline alone would mix the columns.
  page.content += vl::test::text_lines(left, 72, 700) + vl::test::text_lines(right, 320, 700);
  return vl::test::build_pdf({page});
}

// The first page of a paper: title and authors across the page, then two columns 24 points
// apart. The abstract and keywords share their baselines with the right column's first lines;
// below them the left column's leading differs, so some lines meet and others do not.
std::string paper_first_page_pdf() {
  // Lines about 240 points wide in 10-point Helvetica, as a justified column would be.
  const auto column_line = [](std::string text) {
    while (text.size() < 48) text += " word";
    // Padding stops at the first length of 48 or more, in steps of five characters: "Abstract"
    // with 8 gets eight words and ends at exactly 48. Every padded line is thus between 48 and 52
    // long, unless it was longer to begin with.
    return text;
  };
  // The two keyword lines are left unpadded, so the left column also has lines that end well short
  // of the gutter.
  const std::vector<std::string> front = {column_line("Abstract"),
                                          column_line("We present a tracing compiler that records loops"),
                                          column_line("as trees of traces and compiles them to machine"),
                                          column_line("code while an interpreter runs the rest of it."),
                                          "Keywords JavaScript, just-in-time compilation,",
                                          "trace trees.",
                                          column_line("1. Introduction"),
                                          column_line("Dynamic languages are often run by a small and")};
  std::vector<std::string> body, right;
  // The body starts at y 584 and goes down by 11, while the right column goes down by 12 from 680
  // and also has a line at 584. The baselines meet there, part at 573 and 572, and meet again
  // twelve lines further down at 452.
  for (int i = 0; i < 30; ++i) body.push_back(column_line("left text line " + std::to_string(i) + " of the first column"));
  for (int i = 0; i < 4; ++i) right.push_back(column_line("right opening line " + std::to_string(i)));
  // The fifth line on the right is at y 680 - 4 × 12 = 632, the same baseline as the keywords line
  // on the left, so these two are neighbours across the gutter.
  right.push_back("fast-starting bytecode interpreter. As the pro-");
  // The right column has 40 lines and ends lower than the left one, at y 212 against 265, so the
  // columns differ in length as well.
  for (int i = 0; i < 35; ++i) right.push_back(column_line("right text line " + std::to_string(i) + " of the second column"));
  FixturePage page;
  page.content = vl::test::text_lines({"Trace Trees for Fast Starting Interpreters"}, 150, 740, 16) +
                 vl::test::text_lines({"A. Author, B. Author and C. Author, Example University"}, 170, 715, 10) +
                 vl::test::text_lines(front, 54, 680, 10, 12) + vl::test::text_lines(body, 54, 584, 10, 11) +
                 vl::test::text_lines(right, 318, 680, 10, 12);
  return vl::test::build_pdf({page});
}

}  // namespace

TEST_F(PdfDocuments, TwoColumnPageReadsColumnByColumnWithSpaces) {
  const auto doc = convert("columns.pdf", two_column_pdf());
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status)) << doc.markdown;
  const std::string& md = doc.markdown;
  // The title spans both columns and still comes first, whole.
  EXPECT_EQ(md.rfind("A Study Of Two Column Pages", 0), 0u) << md;
  EXPECT_NE(md.find("left column line 0\n\nleft column line 1\n\n"), std::string::npos) << md;
  // The last line on the left comes before the first on the right, which holds only if the columns
  // were read one after the other.
  EXPECT_LT(md.find("left column line 11"), md.find("right column words 0"));
  EXPECT_NE(md.find("right column words 10\n\nright column words 11"), std::string::npos) << md;
}

TEST_F(PdfDocuments, PaperFirstPageReadsColumnByColumn) {
  const auto doc = convert("paper.pdf", paper_first_page_pdf());
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status)) << doc.markdown;
  const std::string& md = doc.markdown;
  EXPECT_EQ(md.find("trace trees. fast-starting"), std::string::npos) << md;
  EXPECT_EQ(md.find("column word right"), std::string::npos) << md;
  const std::vector<std::string> in_order = {"Trace Trees for Fast", "Example University", "Abstract",
                                             "Keywords JavaScript", "left text line 0 ", "left text line 29 ",
                                             "right opening line 0", "fast-starting bytecode", "right text line 0 ",
                                             "right text line 34 "};
  // Each phrase must come before the next one. A phrase that is missing gives npos, the largest
  // value there is, so the comparison that has it on the left fails.
  for (std::size_t i = 0; i + 1 < in_order.size(); ++i) {
    EXPECT_LT(md.find(in_order[i]), md.find(in_order[i + 1])) << in_order[i] << " / " << in_order[i + 1] << "\n" << md;
  }
}

TEST_F(PdfDocuments, TenPagesThreeOfThemImagesOnly) {
  std::vector<FixturePage> pages;
  // Three pages of ten lack text, a share of 30%, and they are spread through the file and not
  // gathered at one end.
  for (int i = 1; i <= 10; ++i) pages.push_back(i == 3 || i == 6 || i == 9 ? image_page() : text_page({paragraph(i)}));
  const auto doc = convert("scanned-in-part.pdf", vl::test::build_pdf(pages));
  ASSERT_TRUE(std::holds_alternative<ConversionPartial>(doc.status)) << doc.markdown;
  const auto& p = std::get<ConversionPartial>(doc.status);
  const std::string reason =
      "3 of 10 pages produced no extractable text (no extractable text layer on those pages); extracted content is "
      "incomplete";
  EXPECT_EQ(p.reason, reason);
  EXPECT_EQ(p.warnings, std::vector<std::string>{reason});
  EXPECT_EQ(p.kind, ConversionErrorKind::empty_text_layer);
  EXPECT_EQ(doc.issue_code, "partial_pdf");
  ASSERT_TRUE(p.page_report);
  ASSERT_EQ(p.page_report->pages.size(), 10u);
  EXPECT_EQ(p.page_report->page_count, 10u);
  for (std::uint32_t i = 0; i < 10; ++i) {
    const auto& page = p.page_report->pages[i];
    EXPECT_EQ(page.page_number, i + 1);
    // The index counts from 0, so 2, 5 and 8 are pages 3, 6 and 9.
    EXPECT_EQ(page.text_chars == 0, i == 2 || i == 5 || i == 8) << i;
    // A page that only draws an image is no decode failure: its content was read, it just holds no
    // text. The reason above therefore names the missing text layer.
    EXPECT_FALSE(page.decode_failed || page.filter_by_reference);
  }
  EXPECT_NE(doc.markdown.find(paragraph(10)), std::string::npos);
  // The pack build reaches the same verdict from the report.
  EXPECT_EQ(vl::model::conversion_issue_code(vl::core::page_text_entries(*p.page_report), p.page_report->page_count),
            "pages_missing_text");
}

TEST_F(PdfDocuments, OnlyTextOnPageTwoOfFive) {
  FixturePage empty;
  // Two kinds of page without text stand together here, three with no content and one with an
  // image, and they count alike: four of five.
  const auto doc = convert("sparse.pdf", vl::test::build_pdf({empty, text_page({paragraph(2)}), image_page(), empty, empty}));
  ASSERT_TRUE(std::holds_alternative<ConversionPartial>(doc.status)) << doc.markdown;
  const auto& p = std::get<ConversionPartial>(doc.status);
  EXPECT_EQ(p.reason.rfind("4 of 5 pages produced no extractable text", 0), 0u) << p.reason;
  // Pages without text leave nothing behind in the body, not even blank lines around the one
  // paragraph.
  EXPECT_EQ(doc.markdown, paragraph(2));
  EXPECT_GT(p.page_report->pages[1].text_chars, 16u);
  EXPECT_EQ(p.page_report->pages[0].text_chars, 0u);
}

TEST_F(PdfDocuments, DecodeFailuresAreNamedInTheReason) {
  std::vector<FixturePage> pages;
  for (int i = 1; i <= 5; ++i) {
    FixturePage p = text_page({paragraph(i)});
    // Pages 3, 4 and 5 carry streams that cannot be inflated. They are readable as objects, so the
    // file still loads and only these pages lose their text.
    if (i >= 3) p.filter = StreamFilter::broken_flate;
    pages.push_back(p);
  }
  const auto doc = convert("broken.pdf", vl::test::build_pdf(pages));
  ASSERT_TRUE(std::holds_alternative<ConversionPartial>(doc.status)) << doc.markdown;
  // Three of five pages is enough to be partial, and the flag from the content statistics changes
  // the cause given in brackets.
  EXPECT_EQ(std::get<ConversionPartial>(doc.status).reason,
            "3 of 5 pages produced no extractable text (content-stream decode failure); extracted content is incomplete");
  EXPECT_TRUE(std::get<ConversionPartial>(doc.status).page_report->pages[4].decode_failed);
}

// A font whose glyph names stand for no character and that carries no ToUnicode map: its text
// comes out as control characters, and the page is named as one whose text cannot be read.
TEST_F(PdfDocuments, AFontWithoutAUsableEncodingMakesItsPagePartial) {
  std::string widths, differences, codes;
  // Character codes 1 to 40 each get a width, a glyph name and a place in the shown string, so the
  // three lists have to stay the same length.
  for (int i = 1; i <= 40; ++i) {
    widths += " 500";
    differences += fmt::format(" /glyph{}x", i);
    // Two hex digits for each code, since a simple font reads one byte per character: 10 becomes
    // 0A and 40 becomes 28.
    codes += fmt::format("{:02X}", i);
  }
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Unnamed /FirstChar 1 /LastChar 40 /Widths [" + widths +
                           "] /Encoding << /Type /Encoding /Differences [1" + differences + "] >> >>";
  const auto doc = convert("symbols.pdf", pdf_with_second_font(font, {}, "<" + codes + ">"));
  const auto* partial = std::get_if<ConversionPartial>(&doc.status);
  ASSERT_TRUE(partial) << doc.markdown;
  EXPECT_EQ(doc.issue_code, "partial_pdf");
  EXPECT_EQ(partial->warnings, std::vector<std::string>{std::string(page_two_unreadable)});
  // The Helvetica text of the same page stays in the body, so the page is incomplete but not lost.
  EXPECT_NE(doc.markdown.find(paragraph(2)), std::string::npos);
}

// A CJK font that the file does not embed is read through the character collection's mapping
// data (poppler-data): with it, its characters are in the text; without it, the page is named.
// Either way the result never says "success" without them.
TEST_F(PdfDocuments, CjkTextWithoutEmbeddedFontsIsReadOrNamed) {
  // The descendant font is object 9 and its descriptor 10, the numbers that the extra objects
  // receive in pdf_with_second_font.
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [9 0 R] >>";
  const std::vector<std::string> descendant{
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) "
      "/Supplement 4 >> /FontDescriptor 10 0 R >>",
      "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 880 "
      "/Descent -120 /CapHeight 880 /StemV 80 >>"};
  // "中文文本的转换" ten times, as UCS-2.
  std::string shown;
  // Four hex digits for each of the seven characters, two bytes as the font's encoding expects.
  for (int i = 0; i < 10; ++i) shown += "4E2D65876587672C76848F6C6362";
  const auto doc = convert("cjk.pdf", pdf_with_second_font(type0, descendant, "<" + shown + ">"));
  // Whether the mapping data is installed depends on the machine, so both outcomes are accepted,
  // but each is held to its own status.
  if (doc.markdown.find("\u4E2D\u6587\u6587\u672C\u7684\u8F6C\u6362") != std::string::npos) {
    EXPECT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status)) << doc.markdown;
  } else {
    const auto* partial = std::get_if<ConversionPartial>(&doc.status);
    ASSERT_TRUE(partial) << doc.markdown;
    EXPECT_EQ(partial->warnings, std::vector<std::string>{std::string(page_two_unreadable)});
  }
  EXPECT_NE(doc.markdown.find(paragraph(2)), std::string::npos);
}

TEST_F(PdfDocuments, ScannedPdfAndEmptyPageTree) {
  const auto scan = convert("scan.pdf", vl::test::build_pdf({image_page(), image_page()}));
  EXPECT_EQ(scan.issue_code, "image_only_pdf");
  EXPECT_EQ(scan.markdown, "This PDF appears to contain only scanned images. OCR is required.");
  ASSERT_TRUE(std::holds_alternative<ConversionPartial>(scan.status));
  EXPECT_EQ(std::get<ConversionPartial>(scan.status).reason, "PDF produced empty text extraction");

  // A file without pages is a valid PDF. As no text operator is found in it, it gets the same
  // verdict as a scan.
  const auto none = convert("none.pdf", vl::test::build_pdf({}));
  EXPECT_EQ(none.issue_code, "image_only_pdf");

  // Text operators with a font that shows nothing.
  FixturePage unmapped;
  // The font is an ordinary one, but the string is five zero bytes, which give no readable
  // character. The text operator is still there, and that keeps the page from being called a scan.
  unmapped.content = "BT /F1 12 Tf 72 700 Td <0000000000> Tj ET";
  const auto blank = convert("blank.pdf", vl::test::build_pdf({unmapped}));
  EXPECT_EQ(blank.issue_code, "no_extractable_pdf_text") << blank.markdown;
}

TEST_F(PdfDocuments, Encryption) {
  const std::string plain = vl::test::build_pdf({text_page({"Encrypted but open to all readers."})});
  // An empty user password opens the file without asking, so the owner password does not stand in
  // the way of reading it.
  const auto open = convert("open.pdf", vl::test::encrypt_pdf(plain, "", "owner-secret"));
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(open.status)) << open.markdown;
  EXPECT_EQ(open.markdown, "Encrypted but open to all readers.");
  // Statistics are taken after decryption: the stream inflates.
  const auto& stats = std::get<ConversionSuccess>(open.status).page_report->pages[0];
  EXPECT_GT(stats.content_bytes, 0u);
  EXPECT_FALSE(stats.decode_failed);

  // Here reading needs the user password, which the pool is not given. The result is the general
  // extraction failure, the same as for a damaged file.
  const auto locked = convert("locked.pdf", vl::test::encrypt_pdf(plain, "user-secret", "owner-secret"));
  EXPECT_TRUE(is_failed(locked)) << locked.markdown;
  EXPECT_NE(locked.markdown.find("- Original filename: locked.pdf\n"), std::string::npos);
}

TEST_F(PdfDocuments, NotAPdfAndTruncatedPdfFail) {
  const auto text = convert("notes.pdf", "These are plain notes, not a PDF at all.\n");
  EXPECT_TRUE(is_failed(text));
  EXPECT_EQ(text.markdown,
            "# Conversion Failed\n\n- Original filename: notes.pdf\n- Status: failed\n- Error code: PdfExtractionFailed\n"
            "- Reason: PDF extraction failed. The file may be encrypted, corrupted, or use an unsupported encoding.\n");

  const std::string whole = vl::test::build_pdf({text_page({paragraph(1)}), text_page({paragraph(2)})});
  // Three cuts: one that loses just the last 40 bytes, where a PDF says how to find its objects,
  // one that keeps half of the file, and one that keeps 16 bytes, little more than the header.
  for (const std::size_t keep : {whole.size() - 40, whole.size() / 2, std::size_t{16}}) {
    SCOPED_TRACE(keep);
    EXPECT_TRUE(is_failed(convert("cut.pdf", whole.substr(0, keep))));
  }
  EXPECT_TRUE(is_failed(convert("empty.pdf", "")));
}

TEST_F(PdfDocuments, IndirectFiltersAreRepairedAndCounted) {
  FixturePage a = text_page({"Filter named by reference"});
  // Two forms of the same trait: here the filter name is an indirect object, in the next page the
  // array of filters is. Both have to be recognised for the count of 2 below.
  a.filter = StreamFilter::flate_by_reference;
  FixturePage b = text_page({"Filter array by reference"});
  b.filter = StreamFilter::flate_array_by_reference;
  const auto doc = convert("refs.pdf", vl::test::build_pdf({a, b}));
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status)) << doc.markdown;
  // The text is there in full, so the filters were followed for the text as well as for the
  // statistics.
  EXPECT_EQ(doc.markdown, "Filter named by reference\n\nFilter array by reference");
  const auto& report = *std::get<ConversionSuccess>(doc.status).page_report;
  EXPECT_EQ(report.repaired_streams, 2u);
  EXPECT_FALSE(report.pages[0].filter_by_reference);  // measured after the repair
}

TEST_F(PdfDocuments, ResultsComeBackInTheCallersOrder) {
  ConversionPool wide(pool_options(4));
  std::vector<ConversionJob> jobs;
  for (int i = 0; i < 24; ++i) {
    // The page counts run through 1, 9, 17, 25 and 33 as i % 5 goes from 0 to 4.
    std::vector<FixturePage> pages;
    // Uneven sizes so that later files often finish first.
    for (int k = 0; k < (i % 5) * 8 + 1; ++k) pages.push_back(text_page({"Marker" + std::to_string(i) + " page text"}));
    jobs.push_back({dir.write("doc" + std::to_string(i) + ".pdf", vl::test::build_pdf(pages)), body_only()});
  }
  jobs.push_back({dir.write("bad.pdf", "not a pdf"), body_only()});
  // The result at index i belongs to job i, whichever worker finished first.
  const auto results = wide.convert_all(jobs);
  ASSERT_EQ(results.size(), jobs.size());
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(results[i].ok()) << i;
    // The words after the number keep Marker1 from matching the text of Marker10.
    EXPECT_EQ(results[i]->markdown.rfind("Marker" + std::to_string(i) + " page text", 0), 0u) << i;
  }
  // The file that cannot be read fails in its own place, and the 24 before it are unaffected.
  EXPECT_TRUE(is_failed(*results.back()));
  // The pool keeps its workers: a second call converts as well.
  EXPECT_EQ(wide.convert_all(std::span(jobs).first(2))[1]->markdown.rfind("Marker1 ", 0), 0u);
  // No jobs is a valid request and gives an empty list.
  EXPECT_TRUE(wide.convert_all({}).empty());
}

namespace {

// A long report: running text under a footer, every ninth page in two columns, and pages whose
// content stream is made with `filter` from page `odd_from` on, every tenth page.
std::string long_report(int pages, StreamFilter odd_filter = StreamFilter::flate, int odd_from = 0) {
  std::vector<FixturePage> out;
  for (int i = 1; i <= pages; ++i) {
    FixturePage p;
    std::vector<std::string> lines;
    // The line number makes the thirty lines of a page differ from one another, so none of them
    // looks like a line repeated from page to page.
    for (int l = 0; l < 30; ++l) lines.push_back(paragraph(i) + " Line " + std::to_string(l) + ".");
    if (i % 9 == 0) {
      // The thirty lines are split into halves of fifteen that share their baselines, so pages 9,
      // 18, 27 and so on need column reading.
      std::vector<std::string> left(lines.begin(), lines.begin() + 15), right(lines.begin() + 15, lines.end());
      p.content = vl::test::text_lines(left, 72, 700, 9) + vl::test::text_lines(right, 320, 700, 9);
    } else {
      p.content = vl::test::text_lines(lines);
    }
    // The same line at the foot of each page, which the conversion is expected to recognise as a
    // repeated footer.
    p.content += vl::test::text_lines({"Quarterly review - confidential"}, 250, 40, 8);
    // With 75 pages and odd_from 40 the other filter goes to pages 40, 50, 60 and 70; with 20 it
    // goes to six pages. Zero, the default, turns it off, and every page gets the plain filter.
    p.filter = odd_from > 0 && i >= odd_from && i % 10 == 0 ? odd_filter : StreamFilter::flate;
    out.push_back(p);
  }
  return vl::test::build_pdf(out);
}

ConversionOptions full_options() {
  ConversionOptions o;
  // Two conversions of one file are compared byte for byte, so they must not write different
  // times.
  o.clock = [] { return std::string("2025-03-07 14:05:09"); };
  o.file_id = "f1";
  o.author_id = "a1";
  o.content_hash = std::string(64, 'c');
  return o;
}

}  // namespace

// A long file read in ranges by several workers is the same document, byte for byte, as one
// worker reading it in one pass; the ranges report how many pages are done as they come in. A
// file with damage is converted whole, and its repair still happens.
TEST_F(PdfDocuments, ALongFileReadInRangesIsTheDocumentOfOneReading) {
  ConversionPool split(pool_options(4));
  // Workers already running take ranges whatever the length: a long file starts them all first.
  ASSERT_TRUE(split.convert(dir.write("warm.pdf", long_report(300)), body_only()).ok());
  ConversionPoolOptions single = pool_options(4);
  // Zero turns splitting off: this pool reads any file in one pass and gives the document to
  // compare with.
  single.split_pdfs_above = 0;
  ConversionPool whole(single);
  struct Case {
    const char* what;
    std::string pdf;
    // Whether the progress reports are checked. The comparison with the single reading applies to
    // all the cases.
    bool read_in_ranges;
  };
  // The cases differ in length and in stream filters. 75 pages are above the size at which a file
  // is split, 32 are not.
  const Case cases[] = {
      {"sound long file", long_report(75), true},
      {"filters named by reference", long_report(75, StreamFilter::flate_by_reference, 40), false},
      {"streams that do not inflate", long_report(75, StreamFilter::broken_flate, 20), false},
      {"a file at the split size", long_report(32), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.write("long.pdf", c.pdf);
    ConversionOptions o = full_options();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    o.progress = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
    const auto ranged = split.convert(path, o);
    // Cleared before the second conversion, so progress holds the reports of the first one alone.
    o.progress = nullptr;
    const auto one = whole.convert(path, o);
    ASSERT_TRUE(ranged.ok() && one.ok());
    // Comparing the encoded form covers the status, page report and sections as well as the
    // markdown.
    EXPECT_EQ(vl::core::worker::encode_document(*ranged), vl::core::worker::encode_document(*one));
    // The first and the last place of the footer are the same, so it occurs at most once in 75
    // pages. Ranges that each kept their own copy would fail here.
    EXPECT_EQ(ranged->markdown.find("Quarterly review - confidential"), ranged->markdown.rfind("Quarterly review - confidential"));
    if (c.read_in_ranges) {
      ASSERT_GE(progress.size(), 3u);
      // Strictly rising: no report repeats a number or goes back, even though ranges may finish
      // out of order.
      for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);
      // The last report has to be complete, with all 75 pages done.
      EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{75}, std::uint64_t{75}));
    }
  }
  // The repair of the second case: ten streams named their filter by reference.
  const auto refs = whole.convert(dir.write("refs-long.pdf", long_report(75, StreamFilter::flate_by_reference, 1)), body_only());
  ASSERT_TRUE(refs.ok());
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(refs->status)) << refs->markdown;
  // From page 1 on, every tenth page names its filter by reference: 10, 20, 30, 40, 50, 60 and 70,
  // seven streams.
  EXPECT_EQ(std::get<ConversionSuccess>(refs->status).page_report->repaired_streams, 7u);
}

// Workers not yet running start for a file's page ranges only while its pages left repay a start:
// a file of a hundred pages is read by the one worker that opened it, a long one by several.
TEST_F(PdfDocuments, AFreshPoolStartsWorkersForRangesOnlyWhenThePagesRepayThem) {
  const auto starts = dir.path() / "starts.log";
  struct Case {
    int pages;
    std::size_t fewest, most;  // workers started
  };
  // For 96 pages the count must be exactly one. For 400 it is a range, because how many workers
  // join depends on timing; eight is the size of the pool.
  for (const Case c : {Case{96, 1, 1}, Case{400, 3, 8}}) {
    SCOPED_TRACE(c.pages);
    // The log is cleared between the cases, so the starts of the first are not counted for the
    // second.
    std::filesystem::remove(starts);
    ConversionPoolOptions options = pool_options(8);
    options.extra_worker_args = {"--test-note-start-in", starts.string()};  // each worker notes its start
    // A new pool for each case: workers already running would take ranges without a start, and
    // there would be nothing to count.
    ConversionPool fresh(options);
    const auto converted = fresh.convert(dir.write("long.pdf", long_report(c.pages)), body_only());
    ASSERT_TRUE(converted.ok()) << converted.error().text;
    // The text of the last page shows that the file was read to its end, however many workers took
    // part.
    EXPECT_NE(converted->markdown.find(paragraph(c.pages)), std::string::npos);
    const std::string log = vl::test::read_file(starts);
    // One line for each start, so the number of line ends is the number of workers.
    const auto started = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_GE(started, c.fewest);
    EXPECT_LE(started, c.most);
  }
}

namespace {

// pdftotext (poppler-utils) on `pdf` into `out`; false when it cannot run.
bool run_pdftotext(const std::filesystem::path& tool, const std::filesystem::path& pdf, const std::filesystem::path& out) {
  // The argument array points into these strings, so they have to live until the spawn call has
  // returned.
  const std::string t = tool.string(), p = pdf.string(), o = out.string();
  std::string enc = "-enc", utf8 = "UTF-8";
  // posix_spawn takes pointers to writable characters, hence the casts, and it finds the end of
  // the list by the null pointer.
  char* argv[] = {const_cast<char*>(t.c_str()), enc.data(), utf8.data(), const_cast<char*>(p.c_str()),
                  const_cast<char*>(o.c_str()), nullptr};
  pid_t pid = 0;
  // The tool is given by its full path, as posix_spawn does not search PATH. It returns an error
  // number directly, with 0 for success, and does not set errno for the caller to read.
  if (::posix_spawn(&pid, t.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  // Waiting also collects the child, so no zombie process stays behind. Only a normal exit with
  // status 0 counts; an end by a signal or any other status gives false.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> word_trigrams(const std::string& text) {
  std::vector<std::string> words, out;
  std::istringstream in(text);
  // Words are split at any whitespace, so line breaks and blank lines, which the two tools place
  // differently, have no influence.
  for (std::string w; in >> w;) words.push_back(w);
  // The test adds to i and does not subtract from the size, which would wrap round for fewer than
  // two words. Five words give three trigrams, two words give none.
  for (std::size_t i = 0; i + 2 < words.size(); ++i) out.push_back(words[i] + ' ' + words[i + 1] + ' ' + words[i + 2]);
  return out;
}

// The share of the peer's word trigrams that occur anywhere in ours.
double trigram_share(const std::string& peer, const std::string& ours) {
  const auto wanted = word_trigrams(peer);
  // A peer without three words asks for nothing, so its share is full; this also keeps the
  // division below from having a zero divisor.
  if (wanted.empty()) return 1.0;
  const auto have = word_trigrams(ours);
  const std::set<std::string> found(have.begin(), have.end());
  std::size_t hits = 0;
  // A trigram that the peer has several times counts each time, while ours are kept as a set and
  // need hold it just once. Extra text in ours does not lower the share: with three of four wanted
  // trigrams found it is 0.75.
  for (const auto& t : wanted) hits += found.count(t);
  return static_cast<double>(hits) / static_cast<double>(wanted.size());
}

}  // namespace

// Reading order beside pdftotext's, over the generated page layouts (journal pages with narrow
// gutters, three columns, side bars, tables) and the column PDFs of these tests: the share of
// pdftotext's word trigrams found in our text. bench/pdf_reading_order.py prints the same table
// for any PDFs; VL_READING_ORDER_PDFS=folder keeps the PDFs written here for it.
TEST_F(PdfDocuments, ReadingOrderFollowsPdftotext) {
  const std::filesystem::path tool = "/usr/bin/pdftotext";
  // A machine without the tool skips the test and does not fail it.
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  std::vector<std::filesystem::path> pdfs;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VL_SOURCE_DIR) / "tests/fixtures/pdf_layouts")) {
    if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
  }
  // Directory entries come in no fixed order; sorting keeps the printed table the same from run to
  // run.
  std::sort(pdfs.begin(), pdfs.end());
  // Checked before the PDFs written below are added, so a missing or emptied folder of layouts
  // cannot pass unnoticed.
  ASSERT_GE(pdfs.size(), 8u);
  const std::pair<const char*, std::string> written[] = {
      {"test_two_columns.pdf", two_column_pdf()},
      {"test_paper_first_page.pdf", paper_first_page_pdf()},
      {"test_long_report.pdf", long_report(75)},
      {"test_memo.pdf", vl::test::build_pdf({text_page({"Quarterly memo", "All is well."}), text_page({paragraph(2)})})},
  };
  const char* keep = std::getenv("VL_READING_ORDER_PDFS");
  for (const auto& [name, bytes] : written) {
    pdfs.push_back(dir.write(name, bytes));
    // The folder has to exist already: a file stream creates no folders, and a failed open goes by
    // silently here.
    if (keep) std::ofstream(std::filesystem::path(keep) / name, std::ios::binary) << bytes;
  }
  double sum = 0;
  for (const auto& pdf : pdfs) {
    SCOPED_TRACE(pdf.filename().string());
    // Named after its PDF, so the output of one file does not overwrite that of another.
    const auto out = dir.path() / (pdf.filename().string() + ".txt");
    ASSERT_TRUE(run_pdftotext(tool, pdf, out));
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses around the first argument keep the line from being parsed as the
    // declaration of a function.
    const std::string peer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Body only, because front matter would add words that the peer cannot have.
    auto ours = pool.convert(pdf, body_only());
    ASSERT_TRUE(ours.ok());
    const double share = trigram_share(peer, ours->markdown);
    std::printf("  %-30s %.3f\n", pdf.filename().string().c_str(), share);
    // A single layout may fall behind the peer to this point, while the mean below has a higher
    // bar. With twelve files, one at 0.85 means that the others must average about 0.96.
    EXPECT_GE(share, 0.85);
    sum += share;
  }
  // There are at least eight files at this point, so the division has a divisor.
  const double mean = sum / static_cast<double>(pdfs.size());
  std::printf("  %-30s %.3f\n", "mean", mean);
  EXPECT_GE(mean, 0.95);
}
