// Whether a file of the last complete pack already holds what this build would write in its
// place, so that the file is kept as it is instead of being written and committed anew.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vl::commands::build {

// True when `path`, a regular file (a link is never followed), holds `pieces` one after another,
// the first `timed` pieces but for their time lines: a line that differs only by the time after
// "generated_at: ", "generated_on: " or "**Generated on:** " at its start or after its indent.
// `buffer` holds the file's text afterwards; it is kept from one call to the next, so that
// comparing many parts reads them into the same memory.
bool holds_but_for_times(const std::filesystem::path& path, std::span<const std::string_view> pieces, std::size_t timed,
                         std::string& buffer);

// Whether two lines are the same but for the time of a time line.
bool same_but_for_time(std::string_view a, std::string_view b);

}  // namespace vl::commands::build
