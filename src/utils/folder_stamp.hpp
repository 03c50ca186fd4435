// The "%Y-%m-%d_%H%M" stamp of a project's internal folder name, and the RFC 3339 reading that
// takes it from a stored creation time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vl::utils {

// The date and time of day as written in an RFC 3339 text, in its own offset.
struct WallClock {
  int year, month, day, hour, minute, second;
};
// RFC 3339 date-time ("T", "t" or a blank between date and time, "Z" or a numeric offset);
// nothing when the text is not one.
std::optional<WallClock> parse_rfc3339_wall_clock(std::string_view text);

std::string folder_stamp(const WallClock& time);
std::string local_folder_stamp_now();

}  // namespace vl::utils
