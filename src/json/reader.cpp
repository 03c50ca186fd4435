// Strict JSON text reader (RFC 8259) with on-demand reading for record readers.
#include "json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/unicode.hpp"
#include "json/writer.hpp"

namespace vl::json {

namespace {

// Reads JSON text front to back with one cursor, i_, either piece by piece for record readers or
// whole into a Value through parse(). Container reading follows a fixed order: begin, then ask for
// the next element or key and read its value until none is left, then end. A key leaves its colon
// pending, and the value reader that follows consumes it. A reader that returns false has recorded
// a fault with its position, and its caller is expected to stop and pass the false on.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view invalid_escape = "invalid escape";

bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

using unicode::append_utf8;
using unicode::hex_value;

}  // namespace

std::string Fault::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The kind picks the wording, so 5 is named an integer and 5.0 a floating point, even though their
// values are equal.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::signed_int: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating: {
      std::string out = "floating point `";
      append_double(out, n.f);
      out += "`";
      return out;
    }
  }
  return {};
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(unicode::lower_hex_digits[c >> 4]);
          out.push_back(unicode::lower_hex_digits[c & 0xF]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string describe_string(std::string_view text) { return "string " + debug_quoted(text); }

// Scalars are shown with their value, containers only by kind, so a message does not grow with the
// size of an array or object.
std::string describe_value(const Value& v) {
  switch (v.type()) {
    case Value::Type::null: return "null";
    case Value::Type::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::number: return describe_number(v.as_number());
    case Value::Type::string: return describe_string(v.as_string());
    case Value::Type::array: return "sequence";
    case Value::Type::object: return "map";
  }
  return {};
}

// Returns the next byte without consuming it, or none at the end of the text. Callers must test
// the optional itself, since a NUL byte is a present value.
std::optional<unsigned char> TextReader::skip_ws() {
  while (i_ < s_.size() && is_ws(static_cast<unsigned char>(s_[i_]))) ++i_;
  return peek();
}

// Lines and columns are counted only when a fault occurs, by rescanning the text up to `index`, so
// successful reading pays nothing for them. The column is the number of bytes, not characters,
// between the line start and `index`.
bool TextReader::error_at(std::string_view message, std::size_t index) {
  failed_ = true;
  fault_.message = std::string(message);
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  fault_.line = line;
  fault_.column = index - line_start;
  return false;
}

// For a byte that was already consumed: i_ stands just past it, which makes the column its 1-based
// place.
bool TextReader::error(std::string_view message) { return error_at(message, i_); }

// For a byte that was only peeked at: one is added so that it gets the same column as if it had
// been consumed. In "[1 2]" the 2 is at offset 3, so the fault says column 4. At the end of the
// text the index stays at the size.
bool TextReader::peek_error(std::string_view message) {
  return error_at(message, std::min(s_.size(), i_ + 1));
}

// Records a message with no position yet; fix_position() can add one later.
bool TextReader::custom(std::string message) {
  failed_ = true;
  fault_ = Fault{std::move(message)};
  return false;
}

// Gives a fault without a position the current one and leaves a fault that already has a line
// alone, so a more exact place is not overwritten.
void TextReader::fix_position() {
  if (failed_ && fault_.line == 0) {
    std::string message = std::move(fault_.message);
    error_at(message, i_);
  }
}

// The caller has consumed the first letter. Each byte is consumed before it is compared, so the
// fault points at the one that differs: "nux" fails at column 3.
bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) return error(eof_value);
    if (s_[i_++] != expected) return error(expected_ident);
  }
  return true;
}

bool TextReader::parse_hex4(std::uint16_t& out) {
  // With fewer than four bytes left the cursor jumps to the end, so the fault is placed there. The
  // subtraction relies on i_ not exceeding the size.
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    return error(eof_string);
  }
  std::uint16_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int d = hex_value(s_[i_ + k]);
    // A bad digit does not stop the loop; all four bytes are consumed first, so the fault points
    // at the end of the group rather than at the digit.
    if (d < 0) ok = false;
    v = static_cast<std::uint16_t>((v << 4) | (d < 0 ? 0 : d));
  }
  i_ += 4;
  if (!ok) return error(invalid_escape);
  out = v;
  return true;
}

