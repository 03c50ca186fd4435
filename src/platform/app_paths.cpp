// Environment lookups for the application-data and profile folders.
#include "platform/app_paths.hpp"

#include <cstdlib>

namespace vl::platform {

// Reads environment variables as owned copies and recognises drive prefixes; a variable set to
// empty text gives an empty string, not nothing.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool starts_with_drive(std::string_view text) {
  // The size test comes first so that text[1] exists.
  if (text.size() < 2 || text[1] != ':') return false;
  const char letter = text[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

}  // namespace vl::platform
