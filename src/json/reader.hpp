// Strict JSON text reader. It reads values on demand, so a record reader can stop at its first
// error with the position of that error, exactly where the text holds it. Error texts and positions
// are the ones callers and stored files already know; they are part of the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/unicode.hpp"
#include "json/value.hpp"

namespace vl::json {

// Nesting of arrays and objects: 127 levels are read, the 128th is refused.
inline constexpr int max_nesting_depth = 128;

// One read error. A positioned error carries the 1-based line and the column counted in bytes.
struct Fault {
  std::string message;
  std::size_t line = 0;  // 0: no position yet
  std::size_t column = 0;
  std::string text() const;
};

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
using unicode::is_valid_utf8;

// How a value that did not fit is named in messages: "integer `5`", "string \"a\"", "map".
std::string describe_value(const Value& value);
std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);
// The text in double quotes, with quotes, backslashes and control characters escaped: "a\"b".
std::string debug_quoted(std::string_view text);
// Shortest round-trip decimal without an exponent, with ".0" when it has no point.
std::string display_float(double value);

// The reading operations below are shared with ValueSource, so one record reader serves both.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  // Scalars. `wanted` names what the caller needs ("a string", "u32").
  bool read_string(std::string& out, std::string_view wanted = "a string");
  bool read_bool(bool& out);
  bool read_number(Number& out, std::string_view wanted);
  // Option: true in `is_null` when a null was consumed.
  bool read_null(bool& is_null);
  bool read_any(Value& out);
  bool skip_value();

  // Containers; a failed begin leaves nothing to close.
  bool begin_seq(std::string_view wanted);
  bool next_element(bool& has);
  bool end_seq();
  bool begin_map(std::string_view wanted);
  bool next_key(bool& has, std::string& key);
  bool end_map();
  // A record: an object (keyed form) or an array (array form).
  bool begin_struct(std::string_view wanted, bool& is_array);
  // After a failure inside a container: consume its closing bracket if it is next, report nothing.
  void close_quietly(bool is_array);

  // Only white space may follow the value.
  bool end();

  // An error of the caller's own; it takes the current position when fixed.
  bool custom(std::string message);
  void fix_position();
  const Fault& fault() const { return fault_; }
  bool failed() const { return failed_; }

 private:
  std::optional<unsigned char> peek() const {
    if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_]);
    return std::nullopt;
  }
  std::optional<unsigned char> skip_ws();
  bool error(std::string_view message);       // at the current index
  bool peek_error(std::string_view message);  // at the next byte
  bool error_at(std::string_view message, std::size_t index);
  bool invalid_type(std::string_view wanted);  // consumes a scalar to describe it
  bool parse_ident(std::string_view rest);
  bool parse_string_body(std::string& out);
  bool parse_hex4(std::uint16_t& out);
  bool parse_number(Number& out, bool negative);
  bool take_colon();
  bool open(std::string_view wanted, char bracket);
  void close() {
    first_.pop_back();
    ++remaining_depth_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int remaining_depth_ = max_nesting_depth;
  std::vector<char> first_;   // per open container: no member read yet
  bool colon_pending_ = false;  // a key was read; its colon comes before the value
  Fault fault_;
  bool failed_ = false;
};

// Parse one whole JSON text into a value (objects sorted, last duplicate kept).
Result<Value> parse(std::string_view text);

}  // namespace vl::json
