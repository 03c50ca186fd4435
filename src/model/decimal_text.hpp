// Whole numbers that the remote services write as decimal text (Drive sizes, Gmail internal dates).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vl::model {

// The whole text as a base-10 integer: an optional single "+" or "-", then one or more ASCII
// digits and nothing else, within the signed 64-bit range; none otherwise (the text is not trimmed).
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace vl::model
