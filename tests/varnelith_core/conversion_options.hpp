// The options the converter tests pass: an output profile and the fixed conversion time.
#pragma once

#include <string>

#include "support/temp_files.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::test {

inline core::ConversionOptions options(std::string profile = "llm_full") {
  core::ConversionOptions o;
  o.output_profile = std::move(profile);
  o.clock = [] { return std::string(fixed_timestamp); };
  return o;
}

}  // namespace vl::test
