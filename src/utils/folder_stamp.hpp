// The "%Y-%m-%d_%H%M" stamp of a project's internal folder name, and the RFC 3339 reading that
// takes it from a stored creation time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::utils {

// The date and time of day as written in an RFC 3339 text, in its own offset.
struct WallClock {
  int year, month, day, hour, minute, second;
  std::uint32_t nanos = 0;   // the fraction of the second, digits past the ninth dropped
  int offset_minutes = 0;    // east of UTC
};
// RFC 3339 date-time ("T", "t" or a blank between date and time, "Z" or a numeric offset);
// nothing when the text is not one.
std::optional<WallClock> parse_rfc3339_wall_clock(std::string_view text);
// The instant of an RFC 3339 date-time in milliseconds since 1970-01-01T00:00:00Z, digits
// below the millisecond dropped; nothing when the text is not one.
std::optional<std::int64_t> parse_rfc3339_unix_millis(std::string_view text);

std::string folder_stamp(const WallClock& time);
std::string local_folder_stamp_now();

}  // namespace vl::utils
