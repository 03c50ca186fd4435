// The conversion worker behind a script that starts it with the hook making it hang on one file
// name (or be slow on some), so that a conversion that runs out of time does so whatever the
// machine's speed.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// The same, with the hook that makes the named files wait `ms` before their conversion.
inline std::filesystem::path worker_slow_on(const std::filesystem::path& dir, const std::vector<std::string>& names,
                                            unsigned ms) {
  const std::filesystem::path script = dir / "worker-slow";
  std::ofstream out(script);
  out << "#!/bin/sh\nexec '" << (std::filesystem::path(VL_BINARY_DIR) / "varnelith-conversion-worker").string()
      << "' \"$@\"";
  for (const std::string& name : names) out << " --test-slow-on '" << name << "'";
  out << " --test-slow-ms " << ms << "\n";
  out.close();
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

}  // namespace vl::test
