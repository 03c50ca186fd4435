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

// Fragments set off their line's baseline, beside its words, read inside the line: a footnote mark,
// a smaller raised letter, a lowered letter as large as the line's; a word of the next line does
// not, nor does a fragment as large as the line that stands too far below it.
TEST(ColumnLayout, RaisedAndLoweredFragmentsStayInTheirLine) {
  const auto with_size = [](pdf::TextSpan s, double size) {
    s.font_size = size;
    return s;
  };
  struct Case {
    const char* what;
    std::vector<pdf::TextSpan> line;
    const char* expected;
  };
  const Case cases[] = {
      {"footnote mark", {span("Author", 72, 0, 30), with_size(span("1,", 102.5, -3.5, 4, true), 7), span("and", 112, 0, 16)},
       "Author1, and"},
      {"logo letters",
       {span("a", 72, 0, 5, true), span("L", 80, 0, 6), with_size(span("A", 83, -2, 4), 7), span("T", 86, 0, 6),
        span("E", 91, 2.2, 5), span("X", 95, 0, 6, true), span("template", 104, 0, 40)},
       "a LATEX template"},
      {"next line", {span("upper", 72, 0, 40, true), span("line", 116, 0, 20), span("lower", 72, 12, 40)},
       "upper line\n\nlower"},
      {"same size, too far below", {span("one", 72, 0, 20), span("two", 93, 3.0, 20)}, "one\n\ntwo"},
  };
  for (const auto& c : cases) {
    const std::string text = layout_with_line(c.line);
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ":\n" << text;
  }
}

// Words baseline-aligned in one font but not another (a typewriter word in a line of prose) are
// one line when their bottoms differ by more than the line tolerance but share the baseline; a
// poster's large type drifts further within its lines than body text does.
TEST(ColumnLayout, LineToleranceGrowsWithTheTypeSize) {
  auto page = two_columns(72, 320);
  for (double dy : {0.0, 3.0}) {
    pdf::TextSpan left = span("large", 72, 1000, 60, true), right = span("type", 140, 1000 + dy, 60);
    left.font_size = right.font_size = 30;
    page.spans.push_back(left);
    page.spans.push_back(right);
    const auto text = *pdf::build_layout_text({page});
    EXPECT_NE(text.find("large type"), std::string::npos) << dy;
    page.spans.resize(page.spans.size() - 2);
  }
}

// A word broken at the end of a column's line reads whole; a hyphen before a capital, after a
// digit, or at the end of the column's last line before the next column stays.
TEST(ColumnLayout, WordsBrokenAtLineEndsReadWhole) {
  struct Case {
    const char* end;
    const char* next;
    const char* expected;
  };
  const Case cases[] = {
      {"exam-", "ple", "example"},
      {"Anglo-", "Saxon", "Anglo-\n\nSaxon"},
      {"1990-", "ties", "1990-\n\nties"},
  };
  for (const auto& c : cases) {
    auto page = two_columns(72, 320);
    page.spans.push_back(span(c.end, 72, 1000, 60));
    page.spans.push_back(span(c.next, 72, 1012, 60));
    const auto text = *pdf::build_layout_text({page});
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.end << "\n" << text;
  }
  // The last line of the left column and the first of the right: not one word.
  pdf::PageSpans page = two_columns(72, 320);
  page.spans[2 * 39 + 1].text = "end-";
  page.spans[2].text = "right";
  const auto text = *pdf::build_layout_text({page});
  EXPECT_NE(text.find("end-\n\nright"), std::string::npos) << text;
}

// Short entries in columns set close together, sharing their rows, are a table's cells: read row
// by row, each key beside what it means. Set far apart (a reference card's keys, then their
// meanings), or as lines of prose, they are read column by column.
TEST(ColumnLayout, CloseSetCellsOfShortEntriesAreReadRowByRow) {
  const auto table = [](double value_x, double value_width) {
    pdf::PageSpans page;
    page.width = 612;
    for (int i = 0; i < 10; ++i) {
      page.spans.push_back(span(numbered("key", i), 72, 100 + 12 * i, 30 + 3 * (i % 3)));
      page.spans.push_back(span(numbered("value", i), value_x, 100 + 12 * i, value_width - 15 * (i % 4)));
    }
    return page;
  };
  const auto close = pdf::layout_page(table(136, 80));  // 28 points apart, in 10-point type
  EXPECT_EQ(close.text.rfind("key0\n\nvalue0\n\nkey1\n\nvalue1", 0), 0u) << close.text;
  const auto apart = pdf::layout_page(table(170, 80));  // 62 points apart
  EXPECT_EQ(apart.text.rfind("key0\n\nkey1\n\n", 0), 0u) << apart.text;
  // Two short columns whose rows meet only now and then (links beside an index) are no table.
  pdf::PageSpans apart_rows = table(136, 80);
  for (std::size_t i = 1; i < apart_rows.spans.size(); i += 8) apart_rows.spans[i].y += 5;
  EXPECT_EQ(pdf::layout_page(apart_rows).text.rfind("key0\n\nkey1\n\n", 0), 0u) << pdf::layout_page(apart_rows).text;
  // Beside lines of prose 24 sizes wide, the keys are a narrow column: read after it.
  const auto prose = pdf::layout_page(table(136, 240));
  EXPECT_EQ(prose.text.rfind("value0\n\nvalue1\n\n", 0), 0u) << prose.text;
}

// Lines centred above two columns (a title, the authors, a date) cross the gutter, yet the gutter
// between the columns is found: a page number glued to the column beside it is parted from it.
TEST(ColumnLayout, CentredLinesAboveColumnsHideNoGutter) {
  pdf::PageSpans page;
  page.width = 612;
  for (int i = 0; i < 4; ++i) page.spans.push_back(span(numbered("Centred", i), 230, 40 + 12 * i, 150));
  for (int i = 0; i < 12; ++i) {
    const double y = 120 + 12 * i;
    page.spans.push_back(span(numbered("Entry", i), 72, y, 120));
    page.spans.push_back(span(numbered("", i), 290, y, 5));  // its page number, 18 points from the right column
    page.spans.push_back(span(numbered("Prose", i), 313, y, 230));
  }
  const auto text = pdf::build_layout_text({page});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("0 Prose0"), std::string::npos) << *text;
  EXPECT_NE(text->find("Prose0\n\nProse1\n\nProse2"), std::string::npos) << *text;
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

TEST(SpanCollector, UnreadableTextMarksAPage) {
  const auto page_with = [](std::uint64_t shown, std::uint64_t unmapped, std::uint64_t without_font) {
    pdf::SpanCollector collector;
    collector.on_page_begin(1, 612, 792);
    collector.on_unreadable_text(shown, unmapped, without_font);
    collector.on_page_end();
    return collector.take_pages().front();
  };
  struct Case {
    std::uint64_t shown, unmapped, without_font;
    bool loses;
  };
  // Any operator without its font loses text; glyphs without characters do from 16 on and from
  // one in twenty of the page's glyphs.
  const Case cases[] = {{0, 0, 1, true}, {320, 16, 0, true}, {321, 16, 0, false}, {15, 15, 0, false}, {3000, 0, 0, false}};
  for (const auto& c : cases) {
    const pdf::PageSpans page = page_with(c.shown, c.unmapped, c.without_font);
    EXPECT_EQ(page.unmapped_glyphs, c.unmapped);
    EXPECT_EQ(pdf::loses_unreadable_text(page), c.loses) << c.shown << " " << c.unmapped << " " << c.without_font;
  }
}
