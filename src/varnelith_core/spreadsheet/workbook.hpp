// The spreadsheet reader behind the converter: open a workbook (XLSX from its ZIP parts, XLS
// through freexl), list its sheets in workbook order, read one sheet's cell range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "varnelith_core/spreadsheet/spreadsheet.hpp"

namespace vl::core {

// A sheet over this many cells (the area of its range) is refused, so one hostile sheet cannot
// make a table of billions of empty slots.
inline constexpr std::uint64_t max_sheet_cells = 50'000'000;

struct PlacedCell {
  std::uint32_t row = 0;  // from 0
  std::uint32_t column = 0;
  SpreadsheetCell cell;
};

// The rectangle spanned by the cells a sheet actually holds (never by what the file says its
// dimensions are). Cells are relative to the rectangle's top-left corner, sorted by row then
// column, one per position; positions without a cell are empty.
struct SheetRange {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::vector<PlacedCell> cells;
};

// The range of cells at absolute positions (a later cell replaces an earlier one at the same
// position); fails when the range would pass max_sheet_cells.
Result<SheetRange> make_sheet_range(std::vector<PlacedCell> cells);

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet, hidden ones included, in workbook order.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  virtual Result<SheetRange> read_sheet(std::string_view name) = 0;
};

Result<std::unique_ptr<Workbook>> open_xlsx_workbook(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path);

// Opens with format detection: the lower-case extension "xlsx" goes straight to the XLSX reader;
// any other spelling tries XLS first, then XLSX.
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path);

}  // namespace vl::core
