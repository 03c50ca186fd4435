// Sheet ranges from the cells present, and workbook opening with format detection.
#include "varnelith_core/spreadsheet/workbook.hpp"

#include <algorithm>

namespace vl::core {

// Builds cell values and sheet ranges, and picks the reader for a file. Each factory sets the kind
// and the one field that belongs to it, leaving the others at their defaults. A reader passes its
// cells at absolute positions to make_sheet_range, which sorts them, drops duplicates and shifts
// them to the corner of the rectangle they span.
SpreadsheetCell SpreadsheetCell::of_integer(std::int64_t v) {
  SpreadsheetCell c;
  c.kind = SpreadsheetCellKind::integer;
  c.integer = v;
  return c;
}
SpreadsheetCell SpreadsheetCell::of_number(double v) {
  SpreadsheetCell c;
  c.kind = SpreadsheetCellKind::number;
  c.number = v;
  return c;
}
SpreadsheetCell SpreadsheetCell::of_text(std::string v) {
  SpreadsheetCell c;
  c.kind = SpreadsheetCellKind::text;
  c.text = std::move(v);
  return c;
}
SpreadsheetCell SpreadsheetCell::of_boolean(bool v) {
  SpreadsheetCell c;
  c.kind = SpreadsheetCellKind::boolean;
  c.boolean = v;
  return c;
}
SpreadsheetCell SpreadsheetCell::of_date_time(double serial) {
  SpreadsheetCell c;
  c.kind = SpreadsheetCellKind::date_time;
  c.number = serial;
  return c;
}
SpreadsheetCell SpreadsheetCell::of_iso_date_time(std::string v) {
  SpreadsheetCell c;
  c.kind = SpreadsheetCellKind::iso_date_time;
  c.text = std::move(v);
  return c;
}
SpreadsheetCell SpreadsheetCell::of_iso_duration(std::string v) {
  SpreadsheetCell c;
  c.kind = SpreadsheetCellKind::iso_duration;
  c.text = std::move(v);
  return c;
}
SpreadsheetCell SpreadsheetCell::of_error(SpreadsheetErrorKind v) {
  SpreadsheetCell c;
  c.kind = SpreadsheetCellKind::error;
  c.error = v;
  return c;
}

// No cells give a range of 0 rows and 0 columns, which is a success.
Result<SheetRange> make_sheet_range(std::vector<PlacedCell> cells) {
  SheetRange range;
  if (cells.empty()) return range;
  // The sort must be stable: cells at one position keep their input order, so the last one read
  // wins below.
  std::stable_sort(cells.begin(), cells.end(), [](const PlacedCell& a, const PlacedCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  // Keep the last of the cells that share a position.
  std::size_t kept = 0;
  // Compacts in place. With a and b both at (0,0) and c at (0,1), b overwrites a, c moves from
  // index 2 to 1, and kept ends as 2.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (kept > 0 && cells[kept - 1].row == cells[i].row && cells[kept - 1].column == cells[i].column) {
      cells[kept - 1] = std::move(cells[i]);
    } else {
      // The test avoids moving a cell onto itself.
      if (kept != i) cells[kept] = std::move(cells[i]);
      ++kept;
    }
  }
  cells.resize(kept);

  const std::uint32_t top = cells.front().row;
  const std::uint32_t bottom = cells.back().row;
  std::uint32_t left = cells.front().column;
  std::uint32_t right = left;
  // Sorting by row puts the top and bottom rows at the ends, but the outermost columns can be in
  // any row.
  for (const auto& c : cells) {
    left = std::min(left, c.column);
    right = std::max(right, c.column);
  }
  // Widened to 64 bits so that adding 1 cannot wrap; rows 2 to 5 give 4.
  const std::uint64_t rows = std::uint64_t{bottom} - top + 1;
  const std::uint64_t columns = std::uint64_t{right} - left + 1;
  if (rows * columns > max_sheet_cells) {
    return fail("a range of {} rows and {} columns is larger than {} cells", rows, columns, max_sheet_cells);
  }
  for (auto& c : cells) {
    c.row -= top;
    c.column -= left;
  }
  range.rows = static_cast<std::uint32_t>(rows);
  range.columns = static_cast<std::uint32_t>(columns);
  range.cells = std::move(cells);
  return range;
}

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path) {
  if (path.extension() == ".xlsx") return open_xlsx_workbook(path);
  auto xls = open_xls_workbook(path);
  // On failure the XLS error is kept, so that the final message can give both reasons.
  if (xls.ok()) return xls;
  auto xlsx = open_xlsx_workbook(path);
  if (xlsx.ok()) return xlsx;
  return fail("Failed to open workbook {}: neither XLS ({}) nor XLSX ({})", path.string(), xls.error().text,
              xlsx.error().text);
}

}  // namespace vl::core
