// The arguments of the shell's own plugin commands (events, deep link, dialogs), read here so that
// every argument-error text comes from this folder. Each error is "invalid args `{key}` for command
// `{command}`: expected {what}".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"

namespace vl::app {

// A required text.
Result<std::string> string_argument(const json::Value& args, std::string_view command, std::string_view key);
// A required non-negative integer.
Result<std::uint64_t> id_argument(const json::Value& args, std::string_view command, std::string_view key);
// Absent or null is none.
Result<std::optional<std::string>> text_option(const json::Value& args, std::string_view command,
                                               std::string_view key);
// Absent or null is false.
Result<bool> flag_option(const json::Value& args, std::string_view command, std::string_view key);
// One of `choices` exactly, or none when absent or null.
Result<std::optional<std::string>> choice_option(const json::Value& args, std::string_view command,
                                                 std::string_view key, std::span<const std::string_view> choices);

// One file-type filter of a file dialog: its label and the extensions it shows.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
// `filters`: absent or null is none, else a list of {name, extensions}.
Result<std::vector<DialogFilter>> filters_option(const json::Value& args, std::string_view command);

// The answer of a plugin command that the shell does not have: "Command {name} not found".
std::string unknown_plugin_command_text(std::string_view name);

}  // namespace vl::app
