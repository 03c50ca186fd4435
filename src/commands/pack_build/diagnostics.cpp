/*
 * Quotes text and paths for messages and prints tagged lines to standard error; a path is first
 * decoded lossily to UTF-8, so a name with invalid bytes can still be shown.
 */
#include "commands/pack_build/diagnostics.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "utils/local_source_path.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {

std::string quoted_text(std::string_view text) { return utils::quoted_path(text); }

std::string quoted_path(const std::filesystem::path& path) { return quoted_text(text::decode_utf8_lossy(path.string())); }

void warn_line(std::string_view message) { fmt::print(stderr, "[WARN] {}\n", message); }
void error_line(std::string_view message) { fmt::print(stderr, "[ERROR] {}\n", message); }

}  // namespace vl::commands::build
