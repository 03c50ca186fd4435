// Folder stamps and the RFC 3339 reading behind them.
#include "utils/folder_stamp.hpp"

#include <ctime>

#include <fmt/format.h>

namespace vl::utils {

namespace {

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// Needs m in 1 to 12, since it indexes the table with m - 1; the parser tests the month first in
// the same condition.
int days_in_month(int y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Reads exactly n decimal digits at pos.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<WallClock> parse_rfc3339_wall_clock(std::string_view text) {
  // Full-date "YYYY-MM-DD"
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  // From here on the text has at least 19 characters, so the fixed positions up to 18 can be read
  // without further checks.
  if (!y || !mo || !d || text.size() < 19 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Separator and partial-time "HH:MM:SS"
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!h || !mi || !s || text[13] != ':' || text[16] != ':') return std::nullopt;
  // Second 60 passes, as RFC 3339 allows it for a leap second.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  // Optional fraction
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are skipped but still consumed, which keeps the value below 1e9 and
      // within 32 bits.
      if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".25" gives 25, then seven more zeros make
    // 250000000.
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
  }
  int offset = 0;
  // Offset: "Z" or "+HH:MM" / "-HH:MM", and nothing after it
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    // Two minute digits found at pos + 4 prove that pos + 3 lies inside the text.
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (text[pos] == '-' ? -1 : 1) * (*oh * 60 + *om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return WallClock{*y, *mo, *d, *h, *mi, *s, nanos, offset};
}

std::optional<std::int64_t> parse_rfc3339_unix_millis(std::string_view text) {
  const auto t = parse_rfc3339_wall_clock(text);
  if (!t) return std::nullopt;
  // Days from the civil date (proleptic Gregorian calendar).
  const int y = t->month <= 2 ? t->year - 1 : t->year;
  // Rounds down for negative years too: January of year 0 counts as y = -1, giving era -1 and yoe
  // 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Counts months from March = 0, so a leap day falls at the end of the shifted year.
  const int mp = (t->month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + t->day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01, which makes 1970-01-01 day 0.
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  const std::int64_t seconds = days * 86400 + t->hour * 3600 + t->minute * 60 + t->second -
                               static_cast<std::int64_t>(t->offset_minutes) * 60;
  // The fraction is added even before 1970: 1969-12-31T23:59:59.5Z is -1000 + 500 = -500.
  return seconds * 1000 + t->nanos / 1000000;
}

// Times within the same minute give the same stamp, and the offset is not applied.
std::string folder_stamp(const WallClock& t) {
  return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

std::string local_folder_stamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  return folder_stamp({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec});
}

}  // namespace vl::utils
