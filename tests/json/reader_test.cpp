// JSON text reader: syntax errors with their positions, numbers, strings and nesting.
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"

using vl::json::parse;
using vl::json::Value;

namespace {

// Feeds texts to the JSON reader and pins down two things: the exact error text, position
// included, for input it must refuse, and the text written back for input it must accept.
// Malformed inputs stand in one table that a single test walks; the other tests build their own
// inputs. Accepted values are mostly compared through `write_compact`, so those checks depend on
// the writer as well as the reader.
struct BadJson {
  std::string input;
  std::string error;
};

const BadJson bad_json[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"\n", "EOF while parsing a value at line 2 column 0"},
    {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"{} x", "trailing characters at line 1 column 4"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {R"({"a" 1})", "expected `:` at line 1 column 6"},
    {R"({"a")", "EOF while parsing an object at line 1 column 4"},
    {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {R"({"a":1,})", "trailing comma at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {R"("abc)", "EOF while parsing a string at line 1 column 4"},
    {R"("\x")", "invalid escape at line 1 column 3"},
    {R"("\u12G4")", "invalid escape at line 1 column 7"},
    {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"trux", "expected ident at line 1 column 4"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"01", "invalid number at line 1 column 2"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.a", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1e+x", "invalid number at line 1 column 4"},
    {"1e400", "number out of range at line 1 column 5"},
    {"x", "expected value at line 1 column 1"},
    {"[1,\n  x]", "expected value at line 2 column 3"},
};

TEST(JsonReader, RejectsMalformedInput) {
  for (const auto& c : bad_json) {
    SCOPED_TRACE(c.input);
    const auto result = parse(c.input);
    // Ends the test if the input was accepted, because the next line reads the error.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, c.error);
  }
}

TEST(JsonReader, NestingLimitIs127Levels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).ok());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const auto r = parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "recursion limit exceeded at line 1 column 128");
  // Objects count like arrays; the error points at the opening bracket of level 128.
  std::string mixed;
  // Even `k` opens an array and odd `k` an object, so level 128 (`k` = 127) is an object and
  // `rfind('{')` finds it. Nothing is closed, so the limit must be reported before the missing
  // end.
  for (int k = 0; k < 128; ++k) mixed += k % 2 ? "{\"a\":" : "[";
  const auto last_open = mixed.rfind('{');
  EXPECT_EQ(parse(mixed).error().text, "recursion limit exceeded at line 1 column " + std::to_string(last_open + 1));
}

TEST(JsonReader, TellsIntegersFromFloatsByText) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Without a fraction or exponent a number stays an integer while it fits 64 bits:
  // 18446744073709551615 does, one more becomes a float. `-0` becomes a float because an integer
  // would lose the sign. `1e-400` sinks to 0.0, whereas `1e400` in the table above is an error.
  const Case cases[] = {
      {"0", "0"},
      {"-5", "-5"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0", "-0.0"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"2.5E-3", "0.0025"},
      {"1e-400", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error().text;
    EXPECT_EQ(vl::json::write_compact(*v), c.written);
  }
  EXPECT_TRUE(parse("7")->as_number().is_integer());
  EXPECT_FALSE(parse("7.0")->as_number().is_integer());
}

TEST(JsonReader, DecodesStringsAndSortsObjects) {
  const auto v = parse(R"({"b":1,"a":"\u00e9\ud83d\ude00\n\/","b":2})");
  ASSERT_TRUE(v.ok()) << v.error().text;
  // The surrogate pair becomes one character, `\/` becomes a plain slash, and the line break is
  // escaped again on writing. Of the two `b` keys the last one stays.
  EXPECT_EQ(vl::json::write_compact(*v), "{\"a\":\"é😀\\n/\",\"b\":2}");
}

}  // namespace
