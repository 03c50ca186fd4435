// Legacy XLS workbooks (BIFF in a compound file) through freexl. freexl gives dates as text;
// they are turned back into day serials so that both formats deliver the same cell kinds.
#include <freexl.h>

#include <charconv>
#include <cstdio>

#include "utils/text.hpp"
#include "varnelith_core/spreadsheet/workbook.hpp"

namespace vl::core {

namespace {

// Days from 1970-01-01 to a civil date (H. Hinnant, "chrono-Compatible Low-Level Date Algorithms").
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day last.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The -3 wraps as an unsigned number and the addition wraps back, so March becomes 0 and January
  // 10. For 2024-01-01 this gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2024-01-01: 5 * 146097 + 8706 - 719468 = 19723.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// 1899-12-30 is day 0 of the 1900 date system.
constexpr std::int64_t serial_epoch_days = -25569;

// The whole text must be digits: "07" gives 7, while "1a", "-1" and an empty text fail.
bool read_number(std::string_view s, unsigned& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" as a day serial.
std::optional<double> serial_of(std::string_view text) {
  // Stays 0 for a time without a date, so the result is then just the fraction of a day.
  double serial = 0;
  std::string_view time;
  // The length is tested first, so the indexing stays inside the text.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    unsigned y = 0, m = 0, d = 0;
    if (!read_number(text.substr(0, 4), y) || !read_number(text.substr(5, 2), m) || !read_number(text.substr(8, 2), d) ||
        m < 1 || m > 12 || d < 1 || d > 31) {
      return std::nullopt;
    }
    // Subtracting the negative epoch adds 25569: 19723 becomes 45292.
    serial = static_cast<double>(days_from_civil(y, m, d) - serial_epoch_days);
    if (text.size() == 10) return serial;
    if (text[10] != ' ') return std::nullopt;
    time = text.substr(11);
  } else {
    time = text;
  }
  unsigned h = 0, mi = 0, s = 0;
  if (time.size() != 8 || time[2] != ':' || time[5] != ':' || !read_number(time.substr(0, 2), h) ||
      !read_number(time.substr(3, 2), mi) || !read_number(time.substr(6, 2), s)) {
    return std::nullopt;
  }
  // "2024-01-01 18:00:00" gives 45292 + 64800 / 86400 = 45292.75.
  return serial + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

// Owns an open freexl handle and closes it on destruction. Copying is deleted because two copies
// would close the same handle.
class XlsWorkbook final : public Workbook {
 public:
  XlsWorkbook(const void* handle, std::vector<std::string> names) : handle_(handle), names_(std::move(names)) {}
  ~XlsWorkbook() override { freexl_close(handle_); }
  XlsWorkbook(const XlsWorkbook&) = delete;
  XlsWorkbook& operator=(const XlsWorkbook&) = delete;

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // The position of a name in names_ is also freexl's sheet index, since open_xls_workbook stores
  // the names in that order.
  Result<SheetRange> read_sheet(std::string_view name) override {
    std::size_t index = 0;
    while (index < names_.size() && names_[index] != name) ++index;
    if (index == names_.size()) return fail("Failed to read sheet {}: no such sheet", name);
    // Selection is state inside the handle: the size and cell calls below refer to the selected
    // sheet, so this must come first. The cast keeps the index intact, as at most 65536 names are
    // stored.
    if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index)) != FREEXL_OK) {
      return fail("Failed to read sheet {}: freexl cannot select it", name);
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(handle_, &rows, &columns) != FREEXL_OK) {
      return fail("Failed to read sheet {}: freexl gives no dimensions", name);
    }
    // freexl holds the grid it reports, so its size bounds the cells to visit; the range itself
    // comes from the cells found.
    if (std::uint64_t{rows} * columns > max_sheet_cells) {
      return fail("Failed to read sheet {}: {} rows of {} columns are more than {} cells", name, rows, columns,
                  max_sheet_cells);
    }
    std::vector<PlacedCell> cells;
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue value{};
        // A cell that cannot be read is left out and so counts as empty; the rest of the sheet is
        // still read.
        if (freexl_get_cell_value(handle_, r, c, &value) != FREEXL_OK) continue;
        auto cell = to_cell(value);
        // Positions are absolute here; make_sheet_range makes them relative.
        if (cell) cells.push_back({r, c, std::move(*cell)});
      }
    }
    auto range = make_sheet_range(std::move(cells));
    if (!range.ok()) return fail("Failed to read sheet {}: {}", name, range.error().text);
    return range;
  }

 private:
  // No value means there is no cell, so empty grid positions do not widen the range.
  static std::optional<SpreadsheetCell> to_cell(const FreeXL_CellValue& value) {
    switch (value.type) {
      case FREEXL_CELL_INT: return SpreadsheetCell::of_integer(value.value.int_value);
      case FREEXL_CELL_DOUBLE: return SpreadsheetCell::of_number(value.value.double_value);
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT:
        if (value.value.text_value == nullptr) return std::nullopt;
        return SpreadsheetCell::of_text(text::decode_utf8_lossy(value.value.text_value));
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
      case FREEXL_CELL_TIME: {
        if (value.value.text_value == nullptr) return std::nullopt;
        const std::string_view t = value.value.text_value;
        if (const auto serial = serial_of(t)) return SpreadsheetCell::of_date_time(*serial);
        // Date text in another form than serial_of accepts is kept as it stands instead of being
        // lost.
        return SpreadsheetCell::of_iso_date_time(text::decode_utf8_lossy(t));
      }
      default: return std::nullopt;
    }
  }

  const void* handle_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path) {
  const void* handle = nullptr;
  const int rc = freexl_open(path.c_str(), &handle);
  if (rc != FREEXL_OK) {
    // A failed open may still have set the handle, which then has to be released.
    if (handle != nullptr) freexl_close(handle);
    return fail("Failed to open XLS workbook {}: freexl error {}", path.string(), rc);
  }
  // Until an XlsWorkbook owns the handle, every failing return has to close it, which this does.
  auto close_and_fail = [&](std::string_view why) -> Error {
    freexl_close(handle);
    return fail("Failed to open XLS workbook {}: {}", path.string(), why);
  };
  unsigned int info = 0;
  // A failed query is treated like a protected workbook.
  if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) != FREEXL_OK || info != FREEXL_BIFF_PLAIN) {
    return close_and_fail("the workbook is password protected");
  }
  unsigned int count = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) return close_and_fail("no sheet count");
  std::vector<std::string> names;
  // Sheet indexes are 16 bits wide in freexl; without the bound the cast would wrap to 0 and list
  // the first sheets again.
  for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name) != FREEXL_OK || name == nullptr) {
      return close_and_fail("a sheet without a name");
    }
    names.push_back(text::decode_utf8_lossy(name));
  }
  // From here the workbook's destructor closes the handle.
  return std::unique_ptr<Workbook>(std::make_unique<XlsWorkbook>(handle, std::move(names)));
}

}  // namespace vl::core
