// JSON writers.
#include "json/unicode.hpp"
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vl::json {

// Writes a value tree as JSON text, appending to one string throughout. write_value picks the form
// by type and calls itself for nested items, while strings and numbers have their own writers. The
// public functions differ in the indent and depth they start with: 0 is used for compact text and
// 2 for indented.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\f': esc = "\\f"; break;
      case '\r': esc = "\\r"; break;
      default:
        if (c >= 0x20) continue;
    }
    // The pending run must go out before the escape to keep the text in order.
    out.append(text.data() + run, k - run);
    run = k + 1;
    if (esc) {
      out += esc;
    } else {
      out += "\\u00";
      unicode::append_hex_byte(out, c);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_double(std::string& out, double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits, then laid out as: 1234e7 -> 12340000000.0, 1234e-2 -> 12.34,
  // 1234e-6 -> 0.001234, 1e30, 1.234e33 (the decimal point position decides).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  // For 12.34 the text is 1.234e+01, giving the digits 1234 and exponent 1; atoi accepts the plus
  // sign.
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  if (negative) out.push_back('-');
  // The sign is already out, so negative zero is written as -0.0.
  if (value == 0) {
    out += "0.0";
    return;
  }
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
  // The number of zeros to add after the digits; negative when the point falls inside or before
  // them. 1234e7 has kk 11 and length 4, so k is 7.
  const int k = kk - length;
  // The limit of 16 digits before the point writes 1e15 in full but 1e16 with an exponent. The
  // added ".0" keeps a whole number floating when it is read back.
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // 12.34 has kk 2, so the digits split into "12" and "34".
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    // 0.001234 has kk -2 and gets two zeros after the point. The smallest kk here is -4, so 1e-5
    // becomes 0.00001 while 1e-6 keeps its exponent.
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

void append_number(std::string& out, const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: out += std::to_string(n.u); return;
    case Number::Kind::signed_int: out += std::to_string(n.i); return;
    case Number::Kind::floating: append_double(out, n.f); return;
  }
}

namespace {

void write_value(std::string& out, const Value& v, int indent, int depth) {
  switch (v.type()) {
    case Value::Type::null: out += "null"; return;
    case Value::Type::boolean: out += v.as_bool() ? "true" : "false"; return;
    case Value::Type::number: append_number(out, v.as_number()); return;
    case Value::Type::string: append_string(out, v.as_string()); return;
    case Value::Type::array: {
      ListLayout list(out, '[', ']', indent, depth);
      for (const auto& item : v.as_array()) {
        list.item();
        // The stack grows with the nesting of the value, one call per level.
        write_value(out, item, indent, depth + 1);
      }
      list.end();
      return;
    }
    case Value::Type::object: {
      ListLayout list(out, '{', '}', indent, depth);
      // Members come out in the order the object stores them, sorted or as declared.
      for (const auto& [key, item] : v.as_object()) {
        list.item();
        list.key(key);
        write_value(out, item, indent, depth + 1);
      }
      list.end();
      return;
    }
  }
}

}  // namespace

// Lets a caller choose the starting depth, for a value placed inside a layout that is already
// nested.
void append_value(std::string& out, const Value& value, int indent, int depth) {
  write_value(out, value, indent, depth);
}

std::string write_compact(const Value& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

std::string write_indented(const Value& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace vl::json
