// Time stamps: the RFC 3339 fraction rule and offset, and local date-times.
#include "utils/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace std::chrono;
using vl::utils::rfc3339_utc;

// 2024-03-05T14:07:09 UTC
constexpr auto base = sys_days{year{2024} / March / 5} + hours{14} + minutes{7} + seconds{9};

TEST(Rfc3339, WritesAsFewFractionDigitsAsNeeded) {
  const struct {
    nanoseconds fraction;
    std::string_view text;
  } cases[] = {
      {nanoseconds{0}, "2024-03-05T14:07:09+00:00"},
      {milliseconds{120}, "2024-03-05T14:07:09.120+00:00"},
      {microseconds{123456}, "2024-03-05T14:07:09.123456+00:00"},
      {nanoseconds{123456789}, "2024-03-05T14:07:09.123456789+00:00"},
      {microseconds{1}, "2024-03-05T14:07:09.000001+00:00"},
      {nanoseconds{1}, "2024-03-05T14:07:09.000000001+00:00"},
      {microseconds{120000}, "2024-03-05T14:07:09.120+00:00"},
      {nanoseconds{120001000}, "2024-03-05T14:07:09.120001+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base + c.fraction)), c.text);
  }
}

TEST(Rfc3339, CalendarEdges) {
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(sys_days{year{2024} / February / 29} + hours{23} + minutes{59} + seconds{59}),
            "2024-02-29T23:59:59+00:00");
  // Before 1970 the second is floored and the fraction stays positive.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{} - milliseconds{1}), "1969-12-31T23:59:59.999+00:00");
}

// Seconds spread over all that a system clock holds, each written as the C library writes it.
TEST(Rfc3339, AgreesWithTheCLibraryOverTheClocksRange) {
  const auto first = floor<seconds>(system_clock::time_point::min().time_since_epoch()).count() + 1;
  const auto last = floor<seconds>(system_clock::time_point::max().time_since_epoch()).count() - 1;
  constexpr long long steps = 4000;
  for (long long k = 0; k <= steps; ++k) {
    // An odd step, so the times of day vary too.
    const std::time_t t = static_cast<std::time_t>(first + (last - first) / steps * k + k * 3607 % 86400);
    if (t > last) continue;
    std::tm fields{};
    ASSERT_NE(gmtime_r(&t, &fields), nullptr);
    char expected[64];
    ASSERT_GT(std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S+00:00", &fields), 0u);
    const system_clock::time_point time{duration_cast<system_clock::duration>(seconds{t})};
    EXPECT_EQ(rfc3339_utc(time), expected) << t;
    std::string spaced(expected, 19);
    spaced[10] = ' ';
    EXPECT_EQ(vl::utils::utc_date_time(time), spaced) << t;
  }
}

TEST(Rfc3339, NowHasTheOffset) {
  const auto now = vl::utils::rfc3339_utc_now();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_EQ(now[10], 'T');
}

TEST(LocalDateTime, UsesTheLocalZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east of UTC
  tzset();
  EXPECT_EQ(vl::utils::local_date_time(base + milliseconds{999}), "2024-03-05 16:07:09");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(LocalDateTime, FromFileTimes) {
  const auto file_time = file_clock::from_sys(base);
  EXPECT_EQ(vl::utils::local_date_time(file_time), vl::utils::local_date_time(system_clock::time_point(base)));
}

TEST(Rfc3339, ReadsInstantsWithTheirOffsets) {
  using namespace std::chrono;
  const auto base = sys_days{2024y / 5 / 6} + 7h + 8min + 9s;
  EXPECT_EQ(vl::utils::parse_rfc3339("2024-05-06T07:08:09Z"), base);
  EXPECT_EQ(vl::utils::parse_rfc3339("2024-05-06t07:08:09+00:00"), base);
  EXPECT_EQ(vl::utils::parse_rfc3339("2024-05-06 09:08:09.5+02:00"), base + 500ms);
  EXPECT_EQ(vl::utils::parse_rfc3339("2024-05-06T06:38:09.123456789-00:30"), base + 123456789ns);
  EXPECT_EQ(vl::utils::parse_rfc3339(vl::utils::rfc3339_utc(base + 1ms)), base + 1ms);
  for (const char* bad : {"2024-05-06T07:08:09", "2024-05-06", "tomorrow", "2024-02-30T00:00:00Z", "2024-05-06T07:08:09.Z",
                          "2024-05-06T07:08:09+0200", ""}) {
    EXPECT_FALSE(vl::utils::parse_rfc3339(bad).has_value()) << bad;
  }
}

}  // namespace
