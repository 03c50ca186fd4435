// Spreadsheet workbooks (XLSX) to converted documents: one "## Sheet: " heading and one pipe
// table per sheet that holds a non-blank row, under the common front matter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnelith_core/converted_document.hpp"

namespace vl::core {

enum class SpreadsheetCellKind : std::uint8_t {
  empty,
  integer,
  number,
  text,
  boolean,
  date_time,      // a day serial: whole days since the spreadsheet epoch, the fraction the time
  iso_date_time,  // ISO 8601 date-time text as the file holds it
  iso_duration,   // ISO 8601 duration text as the file holds it
  error,
};

enum class SpreadsheetErrorKind : std::uint8_t { div0, na, name, null, num, ref, value, getting_data };

// One cell value as the workbook readers deliver it.
struct SpreadsheetCell {
  SpreadsheetCellKind kind = SpreadsheetCellKind::empty;
  std::int64_t integer = 0;  // integer
  double number = 0;         // number, or the serial of a date_time
  bool boolean = false;
  SpreadsheetErrorKind error = SpreadsheetErrorKind::div0;
  std::string text;  // text, iso_date_time, iso_duration

  static SpreadsheetCell of_integer(std::int64_t v);
  static SpreadsheetCell of_number(double v);
  static SpreadsheetCell of_text(std::string v);
  static SpreadsheetCell of_boolean(bool v);
  static SpreadsheetCell of_date_time(double serial);
  static SpreadsheetCell of_iso_date_time(std::string v);
  static SpreadsheetCell of_iso_duration(std::string v);
  static SpreadsheetCell of_error(SpreadsheetErrorKind v);
};

// The user texts of the two failures.
inline constexpr std::string_view corrupt_excel_text = issue_text(ConversionIssue::corrupt_excel);
inline constexpr std::string_view unsupported_excel_text = issue_text(ConversionIssue::unsupported_excel_format);
// The partial reason of a workbook in which no sheet yields a table.
inline constexpr std::string_view xlsx_empty_body = "xlsx_empty_body";

// Never fails: every outcome is a document (see the reasons and codes above).
ConvertedDocument convert_spreadsheet_to_markdown(const std::filesystem::path& path, const ConversionOptions& options);

// The failed outcome for an unsupported or unreadable workbook.
ConvertedDocument build_spreadsheet_document(const std::filesystem::path& path, const ConversionOptions& options,
                                             std::string_view code, std::string_view user_text);

std::vector<std::string> build_spreadsheet_tags(const std::filesystem::path& path, std::string_view title);
// "{title} (XLSX); ~{words} words; 1 section", or "{title} (XLSX); {code}" with a code.
std::string build_spreadsheet_summary(std::string_view title, std::size_t words, std::optional<std::string_view> code);
std::string write_spreadsheet_front_matter(std::string_view title, std::string_view file_name,
                                           const std::vector<std::string>& tags, std::string_view summary,
                                           std::string_view timestamp);

// The text of a cell in a data row and in the blank-row test.
std::string format_spreadsheet_cell(const SpreadsheetCell& cell);
// The text of a cell in the header row: day serials of 2000 to 2099 as dates.
std::string format_spreadsheet_header_cell(const SpreadsheetCell& cell);
// "%Y-%m-%d" of the day `serial` days after 1899-12-30, for 36526 (2000-01-01) to 73050
// (2099-12-31); none otherwise.
std::optional<std::string> excel_serial_to_date(std::int64_t serial);

}  // namespace vl::core
