// Column layout: lines, segments, gutter search, reading order and word breaks.
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "varnelith_core/pdf/pdf_internal.hpp"

namespace pdf = vl::core::pdf;

namespace {

pdf::TextSpan span(std::string text, double x, double y, double width, bool space_after = false) {
  return pdf::TextSpan{.text = std::move(text), .x = x, .y = y, .width = width, .font_size = 10, .space_after = space_after};
}

// The label with its number appended, not "L" + std::to_string(i): GCC 12 at -O3 draws a false
// -Wrestrict from that.
std::string numbered(std::string_view label, int i) {
  std::string out(label);
  out += std::to_string(i);
  return out;
}

// Two columns of `lines` lines each, starting at left_x and right_x, under a full-width heading.
pdf::PageSpans two_columns(double left_x, double right_x, int lines = 40, double width = 612) {
  pdf::PageSpans page;
  page.width = width;
  page.page_number = 1;
  page.spans.push_back(span("Heading", 36, 20, 540));
  for (int i = 0; i < lines; ++i) {
    page.spans.push_back(span(numbered("L", i), left_x, 60 + 14 * i, 60));
    page.spans.push_back(span(numbered("R", i), right_x, 60 + 14 * i, 60));
  }
  return page;
}

std::size_t pos(const std::string& text, const std::string& needle) { return text.find(needle); }

}  // namespace

TEST(ColumnLayout, TwoColumnsReadColumnByColumn) {
  const auto text = pdf::build_layout_text({two_columns(72, 320)});
  ASSERT_TRUE(text);
  EXPECT_LT(pos(*text, "Heading"), pos(*text, "L0"));
  EXPECT_LT(pos(*text, "L39"), pos(*text, "R0"));
  EXPECT_EQ(text->rfind("Heading\n\nL0\n\nL1\n\nL2\n\n", 0), 0u);
}

TEST(ColumnLayout, NarrowLeftColumnBesideAWideOneIsReadLast) {
  // Left column from x = 200: 120 wide to the right column, below 0.38 x 612, beside a right
  // column of 240: a sidebar.
  auto page = two_columns(200, 320);
  for (auto& s : page.spans) s.width = s.text.front() == 'R' ? 240 : s.width;
  const auto text = pdf::build_layout_text({page});
  ASSERT_TRUE(text);
  EXPECT_LT(pos(*text, "Heading"), pos(*text, "R0"));
  EXPECT_LT(pos(*text, "R39"), pos(*text, "L0"));
  // Two equal columns are read left first, however narrow.
  const auto equal = pdf::build_layout_text({two_columns(200, 320)});
  ASSERT_TRUE(equal);
  EXPECT_LT(pos(*equal, "L39"), pos(*equal, "R0"));
}

TEST(ColumnLayout, TextAcrossThePageIsReadWhereItStands) {
  auto page = two_columns(72, 320);
  page.spans.push_back(span("Footnote", 36, 700, 540));
  const auto text = pdf::build_layout_text({page});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Heading\n\nL0", 0), 0u);
  EXPECT_TRUE(text->ends_with("R39\n\nFootnote")) << *text;
}

// Between two runs of columns, a paragraph across the page: the upper columns, the paragraph,
// the lower columns.
TEST(ColumnLayout, ColumnsAboveAndBelowAWideParagraph) {
  pdf::PageSpans page;
  page.width = 612;
  for (int i = 0; i < 10; ++i) {
    page.spans.push_back(span(numbered("a", i), 54, 60 + 12 * i, 240));
    page.spans.push_back(span(numbered("b", i), 318, 60 + 12 * i, 240));
    page.spans.push_back(span(numbered("c", i), 54, 260 + 12 * i, 240));
    page.spans.push_back(span(numbered("d", i), 318, 260 + 12 * i, 240));
  }
  for (int i = 0; i < 3; ++i) page.spans.push_back(span(numbered("wide", i), 54, 200 + 12 * i, 504));
  const auto text = pdf::build_layout_text({page});
  ASSERT_TRUE(text);
  const std::vector<std::string> in_order = {"a0", "a9", "b0", "b9", "wide0", "wide2", "c0", "c9", "d0", "d9"};
  for (std::size_t i = 0; i + 1 < in_order.size(); ++i) EXPECT_LT(pos(*text, in_order[i]), pos(*text, in_order[i + 1])) << *text;
}

