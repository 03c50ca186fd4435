// Spreadsheet documents: cell texts, sheet tables, outcomes, and the XLSX and XLS readers on
// workbooks built in the test.
#include "varnelith_core/spreadsheet/spreadsheet.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "support/fixed_clock.hpp"
#include "support/temp_files.hpp"
#include "support/xls_builder.hpp"
#include "support/xlsx_builder.hpp"
#include "support/zip_builder.hpp"
#include "varnelith_core/spreadsheet/workbook.hpp"

namespace vl::core {
namespace {

using Cell = SpreadsheetCell;
using test::xlsx::build_xlsx;
using test::xlsx::is;
using test::xlsx::n;
using test::xlsx::row;
using test::xlsx::s;
using test::xlsx::SheetXml;
using test::xlsx::XlsxParts;
using test::fixed_clock_options;
using test::fixed_timestamp;
using test::TempDir;

// The expected header is compared as one string, so the order of the keys, the quotes around the
// times and the closing blank line all count. The times come from the fixed clock; with the real
// one no exact comparison would be possible. The body follows directly, without a further line
// feed.
std::string front_matter(std::string_view title, std::string_view file, const std::vector<std::string>& tags,
                         std::string_view summary) {
  std::string out = fmt::format("---\ntitle: {}\nsource_file: {}\nconverted_on: '{}'\ndocument_type: xlsx\ntags:\n", title,
                                file, fixed_timestamp);
  for (const auto& t : tags) out += "- " + t + "\n";
  out += fmt::format("summary: {}\ngenerated_by_varnelith: true\ngenerator: Varnelith\ngenerated_on: '{}'\n---\n\n",
                     summary, fixed_timestamp);
  return out;
}

// The tags a file in `dir` gets from its folders: nearest and outermost.
std::vector<std::string> region_tags(const std::filesystem::path& file) {
  std::vector<std::string> names;
  // Walking an absolute path yields the root "/" as its first part, which is no folder name and is
  // left out.
  for (const auto& part : file.parent_path()) {
    if (!part.empty() && part != "/") names.push_back(slugify_tag(part.string()));
  }
  std::vector<std::string> tags;
  if (!names.empty()) {
    // A folder name may leave nothing after slugging, so the ends are checked before a tag is
    // made. For /a/b/Budget.xlsx the tags are region-b, then region-a.
    if (!names.back().empty()) tags.push_back("region-" + names.back());
    // Slugs are compared, not folder names, so a single folder or two that differ only in case
    // give one tag.
    if (!names.front().empty() && names.front() != names.back()) tags.push_back("region-" + names.front());
  }
  return tags;
}

// The order matters because the tags are written out as a list: the two fixed ones, the folders,
// then the source. The region tags are worked out from the real path since the temporary directory
// differs between machines. source must be passed in as a finished slug, as nothing here converts
// it.
std::vector<std::string> tags_for(const std::filesystem::path& file, std::string_view source) {
  std::vector<std::string> tags{"xlsx", "needs_review"};
  for (auto& t : region_tags(file)) tags.push_back(t);
  tags.push_back("source-" + std::string(source));
  return tags;
}

// --- Cell texts -------------------------------------------------------------------------------

struct CellCase {
  std::string_view label;
  Cell cell;
  // data is the text expected in a body row and header the text expected in the first row. They
  // differ just where a header cell is taken for a date.
  std::string_view data;
  std::string_view header;
};

TEST(SpreadsheetCells, DataAndHeaderTexts) {
  // A header cell turns into a date when its value is a whole day from 36526 to 73050.
  // 45000.0000004 is near enough to a whole day, 45000.5 is not. A cell typed as date-time drops
  // its fraction first, so 45000.75 gives the same day as 45000. Text counts after trimming if it
  // is digits alone: a plus sign or a point keeps it as text. Numbers print in the fewest plain
  // digits that read back the same, without an exponent, and 1e-17 prints as 0.
  const CellCase cases[] = {
      {"integer date serial", Cell::of_integer(45000), "45000", "2023-03-15"},
      {"number near a whole day", Cell::of_number(45000.0000004), "45000.0000004", "2023-03-15"},
      {"text of digits", Cell::of_text(" 45000 "), "45000", "2023-03-15"},
      {"date-time", Cell::of_date_time(45000.75), "45000.75", "2023-03-15"},
      {"day before 2000", Cell::of_integer(36525), "36525", "36525"},
      {"first day of 2000", Cell::of_integer(36526), "36526", "2000-01-01"},
      {"last day of 2099", Cell::of_number(73050), "73050", "2099-12-31"},
      {"day after 2099", Cell::of_integer(73051), "73051", "73051"},
      {"half day", Cell::of_number(45000.5), "45000.5", "45000.5"},
      {"signed text", Cell::of_text("+45000"), "+45000", "+45000"},
      {"text with a point", Cell::of_text("45000.0"), "45000.0", "45000.0"},
      {"date-time at zero", Cell::of_date_time(0), "0", "0"},
      {"negative integer", Cell::of_integer(-12), "-12", "-12"},
      {"whole number", Cell::of_number(3.0), "3", "3"},
      {"negative zero", Cell::of_number(-0.0), "0", "0"},
      {"large whole number", Cell::of_number(1e20), "100000000000000000000", "100000000000000000000"},
      {"shortest round trip", Cell::of_number(0.1 + 0.2), "0.30000000000000004", "0.30000000000000004"},
      {"below epsilon", Cell::of_number(1e-17), "0", "0"},
      {"small fraction in plain digits", Cell::of_number(1.5e-7), "0.00000015", "0.00000015"},
      {"negative fraction", Cell::of_number(-2.5), "-2.5", "-2.5"},
      {"NaN", Cell::of_number(std::numeric_limits<double>::quiet_NaN()), "NaN", "NaN"},
      {"infinity", Cell::of_number(std::numeric_limits<double>::infinity()), "inf", "inf"},
      {"minus infinity", Cell::of_number(-std::numeric_limits<double>::infinity()), "-inf", "-inf"},
      {"padded text", Cell::of_text("  padded  "), "padded", "padded"},
      {"text with no-break spaces", Cell::of_text("\xC2\xA0x\xE3\x80\x80"), "x", "x"},
      {"boolean", Cell::of_boolean(true), "true", "true"},
      {"ISO date-time keeps its spaces", Cell::of_iso_date_time(" 2024-01-01T00:00:00 "), " 2024-01-01T00:00:00 ",
       " 2024-01-01T00:00:00 "},
      {"ISO duration", Cell::of_iso_duration("PT1H"), "PT1H", "PT1H"},
      {"error", Cell::of_error(SpreadsheetErrorKind::div0), "Div0", "Div0"},
      {"error NA", Cell::of_error(SpreadsheetErrorKind::na), "NA", "NA"},
      {"error GettingData", Cell::of_error(SpreadsheetErrorKind::getting_data), "GettingData", "GettingData"},
      {"empty", Cell{}, "", ""},
  };
  for (const auto& c : cases) {
    // The label goes into each failure message, since the two texts alone would not tell which
    // cell went wrong.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(format_spreadsheet_cell(c.cell), c.data);
    EXPECT_EQ(format_spreadsheet_header_cell(c.cell), c.header);
  }
}

TEST(SpreadsheetCells, SerialToDateBounds) {
  // The range covers the years 2000 to 2099. 36526 is its first day, and 100 years with 25 leap
  // days are 36525 days, so 73051 would be the first day of 2100 and gives no date.
  EXPECT_EQ(excel_serial_to_date(36526), "2000-01-01");
  EXPECT_EQ(excel_serial_to_date(45292), "2024-01-01");
  // A leap day in the middle of the range: 51136 is 2040-01-01, and 59 days later comes 29
  // February.
  EXPECT_EQ(excel_serial_to_date(51195), "2040-02-29");
  EXPECT_EQ(excel_serial_to_date(73050), "2099-12-31");
  EXPECT_EQ(excel_serial_to_date(36525), std::nullopt);
  EXPECT_EQ(excel_serial_to_date(73051), std::nullopt);
  EXPECT_EQ(excel_serial_to_date(-1), std::nullopt);
}

// --- Converting workbooks ---------------------------------------------------------------------

TEST(SpreadsheetDocument, ConvertsTheBudgetExample) {
  TempDir dir;
  // Notes has cells but holds nothing except blanks, one inline and one from the shared strings,
  // so the whole sheet is missing from the expected body. The nested folders are there for the
  // region tags.
  const auto path = dir.write("Users/ana/Finance/Budget.xlsx",
                              build_xlsx({.sheets = {{"Q1", row(1, s("A1", 0) + n("B1", "45292")) +
                                                                row(2, s("A2", 1) + n("B2", "1200.5")) +
                                                                row(3, s("A3", 2) + s("B3", 3))},
                                                     {"Notes", row(1, is("A1", "   ")) + row(4, s("B4", 4))}},
                                          .shared_strings = {"<t>Item</t>", "<t>Rent</t>", "<t>Travel</t>",
                                                             "<t>|a|</t>", "<t xml:space=\"preserve\"> </t>"}}));
  const std::string body =
      "## Sheet: Q1\n\n| Item | 2024-01-01 |\n| --- | --- |\n| Rent | 1200.5 |\n| Travel | \\|a\\| |";

  // This run sets no ids and takes the default profile: front matter and body, and no sections.
  const auto full = convert_spreadsheet_to_markdown(path, fixed_clock_options());
  // The word count takes everything between white space in the body, table bars and dashes
  // included: 3 in the heading and 5 in each of the four table lines make 23.
  EXPECT_EQ(full.markdown, front_matter("Budget", "Budget.xlsx", tags_for(path, "budget"),
                                        "Budget (XLSX); ~23 words; 1 section") +
                               body);
  // std::get throws when the variant holds another type, so the check has to be fatal.
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(full.status));
  EXPECT_EQ(std::get<ConversionSuccess>(full.status).content, full.markdown);
  EXPECT_EQ(full.issue_code, std::nullopt);
  EXPECT_TRUE(full.sections.empty());

