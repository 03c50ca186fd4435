// Repeated header/footer removal, paragraph reflow and PDF string decoding.
#include <gtest/gtest.h>

#include "varnelith_core/pdf/pdf_internal.hpp"
#include "varnelith_core/pdf/text_units.hpp"

namespace pdf = vl::core::pdf;

namespace {

const std::string footer = "Acme Corp - Internal";  // 20 bytes: long enough to count

std::vector<std::string> pages_with_footer(std::size_t pages, std::size_t with_footer) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < pages; ++i) {
    std::string page = "Body text of page " + std::to_string(i + 1) + "\n";
    if (i < with_footer) page += footer + "\n";
    out.push_back(page);
  }
  return out;
}

std::size_t footers_in(const std::vector<std::string>& pages) {
  std::size_t n = 0;
  for (const auto& p : pages) {
    for (std::size_t pos = p.find(footer); pos != std::string::npos; pos = p.find(footer, pos + 1)) ++n;
  }
  return n;
}

}  // namespace

TEST(RepeatedPageLines, ThresholdDependsOnPageCount) {
  struct Case {
    std::size_t pages, with_footer, footers_left;
  };
  const Case cases[] = {
      {2, 2, 2},    // fewer than 3 pages: unchanged
      {3, 3, 1},    // threshold 3
      {5, 3, 1},    // threshold 3 for 5 pages
      {6, 3, 3},    // threshold 4: stays everywhere
      {6, 4, 1},
      {10, 5, 5},   // threshold 6
      {10, 6, 1},
      {20, 11, 11},  // threshold 12: 0.6 x 20 in double precision is 12, not just above it
      {20, 12, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << " pages, footer on " << c.with_footer);
    const auto out = pdf::remove_repeated_page_lines(pages_with_footer(c.pages, c.with_footer));
    ASSERT_EQ(out.size(), c.pages);
    EXPECT_EQ(footers_in(out), c.footers_left);
  }
}

TEST(RepeatedPageLines, FooterStaysOnItsFirstPage) {
  const auto out = pdf::remove_repeated_page_lines(pages_with_footer(3, 3));
  EXPECT_EQ(out[0], "Body text of page 1\n" + footer);
  EXPECT_EQ(out[1], "Body text of page 2");
  EXPECT_EQ(out[2], "Body text of page 3");
}

TEST(RepeatedPageLines, ShortLinesAndChangingPageNumbersStay) {
  // 11 bytes is below the counted length; page numbers differ from page to page.
  std::vector<std::string> pages;
  for (int i = 1; i <= 4; ++i) pages.push_back("Short Title\nPage " + std::to_string(i) + " of 4\n");
  EXPECT_EQ(pdf::remove_repeated_page_lines(pages), pages);
}

TEST(RepeatedPageLines, NothingRepeatedKeepsTheBytes) {
  const std::vector<std::string> pages = {"one line here\r\n", "another line\r\n", "third page text\n"};
  EXPECT_EQ(pdf::remove_repeated_page_lines(pages), pages);
}

TEST(RepeatedPageLines, LinesCompareByTheirWords) {
  std::vector<std::string> pages = {"Quarterly   Report 2024\r\nalpha\r\n", "  Quarterly Report 2024\nbeta\n",
                                    "Quarterly Report\t2024  \ngamma"};
  const auto out = pdf::remove_repeated_page_lines(pages);
  // Rebuilding drops the carriage returns and the final line feeds of every page.
  EXPECT_EQ(out[0], "Quarterly   Report 2024\nalpha");
  EXPECT_EQ(out[1], "beta");
  EXPECT_EQ(out[2], "gamma");
}

TEST(RepeatedPageLines, SecondOccurrenceOnTheFirstPageGoesToo) {
  std::vector<std::string> pages = {footer + "\nbody\n" + footer, footer, footer};
  const auto out = pdf::remove_repeated_page_lines(pages);
  EXPECT_EQ(out[0], footer + "\nbody");
  EXPECT_EQ(out[1], "");
  EXPECT_EQ(out[2], "");
}

TEST(ReflowParagraphs, JoinsLinesAndSeparatesParagraphs) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"a\r\nb\r\n\r\nc\r\n", "a b\n\nc"},
      {"\n\n  \n\t\n", ""},
      {"", ""},
      {"one  two\nthree\n\n\n\nfour", "one two three\n\nfour"},
      {"old\rmac\r\rlines", "old mac\n\nlines"},
      {"  lead\n", "lead"},
      {"word\u00A0word\u2003x", "word word x"},  // Unicode white space separates words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pdf::reflow_paragraphs(c.in), c.out);
  }
}

TEST(DecodePdfString, Encodings) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\xFE\xFF", ""},
      {std::string("\xFE\xFF\x00\x41\x00", 5), "A"},              // odd last byte dropped
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\U0001F600"},  // surrogate pair
      {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6), "\uFFFDA"},     // unpaired surrogate
      {std::string("\xFE\xFF\xDE\x00", 4), "\uFFFD"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},                            // valid UTF-8 as it is
      {"\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},                      // UTF-8 BOM stays
      {"Caf\xE9", "Caf\xC3\xA9"},                                // Latin-1 byte by byte
      {"\xFF\xFE\x41", "\xC3\xBF\xC3\xBE" "A"},                  // FF FE is no byte-order mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pdf::decode_pdf_string(c.in), c.out);
  }
}

TEST(TextUnits, WordsAndKeys) {
  EXPECT_EQ(pdf::count_non_white_space(" \u00E9 a\u00A0b "), 3u);
  EXPECT_EQ(pdf::line_key("  a   b\tc\u3000d "), "a b c d");
  // An invalid byte is one non-space character, never a crash.
  EXPECT_EQ(pdf::count_non_white_space("a\xFF b"), 3u);
  EXPECT_EQ(pdf::line_key("a\xFF  b"), "a\xFF b");
}