// Three columns 10 points apart, justified (one span per line, edge to edge), under a title set
// larger that stands inside the middle column's width.
TEST(ColumnLayout, ThreeNarrowlyPartedColumnsUnderATitle) {
  pdf::PageSpans page;
  page.width = 612;
  pdf::TextSpan title = span("Bulletin", 250, 30, 110);
  title.font_size = 18;
  page.spans.push_back(title);
  for (int i = 0; i < 30; ++i) {
    for (int c = 0; c < 3; ++c) page.spans.push_back(span(numbered(std::string(1, static_cast<char>('p' + c)), i), 40 + 180 * c, 70 + 11 * i, 170));
  }
  const auto text = pdf::build_layout_text({page});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Bulletin\n\np0\n\np1\n\n", 0), 0u) << *text;
  EXPECT_LT(pos(*text, "p29"), pos(*text, "q0"));
  EXPECT_LT(pos(*text, "q29"), pos(*text, "r0"));
}

// Rows set further apart than lines of text are a table: read across, row by row; a table whose
// rows stand as close as lines of text is read column by column, as its columns are.
TEST(ColumnLayout, TablesAcrossWhenTheirRowsStandApart) {
  const auto table = [](double pitch) {
    pdf::PageSpans page;
    page.width = 612;
    for (int i = 0; i < 8; ++i) {
      for (int c = 0; c < 4; ++c) page.spans.push_back(span(numbered(std::string(1, static_cast<char>('k' + c)), i), 72 + 110 * c, 100 + pitch * i, 40));
    }
    return page;
  };
  const auto spaced = pdf::layout_page(table(18));
  EXPECT_FALSE(spaced.split);
  EXPECT_EQ(spaced.text.rfind("k0\n\nl0\n\nm0\n\nn0\n\nk1", 0), 0u) << spaced.text;
  const auto close = pdf::layout_page(table(12));
  EXPECT_TRUE(close.split);
  EXPECT_EQ(close.text.rfind("k0\n\nk1\n\n", 0), 0u) << close.text;
}

TEST(ColumnLayout, NoGutterGivesNoLayoutText) {
  pdf::PageSpans page;
  page.width = 612;
  for (int i = 0; i < 30; ++i) page.spans.push_back(span("line", 72, 60 + 14 * i, 300));
  EXPECT_FALSE(pdf::build_layout_text({page}));
  EXPECT_FALSE(pdf::build_layout_text({}));
  EXPECT_FALSE(pdf::build_layout_text({pdf::PageSpans{}}));
}

// Columns are parted by white space on the page: text beyond the media box's width (a page
// reported too narrow) is read in line order.
TEST(ColumnLayout, GuttersLieOnThePage) {
  auto narrow_page = [](double width, double right_x) {
    pdf::PageSpans page;
    page.width = width;
    for (int i = 0; i < 10; ++i) {
      page.spans.push_back(span("a", 0, 10 * i, 5));
      page.spans.push_back(span("b", right_x, 10 * i, 5));
    }
    return page;
  };
  EXPECT_TRUE(pdf::build_layout_text({narrow_page(80, 65)}));
  EXPECT_TRUE(pdf::build_layout_text({narrow_page(60, 45)}));
  EXPECT_FALSE(pdf::build_layout_text({narrow_page(4, 45)}));
}

TEST(ColumnLayout, AbsurdPageWidthsAreNotSplit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(pdf::build_layout_text({two_columns(72, 320, 40, 200001)}));
  EXPECT_FALSE(pdf::build_layout_text({two_columns(72, 320, 40, inf)}));
  EXPECT_TRUE(pdf::build_layout_text({two_columns(72, 100320, 40, 200000)}));
  // A NaN width counts as 1.0: every segment is full width, nothing to split.
  EXPECT_FALSE(pdf::build_layout_text({two_columns(72, 320, 40, nan)}));
}

TEST(ColumnLayout, NonFiniteCoordinatesDoNotBreakTheWalk) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto page = two_columns(72, 320);
  page.spans.push_back(span("nan-x", nan, 100, 10));
  page.spans.push_back(span("nan-y", 72, nan, 10));
  page.spans.push_back(span("inf-x", inf, 100, 10));
  page.spans.push_back(span("neg-inf-x", -inf, 100, 10));
  const auto text = pdf::build_layout_text({page});
  ASSERT_TRUE(text);
  for (const char* word : {"nan-x", "nan-y", "inf-x", "neg-inf-x", "L0", "R39"}) {
    EXPECT_NE(text->find(word), std::string::npos) << word;
  }
}

