// The JSON value tree. Objects keep their members in one vector: parsed objects are sorted by key
// (byte order, last duplicate kept), objects built by a record writer keep declaration order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vl::json {

class Value;

// A number as its text told it: integers without fraction or exponent stay integers.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, signed_int, floating };
  Kind kind = Kind::unsigned_int;
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  Number() : u(0) {}
  static Number from_unsigned(std::uint64_t v) { Number n; n.kind = Kind::unsigned_int; n.u = v; return n; }
  // Negative values are signed, non-negative ones unsigned, as the reader makes them.
  static Number from_signed(std::int64_t v) {
    if (v >= 0) return from_unsigned(static_cast<std::uint64_t>(v));
    Number n; n.kind = Kind::signed_int; n.i = v; return n;
  }
  static Number from_double(double v) { Number n; n.kind = Kind::floating; n.f = v; return n; }
  bool is_integer() const { return kind != Kind::floating; }
  double as_double() const {
    switch (kind) {
      case Kind::unsigned_int: return static_cast<double>(u);
      case Kind::signed_int: return static_cast<double>(i);
      case Kind::floating: return f;
    }
    return 0;
  }
  friend bool operator==(const Number& a, const Number& b);
};

using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

class Object {
 public:
  Object() = default;
  // Inserts or replaces, keeping the members sorted by key.
  void set(std::string key, Value value);
  // Appends at the end without a duplicate check: declaration order for record writers.
  void append(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Defined after Value, which must be complete first.
  std::size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();
  bool erase(std::string_view key);
  // Parsed members in text order: stable sort by key, then keep the last of each key.
  static Object from_parsed(std::vector<Member> members);
  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
  bool sorted_ = true;
};

class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, number, string, array, object };

  Value() : data_(nullptr) {}
  Value(std::nullptr_t) : data_(nullptr) {}
  Value(bool b) : data_(b) {}
  Value(int v) : data_(Number::from_signed(v)) {}
  Value(long v) : data_(Number::from_signed(v)) {}
  Value(long long v) : data_(Number::from_signed(v)) {}
  Value(unsigned v) : data_(Number::from_unsigned(v)) {}
  Value(unsigned long v) : data_(Number::from_unsigned(v)) {}
  Value(unsigned long long v) : data_(Number::from_unsigned(v)) {}
  Value(double v) : data_(Number::from_double(v)) {}
  Value(Number n) : data_(n) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  // {{"key", value}, ...}: an object with sorted keys, as a tree the program assembles.
  static Value object(std::initializer_list<std::pair<std::string_view, Value>> members = {});
  static Value array(std::initializer_list<Value> items = {}) { return Value(Array(items)); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_number() const { return type() == Type::number; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Member lookup; null when this is not an object or the key is absent.
  const Value* find(std::string_view key) const { return is_object() ? as_object().find(key) : nullptr; }
  // Convenience readers that give a fallback instead of failing.
  std::string_view string_or(std::string_view fallback) const { return is_string() ? std::string_view(as_string()) : fallback; }

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }
inline std::vector<Member>::iterator Object::begin() { return members_.begin(); }
inline std::vector<Member>::iterator Object::end() { return members_.end(); }

}  // namespace vl::json
