// Conversion options whose clock always gives one time, so the front matter a test expects is exact.
#pragma once

#include <string>
#include <string_view>

#include "varnelith_core/converted_document.hpp"

namespace vl::test {

inline constexpr std::string_view fixed_timestamp = "2025-03-07 14:05:09";

inline core::ConversionOptions fixed_clock_options(std::string profile = "llm_full") {
  core::ConversionOptions options;
  options.output_profile = std::move(profile);
  options.clock = [] { return std::string(fixed_timestamp); };
  return options;
}

}  // namespace vl::test
