// Resolving local paths for the directory commands.
#include "utils/local_source_path.hpp"

#include <system_error>

#include "utils/source_identifier_internal.hpp"

namespace vl::utils {

std::optional<std::string> path_component_text(const std::filesystem::path& component) {
  if (component.empty() || component.has_root_name() || component.has_root_directory()) return std::nullopt;
  const std::string text = component.string();
  if (text == "." || text == "..") return std::nullopt;
  return source_identifier_detail::utf8_lossy(text);
}

Result<std::filesystem::path> read_entry_metadata(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  std::error_code ec;
  // 1. Links are followed: a dangling link does not exist.
  const auto status = std::filesystem::status(p, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return fail("Path does not exist: {}", path);
  // 2.
  auto canonical = std::filesystem::canonical(p, ec);
  if (!ec) return canonical;
  // 3.
  if (p.is_absolute()) return p;
  // 4.
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return fail("Failed to resolve path {}: {}", path, ec.message());
  return cwd / p;
}

}  // namespace vl::utils
