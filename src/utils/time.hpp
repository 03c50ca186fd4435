// Time stamps as the store writes them: RFC 3339 in UTC with "+00:00", and folder stamps.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vl::utils {

// "2024-05-06T07:08:09.120+00:00": the fraction of the second in 3, 6 or 9 digits, as few as show
// it exactly, and none when it is zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);
std::string rfc3339_utc_now();

// The date and time of day as written in an RFC 3339 text, in its own offset.
struct WallClock {
  int year, month, day, hour, minute, second;
};
// RFC 3339 date-time ("T", "t" or a blank between date and time, "Z" or a numeric offset);
// nothing when the text is not one.
std::optional<WallClock> parse_rfc3339_wall_clock(std::string_view text);

// "%Y-%m-%d_%H%M", the form of a project's internal folder name.
std::string folder_stamp(const WallClock& time);
std::string local_folder_stamp_now();

}  // namespace vl::utils
