// Reading the plugin commands' arguments, with the table's argument-error texts.
#include "dispatch/plugin_arguments.hpp"

#include <fmt/format.h>

#include "dispatch/arguments.hpp"
#include "dispatch/dispatcher.hpp"

namespace vl::app {
namespace {

// Reads single named arguments out of a JSON value and returns either the typed value or an error
// naming the key, the command and the expected shape. Required readers reject a missing key, while
// the option readers treat a missing key and null alike as not given. The choice reader builds on
// the text option, and the filter reader checks a nested list entry by entry. Failures go through
// one helper, so their wording stays uniform.
Error expected(std::string_view command, std::string_view key, std::string_view what) {
  return fail_text(argument_error(key, command, fmt::format("expected {}", what)));
}

}  // namespace

Result<std::string> string_argument(const json::Value& args, std::string_view command, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v || !v->is_string()) return expected(command, key, "a string");
  return v->as_string();
}

Result<std::uint64_t> id_argument(const json::Value& args, std::string_view command, std::string_view key) {
  const json::Value* v = args.find(key);
  // The number's kind decides, not its value: the JSON reader stores 7 as unsigned_int but 7.0 as
  // floating and -7 as signed_int, so only the first passes.
  if (!v || !v->is_number() || v->as_number().kind != json::Number::Kind::unsigned_int) {
    return expected(command, key, "a non-negative integer");
  }
  return v->as_number().u;
}

Result<std::optional<std::string>> text_option(const json::Value& args, std::string_view command,
                                               std::string_view key) {
  const json::Value* v = args.find(key);
  // Null is tested before the type, otherwise an explicit null would be reported as a wrong type.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return expected(command, key, "a string");
  return std::optional<std::string>(v->as_string());
}

Result<bool> flag_option(const json::Value& args, std::string_view command, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) return expected(command, key, "a boolean");
  return v->as_bool();
}

Result<std::optional<std::string>> choice_option(const json::Value& args, std::string_view command,
                                                 std::string_view key, std::span<const std::string_view> choices) {
  // A value that is not text fails here with "expected a string"; the list of choices is named
  // only for text that matches none.
  VL_TRY(auto chosen, text_option(args, command, key));
  if (!chosen) return chosen;
  for (const std::string_view choice : choices) {
    if (*chosen == choice) return chosen;
  }
  // "\"info\", \"warning\" or \"error\""
  std::string what;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The last separator is " or ", the earlier ones ", ". With three choices, i = 1 adds a comma
    // and i = 2 adds " or "; with two, i = 1 already adds " or ".
    if (i > 0) what += i + 1 == choices.size() ? " or " : ", ";
    what += '"';
    what += choices[i];
    what += '"';
  }
  return expected(command, key, what);
}

Result<std::vector<DialogFilter>> filters_option(const json::Value& args, std::string_view command) {
  constexpr std::string_view what = "a list of {name, extensions}";
  const json::Value* filters = args.find("filters");
  std::vector<DialogFilter> out;
  if (!filters || filters->is_null()) return out;
  if (!filters->is_array()) return expected(command, "filters", what);
  for (const auto& f : filters->as_array()) {
    const json::Value* label = f.find("name");
    const json::Value* exts = f.find("extensions");
    // One bad entry fails the whole list, and the filters gathered so far are dropped. An empty
    // extensions array is accepted.
    if (!label || !label->is_string() || !exts || !exts->is_array()) return expected(command, "filters", what);
    DialogFilter filter{label->as_string(), {}};
    for (const auto& e : exts->as_array()) {
      if (!e.is_string()) return expected(command, "filters", what);
      filter.extensions.push_back(e.as_string());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

std::string unknown_plugin_command_text(std::string_view name) { return unknown_command_text(name); }

}  // namespace vl::app