// The opening quote is consumed; reads up to and including the closing quote.
bool TextReader::parse_string_body(std::string& out) {
  out.clear();
  for (;;) {
    std::size_t start = i_;
    // Plain bytes are copied in one run up to a quote, a backslash or a control byte, instead of
    // one at a time.
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    out.append(s_.data() + start, i_ - start);
    if (i_ >= s_.size()) return error(eof_string);
    unsigned char c = static_cast<unsigned char>(s_[i_++]);
    if (c == '"') {
      // UTF-8 is checked once over the whole decoded string, so the fault is placed at the closing
      // quote and not at the bad byte.
      if (!is_valid_utf8(out)) return error("invalid unicode code point");
      return true;
    }
    if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
    // Escape sequence.
    if (i_ >= s_.size()) return error(eof_string);
    unsigned char e = static_cast<unsigned char>(s_[i_++]);
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint16_t n = 0;
        if (!parse_hex4(n)) return false;
        // A trailing surrogate cannot come first. Values outside the surrogate range are complete
        // code points and are appended directly.
        if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (n < 0xD800 || n > 0xDBFF) {
          append_utf8(out, n);
          break;
        }
        // A leading surrogate must be followed by an escaped trailing one.
        if (i_ >= s_.size()) return error(eof_string);
        if (s_[i_] != '\\') { ++i_; return error("unexpected end of hex escape"); }
        ++i_;
        if (i_ >= s_.size()) return error(eof_string);
        if (s_[i_] != 'u') { ++i_; return error("unexpected end of hex escape"); }
        ++i_;
        std::uint16_t n2 = 0;
        if (!parse_hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
        // Each half carries ten bits. For D83D DE00, 0x3D shifted left by ten is 0xF400, joined
        // with 0x200 it is 0xF600, and adding 0x10000 gives U+1F600.
        append_utf8(out, 0x10000u + ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00u)));
        break;
      }
      default: return error(invalid_escape);
    }
  }
}

