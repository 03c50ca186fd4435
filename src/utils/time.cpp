// Writing time stamps.
#include "utils/time.hpp"

#include <ctime>

#include <fmt/format.h>

#include "utils/folder_stamp.hpp"

namespace vl::utils {

using namespace std::chrono;

namespace {

// Two digits of `value` (below 100) at `at`.
void put_two_digits(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// Date and time of day in UTC, `separator` between them.
std::string utc_fields(seconds secs, char separator) {
  const auto day = floor<days>(secs);
  const year_month_day ymd{sys_days(day)};
  const hh_mm_ss<seconds> clock{secs - day};
  const int y = static_cast<int>(ymd.year());
  // The usual years are written digit by digit (a file's time is written for every file a walk
  // meets); the others keep the formatted form, sign and all.
  if (y >= 0 && y <= 9999) {
    std::string out("0000-00-00T00:00:00");
    put_two_digits(out.data(), static_cast<unsigned>(y) / 100);
    put_two_digits(out.data() + 2, static_cast<unsigned>(y) % 100);
    put_two_digits(out.data() + 5, static_cast<unsigned>(ymd.month()));
    put_two_digits(out.data() + 8, static_cast<unsigned>(ymd.day()));
    out[10] = separator;
    put_two_digits(out.data() + 11, static_cast<unsigned>(clock.hours().count()));
    put_two_digits(out.data() + 14, static_cast<unsigned>(clock.minutes().count()));
    put_two_digits(out.data() + 17, static_cast<unsigned>(clock.seconds().count()));
    return out;
  }
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator,
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

}  // namespace

std::optional<system_clock::time_point> parse_rfc3339(std::string_view text) {
  const auto p = parse_rfc3339_wall_clock(text);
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