// A page that is certainly split, plus one line of test spans far below the columns.
std::string layout_with_line(const std::vector<pdf::TextSpan>& extra) {
  auto page = two_columns(72, 320);
  for (auto s : extra) {
    s.y += 1000;
    page.spans.push_back(s);
  }
  return *pdf::build_layout_text({page});
}

TEST(ColumnLayout, LineToleranceAndDrift) {
  // y differing by 2.0: one line, one segment; by 2.5: two lines.
  EXPECT_NE(layout_with_line({span("Same", 72, 0, 20, true), span("line", 94, 2.0, 20)}).find("Same line"),
            std::string::npos);
  EXPECT_NE(layout_with_line({span("Two", 72, 0, 20, true), span("lines", 94, 2.5, 20)}).find("Two\n\nlines"),
            std::string::npos);
  // 0, 1.5, 3.0: the third would widen the line to 3.0.
  EXPECT_NE(layout_with_line({span("a", 72, 0, 5, true), span("b", 80, 1.5, 5, true), span("c", 88, 3.0, 5)})
                .find("a b\n\nc"),
            std::string::npos);
}

TEST(ColumnLayout, SegmentGap) {
  // In 20-point type: a gap of 48.0 keeps one segment (and is a word break), 48.5 parts it.
  const auto large = [](std::string text, double x) {
    auto s = span(std::move(text), x, 0, 20);
    s.font_size = 20;
    return s;
  };
  EXPECT_NE(layout_with_line({large("near", 72), large("far", 140)}).find("near far"), std::string::npos);
  EXPECT_NE(layout_with_line({large("near", 72), large("far", 140.5)}).find("near\n\nfar"), std::string::npos);
  // In 10-point type a gap over 2.5 times the size parts it already.
  EXPECT_NE(layout_with_line({span("near", 72, 0, 20), span("far", 116, 0, 20)}).find("near far"), std::string::npos);
  EXPECT_NE(layout_with_line({span("near", 72, 0, 20), span("far", 118, 0, 20)}).find("near\n\nfar"), std::string::npos);
}

TEST(ColumnLayout, SpansKeepTheirWordBreaks) {
  // Adjacent spans: no break without the flag; the flag or a gap over 0.15 x font size gives one.
  EXPECT_NE(layout_with_line({span("Hel", 72, 0, 15), span("lo", 87, 0, 10)}).find("Hello"), std::string::npos);
  EXPECT_NE(layout_with_line({span("Hello", 72, 0, 25, true), span("World", 97, 0, 25)}).find("Hello World"),
            std::string::npos);
  EXPECT_NE(layout_with_line({span("Hello", 72, 0, 25), span("World", 99, 0, 25)}).find("Hello World"),
            std::string::npos);  // gap 2 > 1.5
  EXPECT_NE(layout_with_line({span("Hello", 72, 0, 25), span("World", 98.4, 0, 25)}).find("HelloWorld"),
            std::string::npos);  // gap 1.4 < 1.5
  EXPECT_NE(layout_with_line({span("Hello ", 72, 0, 30, true), span("World", 102, 0, 25)}).find("Hello World"),
            std::string::npos);  // a span's own space is not doubled
}

// A line below the columns that stands in the left one's white space (clear of the right
// column's text) is read with the left column; one under the right column with the right.
TEST(ColumnLayout, LinesBelowColumnsJoinTheColumnTheyStandIn) {
  auto page = two_columns(72, 320);
  page.spans.push_back(span("Stray", 200, 2000, 50));
  page.spans.push_back(span("Under", 330, 2000, 40));
  const auto text = pdf::build_layout_text({page});
  ASSERT_TRUE(text);
  EXPECT_LT(pos(*text, "L39"), pos(*text, "Stray"));
  EXPECT_LT(pos(*text, "Stray"), pos(*text, "R0"));
  EXPECT_TRUE(text->ends_with("R39\n\nUnder")) << *text;
}

TEST(ColumnLayout, WholeDocumentTextWhenOnePageSplits) {
  pdf::PageSpans plain;
  plain.width = 612;
  plain.spans.push_back(span("Plain page", 72, 100, 60));
  pdf::PageSpans empty;
  empty.width = 612;
  const auto text = pdf::build_layout_text({plain, empty, two_columns(72, 320)});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Plain page\n\nHeading\n\nL0", 0), 0u);
}

