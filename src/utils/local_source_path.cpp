// Resolving local paths for the directory commands.
#include "utils/local_source_path.hpp"

#include <cstring>

#include <fmt/format.h>

#include "utils/source_identifier_internal.hpp"

namespace vl::utils {

namespace fs = std::filesystem;

std::optional<std::string> path_component_text(const std::filesystem::path& component) {
  // Iterating a path with a trailing slash, such as "a/", ends with an empty component, so empty
  // is filtered here together with the root parts, before any text is made.
  if (component.empty() || component.has_root_name() || component.has_root_directory()) return std::nullopt;
  const std::string text = component.string();
  if (text == "." || text == "..") return std::nullopt;
  return source_identifier_detail::utf8_lossy(text);
}

Result<std::filesystem::path> read_entry_metadata(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  std::error_code ec;
  // Links are followed: a dangling link does not exist.
  const auto status = std::filesystem::status(p, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return fail("Path does not exist: {}", path);
  // The entry is known to exist by now, so a failure here costs only the resolved form: the
  // fallbacks below return the path with its links and ".." still in it.
  auto canonical = std::filesystem::canonical(p, ec);
  if (!ec) return canonical;
  if (p.is_absolute()) return p;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return fail("Failed to resolve path {}: {}", path, ec.message());
  return cwd / p;
}

// canonical needs an existing file, so a path that is yet to be created takes the fallbacks and
// keeps any link, "." or ".." it contains.
fs::path absolute_local_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  if (path.is_absolute()) return path;
  fs::path cwd = fs::current_path(ec);
  if (!ec) return cwd / path;
  return path;
}

std::string local_path_key(const fs::path& path) { return path_text(absolute_local_path(path)); }

std::string path_text(const fs::path& path) { return source_identifier_detail::utf8_lossy(path.native()); }

std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < path.size();) {
    bool valid = false;
    // n is the number of bytes to consume, for a valid character and for a broken run alike. Both
    // branches advance by it, so it must be at least 1 or the loop would not end.
    const std::size_t n = source_identifier_detail::utf8_sequence_at(path, pos, valid);
    if (!valid) {
      for (std::size_t k = 0; k < n; ++k) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(path[pos + k]));
      pos += n;
      continue;
    }
    const char c = path[pos];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (n == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.append(path, pos, n);
        }
    }
    pos += n;
  }
  out += '"';
  return out;
}

std::string os_error_text(int error_number) {
  // The returned text may point into this buffer, so it has to be formatted before the function
  // returns.
  char buffer[256];
  // The GNU strerror_r returns its text, which need not be the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

std::string os_error_text(const std::error_code& error) {
  // In these two categories the value is an errno number; a value of another category would get an
  // unrelated text from strerror_r.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace vl::utils
