// Folder stamps and the RFC 3339 reading behind them.
#include "utils/folder_stamp.hpp"

#include <ctime>

#include <fmt/format.h>

#include "utils/time.hpp"

namespace vl::utils {

std::optional<WallClock> parse_rfc3339_wall_clock(std::string_view text) {
  const auto parts = parse_rfc3339_parts(text);
  if (!parts) return std::nullopt;
  return WallClock{parts->year, parts->month, parts->day, parts->hour, parts->minute, parts->second};
}

std::string folder_stamp(const WallClock& t) {
  return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

std::string local_folder_stamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return folder_stamp({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec});
}

}  // namespace vl::utils
