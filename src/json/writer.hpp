// JSON writers: compact (command replies) and indented by two spaces (files a person may open).
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace vl::json {

std::string write_compact(const Value& value);
// No line break after the last bracket.
std::string write_indented(const Value& value);

// Pieces the writers use, for code that writes JSON text directly.
void append_string(std::string& out, std::string_view text);
// Shortest text that reads back to the same double: "1.0", "0.1", "1e20", "1.5e-7".
void append_double(std::string& out, double value);
void append_number(std::string& out, const Number& number);
// `value` as the writers lay it out `depth` levels in; `indent` 0 for the compact form.
void append_value(std::string& out, const Value& value, int indent, int depth);

}  // namespace vl::json
