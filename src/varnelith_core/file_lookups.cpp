// File size lookup and combined-output ranking.
#include "varnelith_core/file_lookups.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "utils/text.hpp"

namespace vl::core {

Result<std::uint64_t> read_file_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail("Failed to get metadata for {}: {}", path.string(), std::generic_category().message(errno));
  }
  return static_cast<std::uint64_t>(info.st_size);
}

int combined_category_rank(const std::filesystem::path& path) {
  // The last named component: a trailing separator or "." is passed over; "..", a root or
  // nothing at all leave no name.
  std::string name;
  for (const auto& component : path) {
    const std::string& s = component.native();
    if (s.empty() || s == ".") continue;
    const bool unnamed = s == ".." || component.has_root_directory() || component.has_root_name();
    name = unnamed ? std::string() : s;
  }
  if (name.empty() || !text::is_valid_utf8(name)) return 3;
  if (name.starts_with("emails")) return 0;
  if (name.starts_with("files")) return 1;
  if (name.starts_with("knowledge")) return 2;
  return 3;
}

}  // namespace vl::core
