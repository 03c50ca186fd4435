// The benchmarks convert through the worker executable the program uses, found the way the program
// finds it: beside the running executable (the build links it into the benchmarks' folder), or
// where VARNELITH_CONVERSION_WORKER points. A benchmark whose conversions fail measures nothing,
// so it says so and ends with a failing status instead of printing timings.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::bench {

// False, with a line on standard error, when the worker cannot be run.
inline bool conversion_worker_found() {
  const std::filesystem::path worker = core::find_conversion_worker();
  if (::access(worker.c_str(), X_OK) == 0) return true;
  std::fprintf(stderr, "conversion worker not found or not executable: %s\n", worker.c_str());
  return false;
}

// The number of failed conversions, the first few printed on standard error.
inline std::size_t count_failures(const std::vector<Result<core::ConvertedDocument>>& results) {
  std::size_t failed = 0;
  for (const auto& r : results) {
    if (r.ok()) continue;
    if (++failed <= 3) std::fprintf(stderr, "conversion failed: %s\n", r.error().text.c_str());
  }
  return failed;
}

}  // namespace vl::bench