// At the first digit, or just after a consumed minus sign.
bool TextReader::parse_number(Number& out, bool negative) {
  // The text kept for the floating-point conversion has to include the minus sign that the caller
  // consumed.
  const std::size_t start = negative ? i_ - 1 : i_;
  bool is_float_text = false;
  if (i_ >= s_.size()) return error(eof_value);
  unsigned char first = static_cast<unsigned char>(s_[i_++]);
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // A zero may not be followed by another digit, so "01" is refused while "0", "0.5" and "0e1"
    // go on.
    if (auto p = peek(); p && *p >= '0' && *p <= '9') return peek_error(invalid_number);
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    while (auto p = peek()) {
      if (*p < '0' || *p > '9') break;
      ++i_;
      unsigned d = *p - '0';
      // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far, a
      // next digit 5 still fits and gives the 64-bit maximum, while 6 sets the flag. Later digits
      // are still consumed, but the significand is no longer used.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + d;
    }
  } else {
    return error(invalid_number);
  }
  if (auto p = peek(); p && *p == '.') {
    is_float_text = true;
    ++i_;
    bool digit = false;
    while (auto q = peek()) {
      if (*q < '0' || *q > '9') break;
      ++i_;
      digit = true;
    }
    // At least one digit must follow the point: "1." at the end of the text is an EOF fault, "1.x"
    // an invalid number.
    if (!digit) return peek() ? peek_error(invalid_number) : peek_error(eof_value);
  }
  if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
    is_float_text = true;
    ++i_;
    if (auto q = peek(); q && (*q == '+' || *q == '-')) ++i_;
    if (i_ >= s_.size()) return error(eof_value);
    unsigned char d = static_cast<unsigned char>(s_[i_++]);
    if (d < '0' || d > '9') return error(invalid_number);
    while (auto q = peek()) {
      if (*q < '0' || *q > '9') break;
      ++i_;
    }
  }
  // A fraction or exponent makes the number floating even when its value is whole, so 1.0 does not
  // become an integer. Integers too large for 64 bits also go on to the conversion below.
  if (!is_float_text && !overflow) {
    if (!negative) {
      out = Number::from_unsigned(significand);
      return true;
    }
    // "-0" and values below the signed range become floats.
    if (significand != 0 && significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      Number n;
      n.kind = Number::Kind::signed_int;
      // The negation is done in unsigned arithmetic, where it wraps, so 2^63 turns into the
      // smallest int64 without a signed overflow.
      n.i = static_cast<std::int64_t>(0 - significand);
      out = n;
      return true;
    }
  }
  const char* b = s_.data() + start;
  const char* e = s_.data() + i_;
  double value = 0;
  auto [ptr, ec] = std::from_chars(b, e, value);
  // from_chars reports too large and too small with the same code and leaves `value` unchanged, so
  // the text is examined to tell them apart. Too large is a fault, too small becomes a zero with
  // the sign kept.
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal magnitude of the text.
    long magnitude = 0;
    const char* q = b + (negative ? 1 : 0);
    bool seen_nonzero = false;
    long int_digits = 0, leading_frac_zeros = 0;
    for (; q < e && *q >= '0' && *q <= '9'; ++q) {
      if (*q != '0') seen_nonzero = true;
      if (seen_nonzero) ++int_digits;
    }
    if (q < e && *q == '.') {
      ++q;
      for (; q < e && *q >= '0' && *q <= '9'; ++q) {
        if (!seen_nonzero) {
          if (*q == '0') ++leading_frac_zeros; else seen_nonzero = true;
        }
      }
    }
    long exp = 0;
    if (q < e && (*q == 'e' || *q == 'E')) {
      ++q;
      bool neg_exp = false;
      if (*q == '+' || *q == '-') neg_exp = *q++ == '-';
      // The cap keeps a very long exponent from overflowing `exp`; it is far beyond the range of a
      // double.
      for (; q < e; ++q) exp = std::min(exp * 10 + (*q - '0'), 100000L);
      if (neg_exp) exp = -exp;
    }
    // Estimates where the first nonzero digit stands relative to the decimal point. "1e400" has
    // one integer digit, so 1 + 400 = 401 and it is refused. "0.001e-400" has two leading zeros,
    // so -2 - 400 = -402 and it reads as 0.0.
    magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp;
    if (magnitude > 0) return error("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != e || !std::isfinite(value)) {
    return error("number out of range");
  }
  out = Number::from_double(value);
  return true;
}

// Reports a well-formed value of the wrong type. Scalars are read in full first, so a malformed
// one gives its own syntax fault instead and the position falls after the value. Arrays and
// objects are named by their opening bracket alone, which is not consumed.
bool TextReader::invalid_type(std::string_view wanted) {
  auto p = peek();
  std::string found;
  switch (p.value_or(0)) {
    case 'n':
      ++i_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++i_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++i_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const bool negative = *p == '-';
      if (negative) ++i_;
      Number n;
      if (!parse_number(n, negative)) return false;
      found = describe_number(n);
      break;
    }
    case '"': {
      ++i_;
      std::string s;
      if (!parse_string_body(s)) return false;
      found = describe_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_error(expected_value);
  }
  custom("invalid type: " + found + ", expected " + std::string(wanted));
  fix_position();
  return false;
}

// `wanted` is only the wording for a type fault, such as what the record reader expected here.
bool TextReader::read_string(std::string& out, std::string_view wanted) {
  if (!take_colon()) return false;
  auto p = skip_ws();
  if (!p) return peek_error(eof_value);
  if (*p != '"') return invalid_type(wanted);
  ++i_;
  return parse_string_body(out);
}

