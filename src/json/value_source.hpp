// Reads an already parsed value through the same operations as TextReader, so the record reader
// serves both. Parsed objects are sorted by key, so members come in key order; there are no
// positions and no duplicate keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace vl::json {

class ValueSource {
 public:
  explicit ValueSource(const Value& root) : current_(&root) {}

  bool read_string(std::string& out, std::string_view wanted = "a string");
  bool read_bool(bool& out);
  bool read_number(Number& out, std::string_view wanted);
  bool read_null(bool& is_null);
  bool read_any(Value& out);
  bool skip_value() { return true; }

  bool begin_seq(std::string_view wanted);
  bool next_element(bool& has);
  bool end_seq();
  bool begin_map(std::string_view wanted);
  bool next_key(bool& has, std::string& key);
  bool end_map();
  bool begin_struct(std::string_view wanted, bool& is_array);
  void close_quietly(bool) {
    if (!frames_.empty()) frames_.pop_back();
  }
  bool end() { return true; }

  bool custom(std::string message) {
    failed_ = true;
    fault_ = Fault{std::move(message)};
    return false;
  }
  void fix_position() {}
  const Fault& fault() const { return fault_; }
  bool failed() const { return failed_; }

 private:
  struct Frame {
    const Value* container;
    std::size_t next = 0;
  };
  bool invalid_type(std::string_view wanted) {
    return custom("invalid type: " + describe_value(*current_) + ", expected " + std::string(wanted));
  }

  const Value* current_;
  std::vector<Frame> frames_;
  Fault fault_;
  bool failed_ = false;
};

}  // namespace vl::json
