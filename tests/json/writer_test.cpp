// JSON writers: escapes, numbers, compact and indented layouts.
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.hpp"

using vl::json::Array;
using vl::json::Object;
using vl::json::Value;

namespace {

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  std::string out;
  // The explicit length counts bytes: twelve single-byte characters up to 0x7f, the space, and two
  // bytes for é in UTF-8 make 15.
  vl::json::append_string(out, std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7f é", 15));
  EXPECT_EQ(out, "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"");
}

TEST(JsonWriter, WritesShortestRoundTripFloats) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows sit on both sides of each switch of notation: 1e15 is written out in full but 1e16 is
  // not, and 1e-5 is written out but 1e-6 is not. Whole values written in full end in .0, so they
  // still read as floating point.
  const Case cases[] = {
      {1.0, "1.0"},       {0.1, "0.1"},         {-2.5, "-2.5"},   {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1e20, "1e20"},       {1.5e300, "1.5e300"}, {123.456, "123.456"},
      {1e-5, "0.00001"},  {1e-6, "1e-6"},       {1.5e-7, "1.5e-7"}, {0.0, "0.0"},
      {-0.0, "-0.0"},     {1234.5e10, "12345000000000.0"},
  };
  for (const auto& c : cases) {
    std::string out;
    vl::json::append_double(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
    // Zero and negative zero compare equal here, so only the text check above proves that the sign
    // survives.
    EXPECT_EQ(vl::json::parse(out)->as_number().as_double(), c.value);
  }
  // JSON has no number for NaN or infinity. Both become null, which can't be read back as the same
  // value, so they stay out of the table.
  std::string nan;
  vl::json::append_double(nan, std::nan(""));
  EXPECT_EQ(nan, "null");
  std::string inf;
  vl::json::append_double(inf, std::numeric_limits<double>::infinity());
  EXPECT_EQ(inf, "null");
}

TEST(JsonWriter, LaysOutCompactAndIndented) {
  Object o;
  o.append("z", Value(Array{Value(1), Value(nullptr)}));
  o.append("a", Value(Object{}));
  o.append("e", Value(Array{}));
  o.append("s", Value("x"));
  const Value v(std::move(o));
  EXPECT_EQ(vl::json::write_compact(v), R"({"z":[1,null],"a":{},"e":[],"s":"x"})");
  // Each level adds two spaces, empty containers stay on one line, and no line feed follows the
  // last brace.
  EXPECT_EQ(vl::json::write_indented(v),
            "{\n  \"z\": [\n    1,\n    null\n  ],\n  \"a\": {},\n  \"e\": [],\n  \"s\": \"x\"\n}");
  EXPECT_EQ(vl::json::write_indented(Value(Array{})), "[]");
}

TEST(JsonWriter, AssembledTreesHaveSortedKeys) {
  // Value::object sorts its keys at both levels, whereas the appended keys z, a, e, s above kept
  // their insertion order.
  const Value v = Value::object({{"b", 1}, {"a", Value::object({{"y", true}, {"x", false}})}});
  EXPECT_EQ(vl::json::write_compact(v), R"({"a":{"x":false,"y":true},"b":1})");
}

}  // namespace
