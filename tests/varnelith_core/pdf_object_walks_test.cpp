// Object-side passes over qpdf: content statistics, filter repair, the fallback text walk and the
// text-operator inspection; and the word walk over poppler.
#include <gtest/gtest.h>

#include <stdexcept>

#include "varnelith_core/pdf/libraries.hpp"
#include "varnelith_core/pdf_fixtures.hpp"

namespace pdf = vl::core::pdf;
using vl::test::FixturePage;
using vl::test::StreamFilter;

namespace {

// The real libraries, from the PDF module beside this test program.
pdf::PdfLibraries libraries() {
  // A failed load is thrown instead of asserted because gtest's fatal assertions work only in
  // functions that return void, while this one has to hand back a value.
  auto loaded = pdf::pdf_libraries();
  if (!loaded.ok()) throw std::runtime_error(loaded.error().text);  // the test fails with the reason
  // The move lets the value be taken out of the result instead of copied, and loaded is not used
  // again after it.
  return std::move(loaded).value();
}
// libraries() returns a temporary, so this can bind only because objects is itself a reference.
// Were the member held by value, the non-const reference could not be returned from here. The same
// goes for text below.
pdf::PdfObjectLibrary& qpdf_library() { return libraries().objects; }
pdf::PdfTextLibrary& poppler_library() { return libraries().text; }

// The plain text of one page, its word boxes dropped.
vl::Result<std::string> page_text(pdf::PdfTextDocument& doc, std::uint32_t n) {
  // read_page reports its word boxes to a collector as it goes, so one has to be supplied. It dies
  // with this call and only the returned text or error reaches the test.
  pdf::SpanCollector ignored;
  return doc.read_page(n, ignored);
}

// gtest builds a new fixture for each test, so the directory and the file counter start afresh
// every time.
class ObjectWalks : public testing::Test {
 protected:
  std::unique_ptr<pdf::PdfObjectDocument> load(const std::vector<FixturePage>& pages) {
    // The counter gives f1.pdf, f2.pdf and so on, so a test that loads several documents does not
    // write over the file behind an earlier one.
    auto loaded = qpdf_library().load_file(dir.write("f" + std::to_string(++n) + ".pdf", vl::test::build_pdf(pages)));
    // ASSERT_TRUE would not compile here because the function returns a value. The load error is
    // printed with the failure.
    EXPECT_TRUE(loaded.document) << loaded.error;
    return std::move(loaded.document);
  }
  static FixturePage page(std::string content, StreamFilter filter = StreamFilter::none) {
    FixturePage p;
    p.content = std::move(content);
    p.filter = filter;
    return p;
  }
  vl::test::TempDir dir;
  int n = 0;
};

}  // namespace

TEST_F(ObjectWalks, FallbackWalkJoinsTextOperators) {
  struct Case {
    std::string content, text;
  };
  // Moves inside a text block (Td, TD, T*) become one space, while both quote operators start a
  // new line. The double quote takes two spacing numbers before its string, so 1 and 2 are dropped
  // and b is kept. In a TJ array the number -120 adds no space, so Wor and ld join up.
  const Case cases[] = {
      {"BT (Hello) Tj 10 0 Td (World) Tj ET", "Hello World"},
      {"BT (only quoted) ' ET", "only quoted"},                      // the leading line feed is trimmed
      {"BT (a) Tj 1 2 (b) \" (c) ' ET", "a\nb\nc"},
      {"BT [(Wor) -120 (ld)] TJ ET", "World"},
      {"BT (x) Tj T* (y) Tj 0 -2 TD (z) Tj ET", "x y z"},
      {"BT (   ) Tj 5 0 Td (next) Tj ET", "next"},                    // blank string adds nothing, Td a space
      {"BT <FEFF00480069> Tj ET", "Hi"},                               // UTF-16 behind its byte-order mark
      {"BT 12 Tj /Name TJ ET", ""},                                    // operands of the wrong type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto doc = load({page(c.content)});
    const auto pages = pdf::walk_text_operators(*doc);
    // A page without text adds no entry at all, so an empty expectation means an empty list and
    // not a list holding one empty string.
    if (c.text.empty()) {
      EXPECT_TRUE(pages.empty());
    } else {
      // Fatal, because pages[0] is read next and must exist.
      ASSERT_EQ(pages.size(), 1u);
      EXPECT_EQ(pages[0], c.text);
    }
  }
}

TEST_F(ObjectWalks, FallbackWalkSkipsEmptyAndUnreadablePages) {
  // The first page holds only blanks and the second does not inflate. Just the third yields an
  // entry, so an index in the result is not a page number.
  auto doc = load({page("BT (  ) Tj 1 0 Td ET"), page("BT (two) Tj ET", StreamFilter::broken_flate),
                   page("BT (three) Tj ET", StreamFilter::flate)});
  EXPECT_EQ(pdf::walk_text_operators(*doc), std::vector<std::string>{"three"});
}

