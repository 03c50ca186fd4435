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

// Where a ListLayout starts: at its opening bracket, or after items that an earlier piece of the
// same text holds (a long list written in pieces, each on its own, and the pieces then joined).
enum class ListStart : bool { opening, continuing };

// An array or object `depth` levels in, laid out as the writers do, its items written one by one
// by the caller after item() (and key(), for an object's member); end() closes it, as "[]" or
// "{}" when no item came.
class ListLayout {
 public:
  ListLayout(std::string& out, char open, char close, int indent, int depth, ListStart start = ListStart::opening)
      : out_(out), open_(open), close_(close), indent_(indent), depth_(depth), empty_(start == ListStart::opening) {}
  void item() {
    out_.push_back(empty_ ? open_ : ',');
    empty_ = false;
    break_line(depth_ + 1);
  }
  void key(std::string_view name) {
    append_string(out_, name);
    out_ += indent_ ? ": " : ":";
  }
  void end() {
    if (empty_) out_.push_back(open_);
    else break_line(depth_);
    out_.push_back(close_);
  }

 private:
  void break_line(int depth) {
    if (!indent_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(indent_ * depth), ' ');
  }
  std::string& out_;
  const char open_;
  const char close_;
  const int indent_;
  const int depth_;
  bool empty_;
};

}  // namespace vl::json