bool TextReader::read_bool(bool& out) {
  if (!take_colon()) return false;
  auto p = skip_ws();
  if (!p) return peek_error(eof_value);
  if (*p == 't') {
    ++i_;
    // `out` is set before the rest of the word is checked, so it has meaning only when the call
    // returns true.
    out = true;
    return parse_ident("rue");
  }
  if (*p == 'f') {
    ++i_;
    out = false;
    return parse_ident("alse");
  }
  return invalid_type("a boolean");
}

bool TextReader::read_number(Number& out, std::string_view wanted) {
  if (!take_colon()) return false;
  auto p = skip_ws();
  if (!p) return peek_error(eof_value);
  if (*p == '-' || (*p >= '0' && *p <= '9')) {
    const bool negative = *p == '-';
    if (negative) ++i_;
    return parse_number(out, negative);
  }
  return invalid_type(wanted);
}

// A probe to be called before the real reader. If the value is not null, only a pending colon and
// whitespace are consumed, and the next read call finds the value untouched. The end of the text
// is no fault here; that next call reports it.
bool TextReader::read_null(bool& is_null) {
  if (!take_colon()) return false;
  auto p = skip_ws();
  is_null = false;
  if (p && *p == 'n') {
    ++i_;
    if (!parse_ident("ull")) return false;
    is_null = true;
  }
  return true;
}

// Recurses for nested arrays and objects; the depth limit in open() bounds the recursion and with
// it the stack. `out` receives a container only after its closing bracket was read.
bool TextReader::read_any(Value& out) {
  if (!take_colon()) return false;
  auto p = skip_ws();
  if (!p) return peek_error(eof_value);
  switch (*p) {
    case 'n':
      ++i_;
      out = Value();
      return parse_ident("ull");
    case 't':
      ++i_;
      out = Value(true);
      return parse_ident("rue");
    case 'f':
      ++i_;
      out = Value(false);
      return parse_ident("alse");
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const bool negative = *p == '-';
      if (negative) ++i_;
      Number n;
      if (!parse_number(n, negative)) return false;
      out = Value(n);
      return true;
    }
    case '"': {
      ++i_;
      std::string s;
      if (!parse_string_body(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      // The bracket was just seen, so open() cannot report a wrong type and the wording may stay
      // empty.
      if (!open("", '[')) return false;
      Array items;
      for (;;) {
        bool has = false;
        if (!next_element(has)) return false;
        if (!has) break;
        Value item;
        if (!read_any(item)) return false;
        items.push_back(std::move(item));
      }
      if (!end_seq()) return false;
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      if (!open("", '{')) return false;
      std::vector<Member> members;
      for (;;) {
        bool has = false;
        std::string key;
        if (!next_key(has, key)) return false;
        if (!has) break;
        Value item;
        if (!read_any(item)) return false;
        members.emplace_back(std::move(key), std::move(item));
      }
      if (!end_map()) return false;
      // Members are passed on in text order, repeated keys included; no check for duplicates is
      // made here.
      out = Value(Object::from_parsed(std::move(members)));
      return true;
    }
    default: return peek_error(expected_value);
  }
}

// The skipped value is parsed in full, so malformed text inside an ignored field still fails the
// read.
bool TextReader::skip_value() {
  Value ignored;
  return read_any(ignored);
}

bool TextReader::open(std::string_view wanted, char bracket) {
  auto p = skip_ws();
  if (!p) return peek_error(eof_value);
  if (*p != bracket) return invalid_type(wanted);
  // The level that brings the count to 0 is refused, so a count of 3 allows two nested brackets.
  // It is put back because this level was not opened, and nothing is pushed on first_.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return peek_error("recursion limit exceeded");
  }
  ++i_;
  // One flag per open container, telling next_element() and next_key() whether a comma is due.
  first_.push_back(true);
  return true;
}

// Does nothing unless next_key() has just returned a key, so the same read functions serve array
// elements, member values and the top level.
bool TextReader::take_colon() {
  if (!colon_pending_) return true;
  colon_pending_ = false;
  auto p = skip_ws();
  if (!p) return peek_error(eof_object);
  if (*p != ':') return peek_error("expected `:`");
  ++i_;
  return true;
}

