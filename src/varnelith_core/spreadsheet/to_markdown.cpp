// Workbook sheets to pipe tables, and the spreadsheet converted document around them.
#include <array>
#include <charconv>
#include <cfloat>
#include <cmath>

#include "utils/text.hpp"
#include "varnelith_core/spreadsheet/spreadsheet.hpp"
#include "varnelith_core/spreadsheet/workbook.hpp"

namespace vl::core {

namespace {

// Converts one workbook file into a document of pipe tables. convert_spreadsheet_to_markdown
// checks the extension, opens the workbook, has read_body gather the text of the sheets, and then
// puts front matter before that text unless only the body is wanted. sheet_text builds one table:
// the first non-blank row becomes the header, where day serials may turn into dates, and later
// rows use the plain cell text. Sheets that fail to read are remembered by name and make the
// result partial, as does a body without text.
constexpr std::string_view format_word = "xlsx";
constexpr std::string_view default_title = "workbook";
constexpr std::string_view default_file_name = "unknown.xlsx";
constexpr std::int64_t first_date_serial = 36526;  // 2000-01-01
// Both bounds are inclusive: 73050 - 36526 + 1 = 36525 days, which is 100 years of 365 days and 25
// leap days.
constexpr std::int64_t last_date_serial = 73050;   // 2099-12-31
constexpr std::int64_t unix_epoch_serial = 25569;  // 1970-01-01
// A header number this close to a whole number is read as that whole number.
constexpr double header_serial_tolerance = 1e-06;

// Shortest text that reads back to the same double, in positional notation without exponent.
std::string shortest_plain(double v) {
  // Tiny values need more room than large ones: 5e-324 is written with 324 decimals, 326
  // characters in all.
  std::array<char, 512> buffer{};  // DBL_MAX in fixed notation takes 309 digits
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::fixed);
  assert(ec == std::errc{} && "fixed notation of a double fits the buffer");
  // to_chars writes no terminating zero, so the string is built from the two pointers.
  return std::string(buffer.data(), end);
}

// The distance is measured from the truncated value, so 2.9999999999999996 keeps its digits while
// 1e-17 becomes "0".
std::string format_number(double v) {
  // NaN and the infinities go first, as subtracting infinity from itself below would give NaN;
  // this also gives a NaN of either sign one spelling.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  const double whole = std::trunc(v);
  if (std::abs(v - whole) < DBL_EPSILON) {
    if (whole == 0) return "0";  // also for -0.0 and for tiny values of either sign
    return shortest_plain(whole);
  }
  return shortest_plain(v);
}

// These names are non-blank text, so a row that holds nothing but an error cell still counts as a
// table row.
std::string_view error_name(SpreadsheetErrorKind kind) {
  switch (kind) {
    case SpreadsheetErrorKind::div0: return "Div0";
    case SpreadsheetErrorKind::na: return "NA";
    case SpreadsheetErrorKind::name: return "Name";
    case SpreadsheetErrorKind::null: return "Null";
    case SpreadsheetErrorKind::num: return "Num";
    case SpreadsheetErrorKind::ref: return "Ref";
    case SpreadsheetErrorKind::value: return "Value";
    case SpreadsheetErrorKind::getting_data: return "GettingData";
  }
  return "";
}

// Civil date of days since 1970-01-01 (H. Hinnant, "chrono-Compatible Low-Level Date Algorithms").
std::string civil_date(std::int64_t days) {
  // Moves day 0 to 0000-03-01, so that a leap day falls at the end of a counted year. Example:
  // serial 36526 arrives as 10957 and becomes 730425.
  days += 719468;
  // Eras are blocks of 400 years, 146097 days each. The correction for negative counts makes the
  // division round down instead of toward zero. In the example era is 4 and doe 146037.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365: (146037 - 100 + 3 - 0) / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the year counted from 1 March, here 146037 - 145731 = 306.
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and (153 * mp + 2) / 5 is the number of days before month mp: 31
  // for April, 61 for May. Day 306 gives mp 10 and d 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year: 399 + 1600 + 1 = 2000, so the example ends
  // as 2000-01-01.
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// The day serial a header cell stands for, if any.
std::optional<std::int64_t> header_serial(const SpreadsheetCell& cell) {
  switch (cell.kind) {
    // No range check here: excel_serial_to_date does it, so a header 2024 stays a number while
    // 45292 becomes 2024-01-01.
    case SpreadsheetCellKind::integer: return cell.integer;
    case SpreadsheetCellKind::number: {
      // A NaN would get through both comparisons below, since each is false for it, and reach the
      // integer cast.
      if (!std::isfinite(cell.number)) return std::nullopt;
      const double nearest = std::round(cell.number);
      // 45291.9999995 counts as 45292; 45292.5 is no serial and keeps its number text.
      if (std::abs(cell.number - nearest) > header_serial_tolerance) return std::nullopt;
      if (std::abs(nearest) > 9.0e18) return std::nullopt;  // outside i64, and far outside the dates
      return static_cast<std::int64_t>(nearest);
    }
    case SpreadsheetCellKind::date_time: {
      // The time of day is dropped in a header: 45292.75 gives 45292.
      if (!std::isfinite(cell.number) || cell.number <= 0 || cell.number > 9.0e18) return std::nullopt;
      return static_cast<std::int64_t>(std::floor(cell.number));
    }
    case SpreadsheetCellKind::text: {
      const std::string_view t = text::trim(cell.text);
      if (t.empty()) return std::nullopt;
      for (const char c : t) {
        // Digits alone qualify, so "-5", "+5" and "45292.0" stay text.
        if (c < '0' || c > '9') return std::nullopt;
      }
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
      // A run of digits too long for 64 bits ends here and keeps its text.
      if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
      return value;
    }
    default: return std::nullopt;
  }
}

// A cell text inside a table line: line feeds become spaces, bars are escaped.
std::string table_cell(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c == '\n') {
      out.push_back(' ');
    } else if (c == '|') {
      out += "\\|";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Empty strings keep their column, so "a", "" and "c" give "| a |  | c |". The line break is left
// to the caller.
void append_table_line(std::string& out, const std::vector<std::string>& cells) {
  out += "| " + text::join(cells, " | ") + " |";
}

// The sheet's heading and table, or empty when no row holds a non-blank cell.
std::string sheet_text(std::string_view name, const SheetRange& range) {
  const std::size_t width = range.columns;
  std::string table;
  bool have_header = false;
  std::vector<std::string> rendered(width);
  // Relies on the cells being sorted by row, as make_sheet_range leaves them; otherwise one row
  // would be split over several table lines.
  for (std::size_t i = 0; i < range.cells.size();) {
    // One row: its cells are consecutive; every other position of it is empty.
    const std::uint32_t row = range.cells[i].row;
    std::size_t end = i;
    while (end < range.cells.size() && range.cells[end].row == row) ++end;

    // Blank rows are left out, so leading ones cannot become the header and gaps between rows
    // close up. Text of spaces alone is blank, a zero is not.
    bool blank = true;
    for (std::size_t k = i; k < end && blank; ++k) {
      blank = text::trim(format_spreadsheet_cell(range.cells[k].cell)).empty();
    }
    if (!blank) {
      // The vector is reused from row to row; without clearing, a column that has no cell in this
      // row would show the text of an earlier one.
      std::fill(rendered.begin(), rendered.end(), std::string{});
      for (std::size_t k = i; k < end; ++k) {
        const auto& placed = range.cells[k];
        rendered[placed.column] = table_cell(have_header ? format_spreadsheet_cell(placed.cell)
                                                         : format_spreadsheet_header_cell(placed.cell));
      }
      // The break comes before each line, so the table ends without one, and its first break makes
      // the empty line below the heading.
      table += '\n';
      append_table_line(table, rendered);
      if (!have_header) {
        table += '\n';
        // Must be as wide as the header row for the lines to be read as a table.
        append_table_line(table, std::vector<std::string>(width, "---"));
        have_header = true;
      }
    }
    // Also runs for blank rows; without it the loop would not advance.
    i = end;
  }
  if (!have_header || width == 0) return {};
  return fmt::format("## Sheet: {}\n{}", name, table);
}

// Shared by the converted and the failed document, so both derive the title alike.
std::string spreadsheet_title(const std::filesystem::path& path) { return file_stem_or(path, default_title); }

struct Body {
  // Tables in workbook order, an empty line between two sheets and no break at the end.
  std::string text;
  std::vector<std::string> skipped;  // sheets that could not be read
};

// A sheet that fails to read does not stop the others. Its name is kept for skipped_reason, its
// error text is not.
Body read_body(Workbook& workbook) {
  Body body;
  for (const auto& name : workbook.sheet_names()) {
    auto range = workbook.read_sheet(name);
    if (!range.ok()) {
      body.skipped.push_back(name);
      continue;
    }
    std::string text = sheet_text(name, *range);
    // A sheet without content leaves no heading and is not counted as skipped. The local variable
    // does not hide the namespace of the same name, as lookup before :: ignores variables.
    if (text::trim(text).empty()) continue;
    if (!body.text.empty()) body.text += "\n\n";
    body.text += text;
  }
  return body;
}

std::string skipped_reason(const std::vector<std::string>& skipped) {
  std::string names;
  for (const auto& n : skipped) {
    if (!names.empty()) names += ", ";
    names += fmt::format("\"{}\"", n);
  }
  return fmt::format("Sheets that could not be read were skipped: {}", names);
}

}  // namespace

std::string format_spreadsheet_cell(const SpreadsheetCell& cell) {
  switch (cell.kind) {
    case SpreadsheetCellKind::empty: return {};
    case SpreadsheetCellKind::integer: return std::to_string(cell.integer);
    case SpreadsheetCellKind::number:
    // A date in a data row stays a serial, such as "45292.5"; dates are written out in the header
    // alone.
    case SpreadsheetCellKind::date_time: return format_number(cell.number);
    case SpreadsheetCellKind::text: return std::string(text::trim(cell.text));
    case SpreadsheetCellKind::boolean: return cell.boolean ? "true" : "false";
    case SpreadsheetCellKind::iso_date_time:
    case SpreadsheetCellKind::iso_duration: return cell.text;
    case SpreadsheetCellKind::error: return std::string(error_name(cell.error));
  }
  return {};
}

// Tries the cell as a day serial first; when it is none, or lies outside the accepted years, the
// plain cell text is used.
std::string format_spreadsheet_header_cell(const SpreadsheetCell& cell) {
  if (const auto serial = header_serial(cell)) {
    if (auto date = excel_serial_to_date(*serial)) return std::move(*date);
  }
  return format_spreadsheet_cell(cell);
}

// The range check comes before the subtraction, so extreme values cannot overflow it. 45292 -
// 25569 = 19723 days gives 2024-01-01.
std::optional<std::string> excel_serial_to_date(std::int64_t serial) {
  if (serial < first_date_serial || serial > last_date_serial) return std::nullopt;
  return civil_date(serial - unix_epoch_serial);
}

std::vector<std::string> build_spreadsheet_tags(const std::filesystem::path& path, std::string_view title) {
  return build_document_tags(path, format_word, title);
}

// With a code the word count is ignored, which is why the failure path can pass 0.
std::string build_spreadsheet_summary(std::string_view title, std::size_t words, std::optional<std::string_view> code) {
  if (code) return build_failure_summary(title, format_word, *code);
  return build_document_summary(title, format_word, words);
}

std::string write_spreadsheet_front_matter(std::string_view title, std::string_view file_name,
                                           const std::vector<std::string>& tags, std::string_view summary,
                                           std::string_view timestamp) {
  FrontMatter fm;
  fm.title = std::string(title);
  fm.source_file = std::string(file_name);
  fm.timestamp = std::string(timestamp);
  fm.document_type = std::string(format_word);
  fm.tags = tags;
  fm.summary = std::string(summary);
  return write_front_matter(fm);
}

// The code goes into both the summary and the failure details, while user_text serves as the body
// and as the error message.
ConvertedDocument build_spreadsheet_document(const std::filesystem::path& path, const ConversionOptions& options,
                                             std::string_view code, std::string_view user_text) {
  std::string markdown;
  if (wants_body_only(options)) {
    markdown = std::string(user_text);
  } else {
    const std::string title = spreadsheet_title(path);
    markdown = write_spreadsheet_front_matter(title, file_name_or(path, default_file_name),
                                              build_spreadsheet_tags(path, title),
                                              build_spreadsheet_summary(title, 0, code), conversion_timestamp(options));
    markdown += user_text;
  }
  constexpr ConversionIssue own_issues[] = {ConversionIssue::corrupt_excel, ConversionIssue::unsupported_excel_format};
  const ConversionErrorKind kind = model::issue_kind_among(code, own_issues);
  return failed_document(std::move(markdown), options, std::string(user_text), kind, std::string(code));
}

ConvertedDocument convert_spreadsheet_to_markdown(const std::filesystem::path& path, const ConversionOptions& options) {
  if (lower_extension(path) != format_word) {
    return build_spreadsheet_document(path, options, issue_code(ConversionIssue::unsupported_excel_format),
                                      unsupported_excel_text);
  }
  auto workbook = open_workbook(path);
  if (!workbook.ok()) {
    return build_spreadsheet_document(path, options, issue_code(ConversionIssue::corrupt_excel), corrupt_excel_text);
  }
  // The first star reaches the owning pointer in the result, the second the workbook itself.
  Body body = read_body(**workbook);
  // Body owns its strings, so nothing below refers to the workbook.
  workbook->reset();  // the archive and the file are closed before the document is built

  std::string markdown;
  if (wants_body_only(options)) {
    markdown = body.text;
  } else {
    const std::string title = spreadsheet_title(path);
    markdown = write_spreadsheet_front_matter(
        title, file_name_or(path, default_file_name), build_spreadsheet_tags(path, title),
        build_spreadsheet_summary(title, text::count_words(body.text), std::nullopt), conversion_timestamp(options));
    markdown += body.text;
  }
  // Skipped sheets make the result partial even when others were kept: the document is incomplete.
  if (!body.skipped.empty()) {
    // Tested before the empty body, so a workbook whose sheets all fail is reported as corrupt and
    // not as empty.
    return partial_document(std::move(markdown), options, skipped_reason(body.skipped),
                            issue_kind(ConversionIssue::corrupt_excel),
                            std::string(issue_code(ConversionIssue::corrupt_excel)));
  }
  // Reached when no sheet was skipped, so an empty text means that no sheet held a non-blank row.
  if (body.text.empty()) {
    return partial_document(std::move(markdown), options, std::string(xlsx_empty_body),
                            ConversionErrorKind::empty_text_layer, std::nullopt);
  }
  return success_document(std::move(markdown), options);
}

}  // namespace vl::core
