// Small text helpers for the pack build's diagnostic lines and messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vl::commands::build {

// A path between double quotes with backslash, double quote and control characters escaped
// by a backslash, so a Windows path shows every backslash doubled.
std::string quoted_text(std::string_view text);
std::string quoted_path(const std::filesystem::path& path);

// "[WARN] {message}" and "[ERROR] {message}" on standard error.
void warn_line(std::string_view message);
void error_line(std::string_view message);

}  // namespace vl::commands::build
