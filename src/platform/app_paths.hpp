// What the operating system tells about where a user's data lives: the environment variables
// APPDATA, USERPROFILE and HOME. Values are handed on as raw bytes; callers decide about encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vl::platform {

inline constexpr const char* app_data_variable = "APPDATA";
inline constexpr const char* user_profile_variable = "USERPROFILE";
inline constexpr const char* home_variable = "HOME";

// The variable's value, or nothing when it is unset. Read afresh on every call, never cached.
std::optional<std::string> environment_value(const char* name);

// Windows path rule, as pure text: a drive letter and a colon ("C:", "c:\\x", "D:/", "E:rel").
bool starts_with_drive(std::string_view text);

}  // namespace vl::platform
