// Helpers of the file-system replies.
#include "model/file_system_replies.hpp"

namespace vl::model {

std::optional<std::string> file_entry_extension(std::string_view name, bool is_dir) {
  // ".." needs its own test: its last dot is at index 1, so it would otherwise yield an empty
  // extension.
  if (is_dir || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

}  // namespace vl::model
