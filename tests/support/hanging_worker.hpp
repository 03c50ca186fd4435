// The conversion worker behind a script that starts it with the hook making it hang on one file
// name, so that a conversion that runs out of time does so whatever the machine's speed.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace vl::test {

// Writes the script into `dir`; pass its path in VARNELITH_CONVERSION_WORKER.
inline std::filesystem::path worker_hanging_on(const std::filesystem::path& dir, const std::string& file_name) {
  const std::filesystem::path script = dir / ("worker-hanging-on-" + file_name);
  std::ofstream(script) << "#!/bin/sh\nexec '"
                        << (std::filesystem::path(VL_BINARY_DIR) / "varnelith-conversion-worker").string()
                        << "' \"$@\" --test-hang-on '" << file_name << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

}  // namespace vl::test