bool TextReader::begin_seq(std::string_view wanted) { return take_colon() && open(wanted, '['); }

// Moves to the next element but leaves the closing bracket for end_seq(). In "[,1]" the first flag
// is still set, so the comma is not accepted as a separator and the value reader then fails on it.
bool TextReader::next_element(bool& has) {
  auto p = skip_ws();
  char& first = first_.back();
  if (!p) return peek_error(eof_list);
  if (*p == ']') {
    has = false;
    return true;
  }
  if (*p == ',' && !first) {
    ++i_;
    p = skip_ws();
  } else if (first) {
    first = false;
  } else {
    return peek_error("expected `,` or `]`");
  }
  if (!p) return peek_error(eof_value);
  // Reached only after a comma or before the first element; since "[]" returned above, a bracket
  // here must follow a comma, as in "[1,]".
  if (*p == ']') return peek_error("trailing comma");
  has = true;
  return true;
}

// Also catches a caller that stopped before the array was used up: a comma followed by another
// element is reported as trailing characters.
bool TextReader::end_seq() {
  close();
  auto p = skip_ws();
  if (!p) return peek_error(eof_list);
  if (*p == ']') {
    ++i_;
    return true;
  }
  if (*p == ',') {
    ++i_;
    auto q = skip_ws();
    return peek_error(q && *q == ']' ? "trailing comma" : "trailing characters");
  }
  return peek_error("trailing characters");
}

bool TextReader::begin_map(std::string_view wanted) { return take_colon() && open(wanted, '{'); }

// On success the cursor stands just after the key's closing quote. The caller must read or skip
// the value before asking for another key, because the colon is still pending.
bool TextReader::next_key(bool& has, std::string& key) {
  auto p = skip_ws();
  char& first = first_.back();
  if (!p) return peek_error(eof_object);
  if (*p == '}') {
    has = false;
    return true;
  }
  if (*p == ',' && !first) {
    ++i_;
    p = skip_ws();
  } else if (first) {
    first = false;
  } else {
    return peek_error("expected `,` or `}`");
  }
  if (!p) return peek_error(eof_value);
  if (*p == '}') return peek_error("trailing comma");
  if (*p != '"') return peek_error("key must be a string");
  ++i_;
  if (!parse_string_body(key)) return false;
  // The colon belongs to the value that follows.
  has = true;
  colon_pending_ = true;
  return true;
}

bool TextReader::end_map() {
  close();
  auto p = skip_ws();
  if (!p) return peek_error(eof_object);
  if (*p == '}') {
    ++i_;
    return true;
  }
  // Unlike end_seq(), this does not look past the comma, so leftover members are also reported as
  // a trailing comma.
  if (*p == ',') return peek_error("trailing comma");
  return peek_error("trailing characters");
}

// A record may be written as an object or as an array of its fields; `is_array` tells the caller
// which loop to run and which end function to call. Anything else is opened as an object, so the
// type fault comes from open().
bool TextReader::begin_struct(std::string_view wanted, bool& is_array) {
  if (!take_colon()) return false;
  auto p = skip_ws();
  is_array = p && *p == '[';
  return open(wanted, is_array ? '[' : '{');
}

// Leaves a container without recording a fault of its own: the closing bracket is consumed if it
// is next, otherwise the cursor stays where it is.
void TextReader::close_quietly(bool is_array) {
  auto p = skip_ws();
  if (p && *p == (is_array ? ']' : '}')) ++i_;
  close();
}

// Only whitespace may follow the value, so "1 2" fails here even though reading the 1 succeeded.
bool TextReader::end() {
  if (skip_ws()) return peek_error("trailing characters");
  return true;
}

Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  Value value;
  // end() runs only after a successful read, so the first fault is the one returned.
  if (!reader.read_any(value) || !reader.end()) return fail_text(reader.fault().text());
  return value;
}

}  // namespace vl::json
