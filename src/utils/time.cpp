// Writing time stamps.
#include "utils/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace vl::utils {

using namespace std::chrono;

namespace {

// Date and time of day in UTC, `separator` between them.
std::string utc_fields(seconds secs, char separator) {
  const auto day = floor<days>(secs);
  const year_month_day ymd{sys_days(day)};
  const hh_mm_ss<seconds> clock{secs - day};
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator,
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Reads exactly n decimal digits at pos.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos > text.size() || n > text.size() - pos) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<Rfc3339Parts> parse_rfc3339_parts(std::string_view text) {
  // Full-date "YYYY-MM-DD"
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  if (!y || !mo || !d || text.size() < 19 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Separator and partial-time "HH:MM:SS"
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!h || !mi || !s || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  std::size_t pos = 19;
  // Optional fraction
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (std::size_t k = pos - start; k < 9; ++k) nanos *= 10;
  }
  // Offset: "Z" or "+HH:MM" / "-HH:MM", and nothing after it
  if (pos >= text.size()) return std::nullopt;
  int offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (text[pos] == '-' ? -1 : 1) * (*oh * 60 + *om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return Rfc3339Parts{*y, *mo, *d, *h, *mi, *s, nanos, offset};
}

std::optional<system_clock::time_point> parse_rfc3339(std::string_view text) {
  const auto p = parse_rfc3339_parts(text);
  if (!p) return std::nullopt;
  const sys_days day{year{p->year} / month{static_cast<unsigned>(p->month)} / std::chrono::day{static_cast<unsigned>(p->day)}};
  const auto local = day + hours{p->hour} + minutes{p->minute} + seconds{p->second} + nanoseconds{p->nanos};
  return time_point_cast<system_clock::duration>(local - minutes{p->offset_minutes});
}

std::string rfc3339_fraction(std::uint32_t nanos) {
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string rfc3339_utc(system_clock::time_point time) {
  // floor keeps times before 1970 on the right second, with a positive fraction.
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  const auto secs = floor<seconds>(since_epoch);
  const auto nanos = (since_epoch - secs).count();
  std::string out = utc_fields(secs, 'T');
  out += rfc3339_fraction(static_cast<std::uint32_t>(nanos));
  out += "+00:00";
  return out;
}

std::string rfc3339_utc_now() { return rfc3339_utc(system_clock::now()); }

std::string utc_date_time(system_clock::time_point time) {
  return utc_fields(floor<seconds>(time.time_since_epoch()), ' ');
}

std::string local_date_time(system_clock::time_point time) {
  const std::time_t t = system_clock::to_time_t(floor<seconds>(time));
  std::tm local{};
  // A time the C library cannot place in the local zone is shown in UTC.
  if (localtime_r(&t, &local) == nullptr) return utc_fields(floor<seconds>(time.time_since_epoch()), ' ');
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

std::string local_date_time(std::filesystem::file_time_type time) {
  return local_date_time(time_point_cast<system_clock::duration>(file_clock::to_sys(time)));
}

}  // namespace vl::utils