  // The second run changes two things at once, the profile and the ids. The front matter goes and
  // one section appears.
  auto with_ids = fixed_clock_options("llm_body");
  with_ids.file_id = "f1";
  with_ids.author_id = "a1";
  const auto body_only = convert_spreadsheet_to_markdown(path, with_ids);
  EXPECT_EQ(body_only.markdown, body);
  ASSERT_EQ(body_only.sections.size(), 1u);
  // A section id is the file id, a colon and an index that starts at 0.
  EXPECT_EQ(body_only.sections[0].section_id, "f1:0");
  // The section runs to the end of the body. The text is plain ASCII, so its size in bytes and in
  // characters is the same.
  EXPECT_EQ(body_only.sections[0].char_end, static_cast<std::int32_t>(body.size()));
}

TEST(SpreadsheetDocument, TagsAreLowerCaseAndUnique) {
  TempDir dir;
  const auto book = build_xlsx({.sheets = {{"S", row(1, is("A1", "a"))}}});
  // Two folders that differ only in case, with the file in the inner one, must not give
  // region-reports twice.
  const auto path = dir.write("reports/Reports/Q3 Report (final).xlsx", book);
  const auto tags = build_spreadsheet_tags(path, "Q3 Report (final)");
  // At least four and not exactly four: the folders above the temporary directory can add a tag of
  // their own. That is also why the source tag is looked up from the back.
  ASSERT_GE(tags.size(), 4u);
  EXPECT_EQ(tags[0], "xlsx");
  EXPECT_EQ(tags[1], "needs_review");
  EXPECT_EQ(tags[2], "region-reports");
  EXPECT_EQ(tags.back(), "source-q3-report-final");
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "region-reports"), 1);
  EXPECT_EQ(build_spreadsheet_summary("Budget", 120, std::nullopt), "Budget (XLSX); ~120 words; 1 section");
  // An issue code takes the place of both the word count and the section count.
  EXPECT_EQ(build_spreadsheet_summary("Budget", 120, "corrupt_excel"), "Budget (XLSX); corrupt_excel");
}

