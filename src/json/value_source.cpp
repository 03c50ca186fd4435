// Reading operations over a parsed value.
#include "json/value_source.hpp"

namespace vl::json {

// Walks a parsed tree on request: current_ is the value the next read takes, and frames_ holds the
// open containers with the index of their next child. A begin call pushes a frame, the next calls
// move current_ to a child, and an end call pops the frame, so next and end calls need a matching
// begin. A type mismatch records a fault and returns false. The tree is held by pointer and must
// outlive the source.
bool ValueSource::read_string(std::string& out, std::string_view wanted) {
  if (!current_->is_string()) return invalid_type(wanted);
  out = current_->as_string();
  return true;
}

bool ValueSource::read_bool(bool& out) {
  if (!current_->is_bool()) return invalid_type("a boolean");
  out = current_->as_bool();
  return true;
}

bool ValueSource::read_number(Number& out, std::string_view wanted) {
  if (!current_->is_number()) return invalid_type(wanted);
  out = current_->as_number();
  return true;
}

bool ValueSource::read_null(bool& is_null) {
  // Only looks: current_ stays put, so a value that is not null can then be read by another call.
  is_null = current_->is_null();
  return true;
}

bool ValueSource::read_any(Value& out) {
  out = *current_;
  return true;
}

bool ValueSource::begin_seq(std::string_view wanted) {
  if (!current_->is_array()) return invalid_type(wanted);
  frames_.push_back({current_});
  return true;
}

bool ValueSource::next_element(bool& has) {
  Frame& f = frames_.back();
  const auto& items = f.container->as_array();
  has = f.next < items.size();
  // The position lives in the frame, so reading a nested container in between does not disturb it.
  if (has) current_ = &items[f.next++];
  return true;
}

bool ValueSource::end_seq() {
  Frame f = frames_.back();
  frames_.pop_back();
  const auto n = f.container->as_array().size();
  // Here next counts the elements handed out: closing an array of 3 after taking 2 fails with
  // "invalid length 3".
  if (f.next < n) return custom("invalid length " + std::to_string(n) + ", expected fewer elements in array");
  return true;
}

bool ValueSource::begin_map(std::string_view wanted) {
  if (!current_->is_object()) return invalid_type(wanted);
  frames_.push_back({current_});
  return true;
}

bool ValueSource::next_key(bool& has, std::string& key) {
  Frame& f = frames_.back();
  const auto& members = f.container->as_object();
  has = f.next < members.size();
  if (has) {
    const auto& m = *(members.begin() + static_cast<std::ptrdiff_t>(f.next++));
    key = m.first;
    current_ = &m.second;
  }
  return true;
}

bool ValueSource::end_map() {
  // Unlike end_seq, members left unread are no error.
  frames_.pop_back();
  return true;
}

bool ValueSource::begin_struct(std::string_view wanted, bool& is_array) {
  // Tells the caller whether to continue with next_element or next_key.
  is_array = current_->is_array();
  if (!is_array && !current_->is_object()) return invalid_type(wanted);
  frames_.push_back({current_});
  return true;
}

}  // namespace vl::json