TEST_F(ObjectWalks, TextOperatorInspection) {
  auto image = page(vl::test::image_only_content());
  image.draws_image = true;
  // Each document is a temporary that lives to the end of its statement, long enough for the
  // inspection to run on it.
  EXPECT_FALSE(*pdf::has_text_operators(*load({image, image})));
  // One page with text is enough, even when it follows a page that only draws an image.
  EXPECT_TRUE(*pdf::has_text_operators(*load({image, page("BT (x) Tj ET")})));
  EXPECT_FALSE(*pdf::has_text_operators(*load({})));

  // The image page comes first and settles nothing, so the inspection has to go on to the damaged
  // page. That gives an error and not a plain "no text", unlike the fallback walk, which passes
  // over such a page.
  const auto failed = pdf::has_text_operators(*load({image, page("BT (x) Tj ET", StreamFilter::broken_flate)}));
  ASSERT_FALSE(failed.ok());
  // rfind with start 0 can match only at the front, so this checks the prefix and leaves the
  // library's own wording after it open.
  EXPECT_EQ(failed.error().text.rfind("failed to read pdf page content: ", 0), 0u) << failed.error().text;

  // This overload opens the file itself, and a failure to open carries a different prefix from a
  // failure to read page content.
  const auto not_pdf = pdf::has_text_operators(qpdf_library(), dir.write("x.pdf", "plain text, not a PDF"));
  ASSERT_FALSE(not_pdf.ok());
  EXPECT_EQ(not_pdf.error().text.rfind("failed to inspect pdf for text operators: ", 0), 0u);
}

TEST_F(ObjectWalks, ContentStatistics) {
  auto by_ref = page("BT (x) Tj ET", StreamFilter::flate_by_reference);
  const std::string garbage = "this is not a content stream at all ((( <<";
  auto doc = load({page(garbage), by_ref, page("", StreamFilter::broken_flate), page("BT (ok) Tj ET", StreamFilter::flate)});
  // The range from 0 to SIZE_MAX takes in every page, damaged ones included: four pages in, four
  // entries out.
  const auto stats = doc->page_content_stats(0, SIZE_MAX);
  ASSERT_EQ(stats.size(), 4u);
  // Page numbers count from 1 while the vector counts from 0.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(stats[i].page_number, i + 1);
  // 1. No filter: counted, never decoded, never flagged.
  EXPECT_EQ(stats[0].content_bytes, garbage.size());
  EXPECT_FALSE(stats[0].decode_failed || stats[0].filter_by_reference);
  // 2. Filter by reference: both flags, no decoding.
  EXPECT_TRUE(stats[1].filter_by_reference && stats[1].decode_failed);
  // 3. Bytes that do not inflate.
  EXPECT_EQ(stats[2].content_bytes, 40u);
  EXPECT_TRUE(stats[2].decode_failed);
  // Only the reference flag tells this damage from case 2, as decode_failed is set in both.
  EXPECT_FALSE(stats[2].filter_by_reference);
  // 4. Sound.
  EXPECT_FALSE(stats[3].decode_failed || stats[3].filter_by_reference);
  EXPECT_GT(stats[3].content_bytes, 0u);
}

TEST_F(ObjectWalks, FilterThatDecodesToNothing) {
  // ASCII hex of white space alone decodes to no bytes: a failure only beyond 32 raw bytes.
  auto doc = load({page(std::string(31, ' ') + ">", StreamFilter::ascii_hex),
                   page(std::string(32, ' ') + ">", StreamFilter::ascii_hex)});
  const auto stats = doc->page_content_stats(0, SIZE_MAX);
  ASSERT_EQ(stats.size(), 2u);
  // 31 blanks and the closing mark make 32 raw bytes, which still passes. One blank more makes 33
  // and is flagged.
  EXPECT_EQ(stats[0].content_bytes, 32u);
  EXPECT_FALSE(stats[0].decode_failed);
  EXPECT_EQ(stats[1].content_bytes, 33u);
  EXPECT_TRUE(stats[1].decode_failed);
}

TEST_F(ObjectWalks, RepairMakesFilterEntriesDirect) {
  // This page sets a font and a position because poppler reads it back at the end and shows no
  // text without a font. The qpdf walk needs neither, so the other two pages leave them out.
  auto array_ref = page("BT /F1 12 Tf 72 700 Td (array) Tj ET", StreamFilter::flate_array_by_reference);
  auto both = page("BT (both) Tj ET", StreamFilter::flate_by_reference);
  both.stream_dict_extra = "/DecodeParms " + std::to_string(vl::test::empty_dict_object) + " 0 R";
  auto dangling = page("BT (dangling) Tj ET", StreamFilter::flate);
  // Here the filter itself is direct and only the parameters point to an object that does not
  // exist. The page must still decode, and it adds nothing to the repair count of 2.
  dangling.stream_dict_extra = "/DecodeParms " + std::to_string(vl::test::missing_object) + " 0 R";
  auto doc = load({array_ref, both, dangling});
  EXPECT_EQ(doc->repair_indirect_stream_filters(), 2u);  // a stream with both keys counts once
  const auto stats = doc->page_content_stats(0, SIZE_MAX);
  for (const auto& s : stats) EXPECT_FALSE(s.filter_by_reference) << s.page_number;
  // Clearing the flag is not enough: all three streams must also decode after the repair.
  EXPECT_EQ(pdf::walk_text_operators(*doc), (std::vector<std::string>{"array", "both", "dangling"}));
  EXPECT_EQ(doc->repair_indirect_stream_filters(), 0u);  // nothing left to repair

  // The written bytes read back with the text extractor.
  const auto bytes = doc->write_bytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  // A second library reads the written bytes, which shows that the repair reached the output and
  // not just the document in memory.
  auto text = poppler_library().load_bytes(*bytes);
  ASSERT_TRUE(text.document) << text.error;
  EXPECT_NE(page_text(*text.document, 1)->find("array"), std::string::npos);
}