// Builds a workbook, converts it and keeps just the body, so that the table tests can compare
// whole strings without any front matter. The lower-case extension sends it to the XLSX reader.
std::string convert_body(const XlsxParts& parts) {
  TempDir dir;
  const auto path = dir.write("book.xlsx", build_xlsx(parts));
  return convert_spreadsheet_to_markdown(path, fixed_clock_options("llm_body")).markdown;
}

TEST(SpreadsheetDocument, SheetTables) {
  struct Case {
    std::string_view label;
    // Owned, because the XML is put together at run time and a view of that temporary would
    // dangle. The expected body is a literal and can stay a view.
    std::string sheet_data;
    std::string_view body;
  };
  // The table is as wide as the span from the first used column to the last, and shorter rows are
  // filled up. Without a reference a cell goes one column after the one before it: after B2 comes
  // C2, so that table has three columns. A carriage return written as &#13; survives XML line-end
  // handling, while the line feed after it becomes a space. In the types case F2 has a formula but
  // no stored value and does not widen the table.
  const Case cases[] = {
      {"blank rows vanish and the first non-blank row is the header",
       row(1, is("A1", " ")) + row(2, is("A2", "h1") + is("B2", "h2")) + row(3, is("A3", "")) +
           row(5, n("A5", "1") + n("B5", "2")),
       "## Sheet: S\n\n| h1 | h2 |\n| --- | --- |\n| 1 | 2 |"},
      {"one row gives no data line", row(1, is("A1", "a")), "## Sheet: S\n\n| a |\n| --- |"},
      {"short rows are padded and empty cells keep their slots",
       row(1, is("A1", "a") + is("B1", "b") + is("C1", "c")) + row(2, is("A2", "x") + is("C2", "z")) +
           row(3, is("B3", "y")),
       "## Sheet: S\n\n| a | b | c |\n| --- | --- | --- |\n| x |  | z |\n|  | y |  |"},
      {"line feeds become spaces, CR stays, bars are escaped",
       row(1, is("A1", "h\nx") + is("B1", "a|b")) + row(2, is("A2", "x&#13;\ny") + is("B2", "back\\slash *md*")),
       "## Sheet: S\n\n| h x | a\\|b |\n| --- | --- |\n| x\r y | back\\slash *md* |"},
      {"range starts at the first cell present", row(3, is("C3", "c") + is("D3", "d")) + row(4, is("D4", "e")),
       "## Sheet: S\n\n| c | d |\n| --- | --- |\n|  | e |"},
      {"header dates, data serials",
       row(1, n("A1", "45000") + is("B1", "45000")) + row(2, n("A2", "45000") + is("B2", " 45000 ")),
       "## Sheet: S\n\n| 2023-03-15 | 2023-03-15 |\n| --- | --- |\n| 45000 | 45000 |"},
      {"cells without references follow one another",
       R"(<row><c t="inlineStr"><is><t>a</t></is></c><c><v>2</v></c></row><row><c r="B2"><v>3</v></c><c><v>4</v></c></row>)",
       "## Sheet: S\n\n| a | 2 |  |\n| --- | --- | --- |\n|  | 3 | 4 |"},
      {"types: boolean, error, formula text, ISO date, cached formula value",
       row(1, is("A1", "b") + is("B1", "e") + is("C1", "str") + is("D1", "d") + is("E1", "f")) +
           row(2, R"(<c r="A2" t="b"><v>1</v></c><c r="B2" t="e"><v>#DIV/0!</v></c><c r="C2" t="str"><f>A1</f><v>x</v></c>)"
                  R"(<c r="D2" t="d"><v>2024-01-01T10:00:00</v></c><c r="E2"><f>1+1</f><v>2</v></c><c r="F2"><f>X</f></c>)"),
       "## Sheet: S\n\n| b | e | str | d | f |\n| --- | --- | --- | --- | --- |\n| true | Div0 | x | 2024-01-01T10:00:00 | 2 |"},
      {"unknown error values show as written", row(1, R"(<c r="A1" t="e"><v>#SPILL!</v></c>)"),
       "## Sheet: S\n\n| #SPILL! |\n| --- |"},
      {"escaped characters and references", row(1, is("A1", "a_x000D_b &lt;&amp;&#x263A;")),
       "## Sheet: S\n\n| a\rb <&\xE2\x98\xBA |\n| --- |"},
      {"a later cell at the same position wins", row(1, is("A1", "old") + is("A1", "new")),
       "## Sheet: S\n\n| new |\n| --- |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(convert_body({.sheets = {{"S", c.sheet_data}}}), c.body);
  }
}

TEST(SpreadsheetDocument, SharedStringsRichTextAndPhonetics) {
  // The two runs of the first string are joined before trimming, so "bo" and "ld " give bold. The
  // phonetic text of the second is left out, and the empty third still keeps its column.
  EXPECT_EQ(convert_body({.sheets = {{"S", row(1, s("A1", 0) + s("B1", 1) + s("C1", 2))}},
                          .shared_strings = {"<r><rPr><b/></rPr><t>bo</t></r><r><t xml:space=\"preserve\">ld </t></r>",
                                             "<t>\xE6\x9D\xB1</t><rPh sb=\"0\" eb=\"1\"><t>\xE3\x81\xA8</t></rPh>",
                                             "<t/>"}}),
            "## Sheet: S\n\n| bold | \xE6\x9D\xB1 |  |\n| --- | --- | --- |");
}

TEST(SpreadsheetDocument, DateStylesGiveDateTimeCells) {
  // A cell's style is an index into cellXfs. The list in cellStyleXfs also has an entry with a
  // date format and must not be mixed up with it. Format 14 is a built-in date and 164 a custom
  // one. In 165 the letters of "days" stand in quotes and do not make a date; in 166 the colour
  // name is skipped and [h]:mm counts as a time.
  const std::string styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<numFmts count="3"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd"/><numFmt numFmtId="165" formatCode="0.00&quot; days&quot;"/>)"
      R"(<numFmt numFmtId="166" formatCode="[Red][h]:mm"/></numFmts>)"
      R"(<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>)"
      R"(<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/></cellXfs>)"
      R"(</styleSheet>)";
  // Header: date styles and plain numbers alike give dates; data rows show serials, and a
  // date-time at noon keeps its fraction.
  EXPECT_EQ(convert_body({.sheets = {{"S", row(1, n("A1", "45292.5", "1") + n("B1", "45292", "2") +
                                                   n("C1", "45292.5", "3") + n("D1", "1.25", "4")) +
                                               row(2, n("A2", "45292.5", "1") + n("B2", "45292", "2") +
                                                          n("C2", "2.5", "3") + n("D2", "1.25", "4"))}},
                          .styles = styles}),
            "## Sheet: S\n\n| 2024-01-01 | 2024-01-01 | 45292.5 | 1.25 |\n| --- | --- | --- | --- |\n"
            "| 45292.5 | 45292 | 2.5 | 1.25 |");
  // 1904 workbooks: serials are moved onto the 1900 system.
  EXPECT_EQ(convert_body({.sheets = {{"S", row(1, n("A1", "43830", "1"))}}, .styles = styles, .date1904 = true}),
            "## Sheet: S\n\n| 2024-01-01 |\n| --- |");
}

TEST(SpreadsheetDocument, SheetsInWorkbookOrderWithNamesAsWritten) {
  // The bar in a sheet name is not escaped, because the name stands in a heading and not in a
  // table. B stays ahead of A, the sheet without cells leaves no heading, and a blank line parts
  // the two tables.
  EXPECT_EQ(convert_body({.sheets = {{"B | #1 & <x>", row(1, is("A1", "b"))},
                                     {"empty", ""},
                                     {"A", row(1, is("A1", "a"))}}}),
            "## Sheet: B | #1 & <x>\n\n| b |\n| --- |\n\n## Sheet: A\n\n| a |\n| --- |");
}

TEST(SpreadsheetDocument, RangeComesFromCellsNotFromDimension) {
  // The dimension claims the full grid of 1,048,576 rows by 16,384 columns, over 17 thousand
  // million cells. Going by it would break the limit of 50 million and lose the sheet, though it
  // holds a single cell.
  EXPECT_EQ(convert_body({.sheets = {{"S", row(2, is("B2", "x")), R"(<dimension ref="A1:XFD1048576"/>)"}}}),
            "## Sheet: S\n\n| x |\n| --- |");
}

// Takes raw bytes and the exact file name, because the extension helps decide which reader runs or
// whether any does.
ConvertedDocument convert_file(std::string_view name, std::string_view bytes, std::string profile = "llm_full") {
  TempDir dir;
  const auto path = dir.write(name, bytes);
  return convert_spreadsheet_to_markdown(path, fixed_clock_options(std::move(profile)));
}

TEST(SpreadsheetDocument, EmptyWorkbookIsPartialWithoutIssueCode) {
  TempDir dir;
  // One sheet has no rows and the other just a space and a tab. Both count as empty.
  const auto path = dir.write("Blank.xlsx", build_xlsx({.sheets = {{"A", ""}, {"B", row(1, is("A1", " \t"))}}}));
  const auto full = convert_spreadsheet_to_markdown(path, fixed_clock_options());
  // The front matter stands alone here, with nothing after its closing blank line, and the word
  // count is 0.
  EXPECT_EQ(full.markdown, front_matter("Blank", "Blank.xlsx", tags_for(path, "blank"), "Blank (XLSX); ~0 words; 1 section"));
  EXPECT_EQ(full.issue_code, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ConversionPartial>(full.status));
  const auto& partial = std::get<ConversionPartial>(full.status);
  // An empty workbook is told by the reason and the kind of the partial result. The issue code
  // stays unset, since the file itself could be read.
  EXPECT_EQ(partial.reason, "xlsx_empty_body");
  EXPECT_EQ(partial.kind, ConversionErrorKind::empty_text_layer);
  EXPECT_EQ(partial.content, full.markdown);

  EXPECT_EQ(convert_spreadsheet_to_markdown(path, fixed_clock_options("llm_body")).markdown, "");
}

// Checks the issue code and the failed status together. A fatal check in here leaves just this
// helper, so the calling test goes on to its next case.
void expect_failed(const ConvertedDocument& doc, std::string_view code, std::string_view text, ConversionErrorKind kind) {
  // The code is turned into an optional string so that an unset code shows as a mismatch.
  EXPECT_EQ(doc.issue_code, std::optional<std::string>(code));
  ASSERT_TRUE(std::holds_alternative<ConversionFailed>(doc.status));
  const auto& failed = std::get<ConversionFailed>(doc.status);
  EXPECT_EQ(failed.message, text);
  EXPECT_EQ(failed.kind, kind);
  EXPECT_TRUE(failed.warnings.empty());
}

TEST(SpreadsheetDocument, OnlyXlsxExtensionsAreConverted) {
  // The bytes are a sound workbook under every name, so the extension alone decides the outcome.
  const std::string book = build_xlsx({.sheets = {{"S", row(1, is("A1", "a"))}}});
  for (const std::string_view name : {"Book.xls", "Book.xlsm", "Book", "Book.csv"}) {
    SCOPED_TRACE(name);
    expect_failed(convert_file(name, book, "llm_body"), "unsupported_excel_format", unsupported_excel_text,
                  ConversionErrorKind::unsupported_file_type);
  }
  // Upper and mixed case are accepted too, though they take another route than the plain
  // lower-case name, as the legacy workbook tests show.
  for (const std::string_view name : {"Book.XLSX", "Book.Xlsx", "Book.xlsx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(convert_file(name, book, "llm_body").markdown, "## Sheet: S\n\n| a |\n| --- |");
  }
}

TEST(SpreadsheetDocument, UnreadableWorkbooksAreCorrupt) {
  const std::string no_workbook =
      build_xlsx({.sheets = {{"S", row(1, is("A1", "a"))}}, .leave_out = {"xl/workbook.xml"}});
  // The sheet name refers to an external entity. A workbook part with a DOCTYPE is refused as a
  // whole, so no name is ever taken from that file.
  const std::string doctype_workbook = build_xlsx(
      {.sheets = {{"S", row(1, is("A1", "a"))}},
       .extra = {{.name = "xl/workbook.xml",
                  .content = R"(<!DOCTYPE w [<!ENTITY x SYSTEM "file:///etc/passwd">]><workbook><sheets><sheet name="&x;" r:id="rId1"/></sheets></workbook>)"}}});
  // Broken shared strings fail the whole workbook, whereas a sheet that asks for a missing string
  // index loses only itself.
  const std::string broken_strings =
      build_xlsx({.sheets = {{"S", row(1, s("A1", 0))}}, .extra = {{.name = "xl/sharedStrings.xml", .content = "<sst><si>"}}});
  struct Case {
    std::string_view label;
    std::string bytes;
  };
  const Case cases[] = {
      {"CSV text", "a,b\n1,2\n"},
      {"empty file", ""},
      {"ZIP without workbook", no_workbook},
      {"workbook with a DOCTYPE", doctype_workbook},
      {"shared strings not well-formed", broken_strings},
      {"ZIP entry damaged", [] {
         // The content is well-formed XML, but the stored checksum of 1 does not match it.
         std::string z = build_xlsx({.sheets = {{"S", ""}}, .extra = {{.name = "xl/workbook.xml", .content = "<workbook/>", .crc = 1}}});
         return z;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_failed(convert_file("Budget.xlsx", c.bytes, "llm_body"), "corrupt_excel", corrupt_excel_text,
                  ConversionErrorKind::corrupt_document);
  }

  TempDir dir;
  // The file is deliberately not written: a missing file gives the same code and text as a damaged
  // one.
  const auto missing = dir.path() / "Budget.xlsx";
  const auto doc = convert_spreadsheet_to_markdown(missing, fixed_clock_options());
  expect_failed(doc, "corrupt_excel", corrupt_excel_text, ConversionErrorKind::corrupt_document);
  // On failure the message stands where the body would be, and the summary names the code instead
  // of a word count.
  EXPECT_EQ(doc.markdown,
            front_matter("Budget", "Budget.xlsx", tags_for(missing, "budget"), "Budget (XLSX); corrupt_excel") +
                std::string(corrupt_excel_text));
}

TEST(SpreadsheetDocument, DamagedSheetsAreSkippedAndMakeThePartialReason) {
  // The workbook still lists both sheets, but the part behind the second one is left out of the
  // ZIP.
  const std::string sheet_part_missing =
      build_xlsx({.sheets = {{"Good", row(1, is("A1", "a"))}, {"Gone", row(1, is("A1", "b"))}},
                  .leave_out = {"xl/worksheets/sheet2.xml"}});
  TempDir dir;
  const auto path = dir.write("Book.xlsx", sheet_part_missing);
  const auto doc = convert_spreadsheet_to_markdown(path, fixed_clock_options("llm_body"));
  EXPECT_EQ(doc.markdown, "## Sheet: Good\n\n| a |\n| --- |");
  // A skipped sheet sets the issue code even though the status is partial, unlike the empty
  // workbook above.
  EXPECT_EQ(doc.issue_code, std::optional<std::string>("corrupt_excel"));
  ASSERT_TRUE(std::holds_alternative<ConversionPartial>(doc.status));
  EXPECT_EQ(std::get<ConversionPartial>(doc.status).reason, "Sheets that could not be read were skipped: \"Gone\"");
  EXPECT_EQ(std::get<ConversionPartial>(doc.status).kind, ConversionErrorKind::corrupt_document);

  // Each kind of damage skips only its own sheet.
  struct Case {
    std::string_view label;
    std::string sheet_data;
  };
  // AAAA has one letter more than a column may have, and 1048577 is one past the last row. XML
  // itself knows no &nbsp; entity. Column NTP is number 14 x 676 + 20 x 26 + 16 = 10,000, so a
  // range from A1 to NTP5001 has 50,010,000 cells although just two are filled.
  const Case damaged[] = {
      {"not well-formed", "<row><c r=\"A1\"><v>1</v></row>"},
      {"closes more than it opens", "</sheetData></worksheet></x>"},
      {"DOCTYPE inside", "<!DOCTYPE x>"},
      {"missing shared string", row(1, s("A1", 7))},
      {"number that is no number", row(1, n("A1", "12abc"))},
      {"bad cell reference", row(1, n("AAAA1", "1"))},
      {"row beyond the last", row(1048577, n("A1048577", "1"))},
      {"unknown entity", row(1, is("A1", "&nbsp;"))},
      {"range over 50 million cells", row(1, n("A1", "1")) + row(5001, n("NTP5001", "2"))},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.label);
    TempDir d;
    const auto p = d.write("Book.xlsx", build_xlsx({.sheets = {{"Good", row(1, is("A1", "a"))}, {"Bad", c.sheet_data}}}));
    const auto result = convert_spreadsheet_to_markdown(p, fixed_clock_options("llm_body"));
    // The sound sheet must come through unchanged, whatever is wrong with the one after it.
    EXPECT_EQ(result.markdown, "## Sheet: Good\n\n| a |\n| --- |");
    ASSERT_TRUE(std::holds_alternative<ConversionPartial>(result.status));
    EXPECT_EQ(std::get<ConversionPartial>(result.status).reason, "Sheets that could not be read were skipped: \"Bad\"");
  }

  // A range of exactly 50 million cells is still read.
  const std::string widest = convert_body({.sheets = {{"S", row(1, n("A1", "1")) + row(5000, n("NTP5000", "2"))}}});
  // 5,000 rows by 10,000 columns are exactly the limit. The blank rows between vanish, but each
  // remaining line still has 10,000 columns, so just the two ends are compared and a failure
  // prints 40 bytes.
  EXPECT_TRUE(widest.starts_with("## Sheet: S\n\n| 1 |  |  |")) << widest.substr(0, 40);
  EXPECT_TRUE(widest.ends_with("|  | 2 |"));
}

// Deflates `size` zero bytes in pieces, so the test never holds the inflated entry.
std::string deflate_zeros(std::uint64_t size, std::uint32_t& crc) {
  z_stream z{};
  // Negative window bits give a raw deflate stream without the zlib header and trailer, which is
  // the form a ZIP entry holds.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  // With a null buffer zlib returns the starting value of the checksum. It then runs over the
  // uncompressed bytes, as ZIP requires.
  crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
  std::string out;
  std::string buffer(1 << 16, '\0');
  std::uint64_t left = size;
  int flush = Z_NO_FLUSH;
  // The flag changes to Z_FINISH with the last piece and ends the loop after that pass. A size of
  // 0 still makes one pass, which is needed to close the stream.
  while (flush != Z_FINISH) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= n;
    crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(zeros.data()), n));
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // zlib's input pointer is not const by default, hence the cast. deflate only reads from it, so
    // the same block of zeros serves every pass.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    // A full output buffer means more may be waiting, so deflate is called again with the same
    // flag. Space left over shows that this piece is used up and, with Z_FINISH, that the stream
    // is complete.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

TEST(SpreadsheetDocument, ZipBombFailsWithTheCorruptCode) {
  // A workbook part of a few hundred kilobytes that inflates past the per-entry cap; its header
  // claims a small size.
  std::uint32_t crc = 0;
  // One byte more than 256 MiB, so the helper makes 256 full passes and one for the single byte
  // left.
  const std::uint64_t size = (std::uint64_t{256} << 20) + 1;
  const std::string compressed = deflate_zeros(size, crc);
  // Guards the test itself: if the part did not shrink this far, it would no longer be a small
  // file that grows large.
  ASSERT_LT(compressed.size(), 1u << 20);
  // The checksum is the true one, so it gives no reason to refuse the entry. The declared size of
  // 100 is false, so the reader cannot go by the header and has to count what it inflates.
  const std::string book = build_xlsx({.sheets = {{"S", row(1, is("A1", "a"))}},
                                       .extra = {{.name = "xl/workbook.xml",
                                                  .content = "",
                                                  .compressed = compressed,
                                                  .crc = crc,
                                                  .declared_size = 100}}});
  expect_failed(convert_file("Bomb.xlsx", book, "llm_body"), "corrupt_excel", corrupt_excel_text,
                ConversionErrorKind::corrupt_document);
}

// --- XLS through freexl -----------------------------------------------------------------------

std::string budget_xls() {
  using vl::test::XlsCell;
  // Cells are given by row and column from 0, and the flag marks a date format. Row 3 is left
  // empty and "far" stands alone in column 2, which stretches the range beyond the other cells.
  return vl::test::build_xls({{"Budget",
                               {XlsCell{0, 0, std::string("Item")}, XlsCell{0, 1, 45292.0, true},
                                XlsCell{1, 0, std::string("Rent")}, XlsCell{1, 1, 1200.5},
                                XlsCell{2, 0, std::string("Paid")}, XlsCell{2, 1, 45292.5, true},
                                XlsCell{4, 2, std::string("far")}}},
                              {"Empty", {}}});
}

TEST(SpreadsheetDocument, LegacyWorkbookThroughDetection) {
  TempDir dir;
  const std::string xls = budget_xls();
  // Opens the legacy reader directly first, so that a fault there shows apart from one in the
  // choice of reader.
  auto workbook = open_xls_workbook(dir.write("direct.xls", xls));
  ASSERT_TRUE(workbook.ok()) << workbook.error().text;
  EXPECT_EQ((*workbook)->sheet_names(), (std::vector<std::string>{"Budget", "Empty"}));
  auto range = (*workbook)->read_sheet("Budget");
  ASSERT_TRUE(range.ok()) << range.error().text;
  // Rows 0 to 4 and columns 0 to 2 give 5 by 3. The empty row counts here and is dropped only when
  // the table is written.
  EXPECT_EQ(range->rows, 5u);
  EXPECT_EQ(range->columns, 3u);

  // Dates come back as day serials: a date in the header, the serial in data rows. freexl gives
  // a cell with a date-only format as its date, so the time of day is gone.
  EXPECT_EQ(convert_file("Budget.XLSX", xls, "llm_body").markdown,
            "## Sheet: Budget\n\n| Item | 2024-01-01 |  |\n| --- | --- | --- |\n| Rent | 1200.5 |  |\n"
            "| Paid | 45292 |  |\n|  |  | far |");
  // Refused by its name, although the same bytes were read without trouble above.
  expect_failed(convert_file("Budget.xls", xls, "llm_body"), "unsupported_excel_format", unsupported_excel_text,
                ConversionErrorKind::unsupported_file_type);
  // The lower-case extension goes to the XLSX reader alone.
  expect_failed(convert_file("Budget.xlsx", xls, "llm_body"), "corrupt_excel", corrupt_excel_text,
                ConversionErrorKind::corrupt_document);
  // Neither reader takes a text file named with an upper-case extension.
  expect_failed(convert_file("Budget.XLSX", "a,b\n", "llm_body"), "corrupt_excel", corrupt_excel_text,
                ConversionErrorKind::corrupt_document);
}

TEST(SpreadsheetDocument, LegacyWorkbookMadeByLibreOffice) {
  // The shell returns 0 when it finds the program. Without it the test is skipped, not failed, as
  // the conversion cannot run.
  if (std::system("command -v libreoffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "libreoffice is not installed";
  TempDir dir;
  const auto csv = dir.write("Budget.csv", "Item,Cost\nRent,1200.5\nTravel,30\n");
  // HOME points to the temporary directory so that LibreOffice keeps its profile there and leaves
  // the user's own alone. The change of directory makes the output land beside the CSV file.
  const std::string command = fmt::format("cd '{}' && HOME='{}' libreoffice --headless --convert-to xls Budget.csv >/dev/null 2>&1",
                                          dir.path().string(), dir.path().string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto xls = dir.path() / "Budget.xls";
  // An exit code of 0 does not prove that a file was written, so this is checked before it is
  // used.
  ASSERT_TRUE(std::filesystem::exists(xls));

  // Named .xls it is refused unopened; named .XLSX the detection reads it as XLS.
  expect_failed(convert_spreadsheet_to_markdown(xls, fixed_clock_options("llm_body")), "unsupported_excel_format",
                unsupported_excel_text, ConversionErrorKind::unsupported_file_type);
  const auto upper = dir.path() / "Budget.XLSX";
  // A copy under another name, because the test is about the same bytes taking different routes.
  std::filesystem::copy_file(xls, upper);
  EXPECT_EQ(convert_spreadsheet_to_markdown(upper, fixed_clock_options("llm_body")).markdown,
            "## Sheet: Budget\n\n| Item | Cost |\n| --- | --- |\n| Rent | 1200.5 |\n| Travel | 30 |");
  // The same bytes named with the lower-case extension go to the XLSX reader only.
  const auto lower = dir.path() / "Legacy.xlsx";
  std::filesystem::copy_file(xls, lower);
  expect_failed(convert_spreadsheet_to_markdown(lower, fixed_clock_options("llm_body")), "corrupt_excel", corrupt_excel_text,
                ConversionErrorKind::corrupt_document);
}

TEST(SpreadsheetDocument, XlsxMadeByLibreOffice) {
  if (std::system("command -v libreoffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "libreoffice is not installed";
  TempDir dir;
  // The bars in the last cell test escaping on a workbook that the test's own builder did not
  // make. The sheet takes its name from the CSV file.
  dir.write("Budget.csv", "Item,Cost\nRent,1200.5\nTravel,|a|\n");
  const std::string command = fmt::format("cd '{}' && HOME='{}' libreoffice --headless --convert-to xlsx Budget.csv >/dev/null 2>&1",
                                          dir.path().string(), dir.path().string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(convert_spreadsheet_to_markdown(dir.path() / "Budget.xlsx", fixed_clock_options("llm_body")).markdown,
            "## Sheet: Budget\n\n| Item | Cost |\n| --- | --- |\n| Rent | 1200.5 |\n| Travel | \\|a\\| |");
}

}  // namespace
}  // namespace vl::core
