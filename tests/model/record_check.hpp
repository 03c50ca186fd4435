// Shared checks for the record tests: a failing read gives the same message from JSON text (with
// its position) and from a parsed value (without), and a record reads back from its own output.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace vl::model::testing {

struct BadRead {
  std::string_view text;
  std::string_view from_text;   // with " at line L column C"
  std::string_view from_value;  // empty: the text does not parse as a value, or holds a duplicate key
};

template <class T>
void expect_read_failures(std::span<const BadRead> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto from_text = json::read_text<T>(c.text);
    ASSERT_FALSE(from_text.ok());
    EXPECT_EQ(from_text.error().text, c.from_text);
    if (c.from_value.empty()) continue;
    const auto value = json::parse(c.text);
    ASSERT_TRUE(value.ok()) << value.error().text;
    const auto from_value = json::read_value<T>(*value);
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error().text, c.from_value);
  }
}

// Reads `text` both ways and expects the same record; returns it.
template <class T>
T read_both_ways(std::string_view text) {
  const auto from_text = json::read_text<T>(text);
  EXPECT_TRUE(from_text.ok()) << text << ": " << from_text.error().text;
  if (!from_text.ok()) return T{};
  const auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << value.error().text;
  if (!value.ok()) return T{};
  const auto from_value = json::read_value<T>(*value);
  EXPECT_TRUE(from_value.ok()) << text << ": " << from_value.error().text;
  if (from_value.ok()) {
    EXPECT_TRUE(*from_value == *from_text) << text;
  }
  return *from_text;
}

// Both written forms read back to an equal record; maps are compared as parsed maps.
template <class T>
void expect_round_trip(const T& record) {
  for (const std::string& text : {json::to_compact(record), json::to_indented(record)}) {
    SCOPED_TRACE(text);
    const auto back = json::read_text<T>(text);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_TRUE(*back == record);
  }
}

}  // namespace vl::model::testing
