// Folder shortcuts: the optional label left out when absent, the file object and the bare list.
#include "model/shortcuts.hpp"

#include <gtest/gtest.h>

#include "model/record_check.hpp"

namespace {

using vl::model::ProjectShortcut;
using vl::model::ShortcutsFile;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::expect_round_trip;
using vl::model::testing::read_both_ways;

// Checks how a folder shortcut, and the file record that lists shortcuts, are read from JSON and
// written back. read_both_ways hands back the record from a good input, whose fields or compact
// text are then compared, while the tables of bad inputs go to expect_read_failures with the
// messages they must give. Both records read from an object or from an array of their fields in
// order, but are written as objects. The list can also be written on its own as a bare array.
TEST(ProjectShortcut, AnAbsentLabelIsLeftOutAndAnEmptyOneKept) {
  // All four spellings must end in this one text: label missing, label null, an array of three,
  // and an array with null in fourth place. A null label is therefore never written back as null.
  constexpr std::string_view three = R"({"id":"i","path":"/p","type":"local"})";
  for (std::string_view text : {three, std::string_view(R"({"id":"i","path":"/p","type":"local","label":null})"),
                                std::string_view(R"(["i","/p","local"])"), std::string_view(R"(["i","/p","local",null])")}) {
    const auto s = read_both_ways<ProjectShortcut>(text);
    EXPECT_FALSE(s.label.has_value()) << text;
    EXPECT_EQ(vl::json::to_compact(s), three) << text;
  }
  // The label comes first in the input and last in the output, so the key order is the writer's
  // and not the input's. Unlike null, an empty string counts as a label.
  const auto empty = read_both_ways<ProjectShortcut>(R"({"label":"","id":"i","path":"/p","type":"drive"})");
  EXPECT_EQ(vl::json::to_compact(empty), R"({"id":"i","path":"/p","type":"drive","label":""})");
  // Any type reads; only setting the list refuses one.
  EXPECT_EQ(read_both_ways<ProjectShortcut>(R"(["i","/p","ftp","L"])").type, "ftp");
}

// A row holds the input, the message with its position and the message without one. A missing key
// is reported at the closing brace, column 22 in the first row. A repeated key is reported where
// its second name ends, column 41, ahead of its value. The array form needs three elements, as
// just the label may be left off.
constexpr BadRead bad_shortcuts[] = {
    {R"({"id":"i","path":"/p"})", "missing field `type` at line 1 column 22", "missing field `type`"},
    {R"({"path":"/p"})", "missing field `id` at line 1 column 13", "missing field `id`"},
    {R"({"id":"i","path":5,"type":"local"})", "invalid type: integer `5`, expected a string at line 1 column 18",
     "invalid type: integer `5`, expected a string"},
    {R"({"id":"i","path":null,"type":"local"})", "invalid type: null, expected a string at line 1 column 21",
     "invalid type: null, expected a string"},
    {R"(["i","/p"])", "invalid length 2, expected struct ProjectShortcut with 4 elements at line 1 column 10",
     "invalid length 2, expected struct ProjectShortcut with 4 elements"},
    {R"(["i","/p","local","L","x"])", "trailing characters at line 1 column 23",
     "invalid length 5, expected fewer elements in array"},
    {"\"i\"", "invalid type: string \"i\", expected struct ProjectShortcut at line 1 column 3",
     "invalid type: string \"i\", expected struct ProjectShortcut"},
    {R"({"id":"i","path":"/p","type":"local","id":"j"})", "duplicate field `id` at line 1 column 41", ""},
};

TEST(ProjectShortcut, RejectsMissingKeysAndShortArrays) { expect_read_failures<ProjectShortcut>(bad_shortcuts); }

// The last row fails at column 39, the closing brace of the inner shortcut, and not at column 41
// where the file object ends.
constexpr BadRead bad_files[] = {
    {"{}", "missing field `shortcuts` at line 1 column 2", "missing field `shortcuts`"},
    {R"({"shortcuts":null})", "invalid type: null, expected a sequence at line 1 column 17",
     "invalid type: null, expected a sequence"},
    {"[]", "invalid length 0, expected struct ShortcutsFile with 1 element at line 1 column 2",
     "invalid length 0, expected struct ShortcutsFile with 1 element"},
    {"[[],[]]", "trailing characters at line 1 column 5", "invalid length 2, expected fewer elements in array"},
    {R"({"shortcuts":[{"id":"i","type":"local"}]})", "missing field `path` at line 1 column 39",
     "missing field `path`"},
};

TEST(ShortcutsFile, RejectsAMissingOrNullList) { expect_read_failures<ShortcutsFile>(bad_files); }

TEST(ShortcutsFile, FileIsAnIndentedObjectAndRepliesABareArray) {
  EXPECT_TRUE(read_both_ways<ShortcutsFile>(R"({"shortcuts":[]})").shortcuts.empty());
  // The outer array is the file record in array form, and the inner one is its single field, here
  // an empty list.
  EXPECT_EQ(read_both_ways<ShortcutsFile>("[[]]"), ShortcutsFile{});

  const ShortcutsFile file{{{"1", "/home/a", "local", "a"}, {"2", "C:/b", "drive", std::nullopt}, {"3", "/c", "local", ""}}};
  EXPECT_EQ(vl::model::shortcuts_file_to_json(file), R"({
  "shortcuts": [
    {
      "id": "1",
      "path": "/home/a",
      "type": "local",
      "label": "a"
    },
    {
      "id": "2",
      "path": "C:/b",
      "type": "drive"
    },
    {
      "id": "3",
      "path": "/c",
      "type": "local",
      "label": ""
    }
  ]
})");
  EXPECT_EQ(vl::model::shortcut_list_to_json(file.shortcuts),
            R"([{"id":"1","path":"/home/a","type":"local","label":"a"},{"id":"2","path":"C:/b","type":"drive"},)"
            R"({"id":"3","path":"/c","type":"local","label":""}])");
  EXPECT_EQ(vl::model::shortcut_list_to_json({}), "[]");
  expect_round_trip(file);
  // The per-project column holds a bare array, read as a list.
  const auto list = vl::json::read_text<std::vector<ProjectShortcut>>(vl::model::shortcut_list_to_json(file.shortcuts));
  ASSERT_TRUE(list.ok()) << list.error().text;
  EXPECT_EQ(*list, file.shortcuts);
}

}  // namespace