TEST_F(ObjectWalks, LoadFailures) {
  auto& library = qpdf_library();
  const auto text = library.load_file(dir.write("t.pdf", "just some words"));
  EXPECT_FALSE(text.document);
  // needs_password sets a locked file apart from one that is no PDF at all. Both come back without
  // a document.
  EXPECT_FALSE(text.needs_password);
  const auto plain = vl::test::build_pdf({page("BT /F1 12 Tf 72 700 Td (secret) Tj ET")});
  const auto locked = library.load_file(dir.write("l.pdf", vl::test::encrypt_pdf(plain, "user", "owner")));
  EXPECT_FALSE(locked.document);
  EXPECT_TRUE(locked.needs_password);
  // With an empty user password a PDF opens without asking, though its content is still encrypted,
  // so the walk below also proves decryption.
  const auto open = library.load_file(dir.write("o.pdf", vl::test::encrypt_pdf(plain, "", "owner")));
  ASSERT_TRUE(open.document);
  EXPECT_EQ(pdf::walk_text_operators(*open.document), std::vector<std::string>{"secret"});
}

TEST_F(ObjectWalks, PopplerWordWalk) {
  FixturePage p = page(vl::test::text_lines({"Hello wide world"}, 100, 700, 10));
  // Page sizes of its own make the expected boxes easy to work out.
  p.width = 500;
  p.height = 800;
  FixturePage blank = page("");
  const auto path = dir.write("w.pdf", vl::test::build_pdf({p, blank}));
  auto loaded = poppler_library().load_file(path);
  ASSERT_TRUE(loaded.document) << loaded.error;
  const auto pages = pdf::collect_positioned_spans(*loaded.document);
  ASSERT_TRUE(pages.ok());
  // The blank page keeps its place with an empty span list, unlike in the fallback walk, so here
  // the index plus one is the page number.
  ASSERT_EQ(pages->size(), 2u);
  const auto& first = (*pages)[0];
  EXPECT_EQ(first.width, 500);
  EXPECT_EQ(first.height, 800);
  EXPECT_EQ(first.page_number, 1u);
  ASSERT_EQ(first.spans.size(), 3u);
  EXPECT_EQ(first.spans[0].text, "Hello");
  EXPECT_NEAR(first.spans[0].x, 100, 0.5);
  // The tolerance is wider than for x because the top of a word box depends on the font's metrics
  // and not on the baseline alone.
  EXPECT_NEAR(first.spans[0].y, 100, 3);  // about 800 - 700, measured from the top
  EXPECT_NEAR(first.spans[0].font_size, 10, 0.01);
  EXPECT_TRUE(first.spans[0].space_after);
  // The last word of the line has no space after it.
  EXPECT_FALSE(first.spans[2].space_after);
  EXPECT_GT(first.spans[0].width, 10);
  EXPECT_TRUE((*pages)[1].spans.empty());
  EXPECT_EQ((*pages)[1].page_number, 2u);

  // Pages count from 1, so 3 lies just past the end of this document and must give an error.
  EXPECT_FALSE(page_text(*loaded.document, 3).ok());
  EXPECT_EQ(page_text(*loaded.document, 1)->find("Hello wide world"), 0u);
  EXPECT_EQ(loaded.document->page_count(), 2u);
  EXPECT_FALSE(loaded.document->reported_damage());
}

TEST_F(ObjectWalks, PopplerLoadFailures) {
  auto& library = poppler_library();
  EXPECT_FALSE(library.load_file(dir.write("t.pdf", "just some words")).document);
  // An empty buffer must be turned down like any other input that is no PDF.
  EXPECT_FALSE(library.load_bytes("").document);
  const auto plain = vl::test::build_pdf({page("BT /F1 12 Tf 72 700 Td (secret) Tj ET")});
  const auto locked = library.load_file(dir.write("l.pdf", vl::test::encrypt_pdf(plain, "user", "owner")));
  EXPECT_FALSE(locked.document);
  EXPECT_TRUE(locked.needs_password);
  const auto open = library.load_file(dir.write("o.pdf", vl::test::encrypt_pdf(plain, "", "owner")));
  ASSERT_TRUE(open.document);
  EXPECT_NE(page_text(*open.document, 1)->find("secret"), std::string::npos);
}