// Columns 24 points apart whose lines share their baselines join into one segment per line by
// the segment gap alone; the band they leave empty between them still parts them.
TEST(ColumnLayout, CloseColumnsOnSharedBaselinesArePartedAtTheirGutter) {
  pdf::PageSpans page;
  page.width = 612;
  page.spans.push_back(span("Title", 150, 20, 320));
  for (int i = 0; i < 30; ++i) {
    const double y = 60 + 12 * i;
    // Two words per column line, so word gaps fall inside the columns as well.
    page.spans.push_back(span(numbered("L", i), 54, y, 100, true));
    page.spans.push_back(span(numbered("l", i), 158, y, 136));
    page.spans.push_back(span(numbered("R", i), 318, y, 120, true));
    page.spans.push_back(span(numbered("r", i), 442, y, 116));
  }
  const auto text = pdf::build_layout_text({page});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Title\n\nL0 l0\n\nL1 l1\n\n", 0), 0u) << *text;
  EXPECT_LT(pos(*text, "L29 l29"), pos(*text, "R0 r0")) << *text;
  EXPECT_EQ(pos(*text, "l0 R0"), std::string::npos);
}

// A long abstract across the page above columns 10 points apart: its lines cross the gutter, yet
// the columns' lines that share a baseline are still parted there.
TEST(ColumnLayout, AbstractAcrossThePageDoesNotHideANarrowGutter) {
  pdf::PageSpans page;
  page.width = 595;
  for (int i = 0; i < 20; ++i) {
    for (double x = 56; x < 530; x += 33) page.spans.push_back(span(numbered("w", i), x, 40 + 12 * i, 30, true));
  }
  for (int i = 0; i < 8; ++i) {
    page.spans.push_back(span(numbered("L", i), 56, 300 + 12 * i, 236));
    page.spans.push_back(span(numbered("R", i), 302, 300 + 12 * i, 236));
  }
  const auto text = pdf::build_layout_text({page});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("L0 R0"), std::string::npos) << *text;
  EXPECT_LT(pos(*text, "w19"), pos(*text, "L0"));
  EXPECT_LT(pos(*text, "L7"), pos(*text, "R0"));
}

// A narrow first column (a table's labels), or a single column, has no gutter to part it.
TEST(ColumnLayout, NarrowColumnsAndSingleColumnsAreNoGutter) {
  pdf::PageSpans table;
  table.width = 612;
  for (int i = 0; i < 30; ++i) {
    table.spans.push_back(span(numbered("Name", i), 54, 60 + 12 * i, 60, true));
    table.spans.push_back(span(numbered("value", i), 134, 60 + 12 * i, 400));
  }
  EXPECT_FALSE(pdf::build_layout_text({table}));
  pdf::PageSpans prose;
  prose.width = 612;
  for (int i = 0; i < 30; ++i) {
    // Word gaps that shift from line to line.
    const double cut = 200 + (i * 37) % 200;
    prose.spans.push_back(span(numbered("a", i), 54, 60 + 12 * i, cut - 54 - 4, true));
    prose.spans.push_back(span(numbered("b", i), cut, 60 + 12 * i, 558 - cut));
  }
  EXPECT_FALSE(pdf::build_layout_text({prose}));
}

TEST(SpanCollector, RecordsWordsPerPage) {
  pdf::SpanCollector collector;
  collector.on_page_begin(1, 612, 792);
  collector.on_word({.text = "dropped", .x = 1, .baseline_y = 2, .right = 3});
  collector.on_page_begin(1, 612, 792);  // a page that began again loses what it had
  collector.on_word({.text = "", .x = 1, .baseline_y = 2, .right = 3});
  collector.on_word({.text = "kept", .x = 10, .baseline_y = 20, .right = 5, .font_size = 9, .space_after = true});
  collector.on_page_end();
  collector.on_page_begin(2, 100, 200);
  collector.on_page_end();
  const auto pages = collector.take_pages();
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].spans.size(), 1u);
  EXPECT_EQ(pages[0].spans[0].text, "kept");
  EXPECT_EQ(pages[0].spans[0].width, 0);  // right edge left of x: width 0
  EXPECT_TRUE(pages[0].spans[0].space_after);
  EXPECT_EQ(pages[1].page_number, 2u);
  EXPECT_EQ(pages[1].width, 100);
  EXPECT_TRUE(pages[1].spans.empty());
}
