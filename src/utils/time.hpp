// Time stamps as the program writes them: RFC 3339 in UTC with "+00:00", and local date-times.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::utils {

// "2024-05-06T07:08:09.120+00:00": the fraction of the second in 3, 6 or 9 digits, as few as show
// it exactly, and none when it is zero; the offset is never written "Z".
std::string rfc3339_utc(std::chrono::system_clock::time_point time);
// The fraction of a second as RFC 3339 texts here write it: "" for none, else "." and 3, 6 or 9
// digits, the fewest that hold it exactly.
std::string rfc3339_fraction(std::uint32_t nanos);
std::string rfc3339_utc_now();

// The instant an RFC 3339 text names; none when it is not one. A leap second reads as the first
// second of the next minute.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// "%Y-%m-%d %H:%M:%S" in UTC, no fraction and no zone.
std::string utc_date_time(std::chrono::system_clock::time_point time);

// "%Y-%m-%d %H:%M:%S" in the local time zone, no fraction and no zone: the modification times of
// folder listings.
std::string local_date_time(std::chrono::system_clock::time_point time);
std::string local_date_time(std::filesystem::file_time_type time);

}  // namespace vl::utils
