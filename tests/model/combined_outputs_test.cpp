// Combined output records: required lists, optional part numbers, names and byte counts.
#include "model/combined_outputs.hpp"

#include <gtest/gtest.h>

#include "model/record_check.hpp"

namespace {

using vl::model::CombinedOutputsInfo;
using vl::model::OutputFileInfo;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::expect_round_trip;
using vl::model::testing::read_both_ways;

TEST(CombinedOutputsInfo, FourEmptyListsReadAndWriteBackTheSame) {
  constexpr std::string_view text = R"({"files":[],"email":[],"cloud":[],"knowledge":[]})";
  EXPECT_EQ(vl::json::to_compact(read_both_ways<CombinedOutputsInfo>(text)), text);
  // A record can also be read from an array, whose elements fill the fields by position. Writing
  // still gives the object form.
  EXPECT_EQ(vl::json::to_compact(read_both_ways<CombinedOutputsInfo>("[[],[],[],[]]")), text);
}

TEST(OutputFileInfo, AbsentPartNumbersAreWrittenAsNull) {
  constexpr std::string_view written = R"({"filename":"files.md","character_count":11,"part_number":null,"total_parts":null})";
  // Three inputs lead to one record: keys absent, keys null and out of order, and the array form.
  // The array has to spell out both nulls, since a shorter one is refused in bad_files.
  for (std::string_view text : {R"({"filename":"files.md","character_count":11})",
                                R"({"character_count":11,"part_number":null,"filename":"files.md","total_parts":null})",
                                R"(["files.md",11,null,null])"}) {
    EXPECT_EQ(vl::json::to_compact(read_both_ways<OutputFileInfo>(text)), written) << text;
  }
  // This is the largest unsigned 64-bit value, 2^64 - 1. It must arrive exactly, so it can't pass
  // through a double on the way.
  const auto max = read_both_ways<OutputFileInfo>(R"({"filename":"f","character_count":18446744073709551615})");
  EXPECT_EQ(max.character_count, 18446744073709551615ULL);
}

// Each row gives the text, the message with a line and column, and the message without a position;
// the duplicate key row leaves the last one empty. Missing fields are reported at the closing
// brace, column 38 in the first row. When several are missing, the first in field order is named:
// the second row lacks files and knowledge and reports files.
constexpr BadRead bad_outputs[] = {
    {R"({"files":[],"email":[],"knowledge":[]})", "missing field `cloud` at line 1 column 38",
     "missing field `cloud`"},
    {R"({"email":[],"cloud":[]})", "missing field `files` at line 1 column 23", "missing field `files`"},
    {R"({"files":null,"email":[],"cloud":[],"knowledge":[]})",
     "invalid type: null, expected a sequence at line 1 column 13", "invalid type: null, expected a sequence"},
    {"[[],[],[]]", "invalid length 3, expected struct CombinedOutputsInfo with 4 elements at line 1 column 10",
     "invalid length 3, expected struct CombinedOutputsInfo with 4 elements"},
    {"[[],[],[],[],[]]", "trailing characters at line 1 column 14",
     "invalid length 5, expected fewer elements in array"},
    {"\"files\"", "invalid type: string \"files\", expected struct CombinedOutputsInfo at line 1 column 7",
     "invalid type: string \"files\", expected struct CombinedOutputsInfo"},
    {R"({"files":[],"files":[]})", "duplicate field `files` at line 1 column 19", ""},
    {R"({"files":[7],"email":[],"cloud":[],"knowledge":[]})",
     "invalid type: integer `7`, expected struct OutputFileInfo at line 1 column 11",
     "invalid type: integer `7`, expected struct OutputFileInfo"},
};

TEST(CombinedOutputsInfo, RejectsMissingAndMalformedLists) {
  expect_read_failures<CombinedOutputsInfo>(bad_outputs);
}

// The kind of error depends on how the number is read. -1 is an integer out of range, so it is an
// invalid value. 1.0 is floating point even though it is whole, and 2^64 no longer fits an integer
// and turns into floating point, so both are invalid types. Null is refused for character_count
// although the part numbers accept it.
constexpr BadRead bad_files[] = {
    {"{}", "missing field `filename` at line 1 column 2", "missing field `filename`"},
    {R"({"filename":"f"})", "missing field `character_count` at line 1 column 16", "missing field `character_count`"},
    {R"({"filename":"f","character_count":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 37",
     "invalid type: floating point `1.0`, expected u64"},
    {R"({"filename":"f","character_count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 36",
     "invalid value: integer `-1`, expected u64"},
    {R"({"filename":"f","character_count":18446744073709551616})",
     "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 54",
     "invalid type: floating point `1.8446744073709552e19`, expected u64"},
    {R"({"filename":"f","character_count":null})", "invalid type: null, expected u64 at line 1 column 38",
     "invalid type: null, expected u64"},
    {R"(["f",1,null])", "invalid length 3, expected struct OutputFileInfo with 4 elements at line 1 column 12",
     "invalid length 3, expected struct OutputFileInfo with 4 elements"},
    {R"(["f",1,null,null,null])", "trailing characters at line 1 column 18",
     "invalid length 5, expected fewer elements in array"},
};

TEST(OutputFileInfo, RejectsMissingKeysAndNumbersOutsideU64) { expect_read_failures<OutputFileInfo>(bad_files); }

TEST(OutputFileInfo, EntriesForOneFileAndForSplitCategories) {
  // A single text gets the plain name, stem plus .md, and no part numbers, so a reader can tell it
  // from part 1 of 1.
  const auto single = vl::model::output_file_infos(vl::model::files_stem, {"0123456789"});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0], (OutputFileInfo{"files.md", 10, std::nullopt, std::nullopt}));

  const auto split = vl::model::output_file_infos(vl::model::files_stem, {"a", "bb", "ccc"});
  // The size is asserted first because the loop indexes three entries.
  ASSERT_EQ(split.size(), 3u);
  for (std::uint64_t k = 0; k < 3; ++k) {
    // Parts are numbered from 1. The texts grow by one byte each, so k + 1 is both the byte count
    // and the part number: for k = 1, "bb" gives files_part2.md with 2 bytes, part 2 of 3.
    EXPECT_EQ(split[k], (OutputFileInfo{"files_part" + std::to_string(k + 1) + ".md", k + 1, k + 1, 3}));
  }
  EXPECT_EQ(vl::model::output_file_infos(vl::model::emails_stem, {"x", "y"})[1].filename, "emails_part2.md");
  EXPECT_EQ(vl::model::output_file_infos(vl::model::knowledge_stem, {"k"})[0].filename, "knowledge.md");
  // No texts means no entries, not one entry for an empty file.
  EXPECT_TRUE(vl::model::output_file_infos(vl::model::files_stem, {}).empty());
}

TEST(OutputFileInfo, CharacterCountIsUtf8Bytes) {
  // Ten characters, one of them two bytes long.
  EXPECT_EQ(vl::model::character_count("abcdefghi\xC3\xA9"), 11u);
  // One character of three bytes counts as 3, which rules out counting code points or UTF-16
  // units.
  EXPECT_EQ(vl::model::character_count("\xE2\x82\xAC"), 3u);
}

TEST(CombinedOutputsInfo, CategoryLookupForStoredRows) {
  CombinedOutputsInfo info;
  EXPECT_TRUE(vl::model::has_no_outputs(info));
  for (std::string_view key : vl::model::output_categories) {
    // The lookup returns a pointer into info itself, so the push_back below changes the record
    // that is checked afterwards.
    auto* list = vl::model::outputs_for_category(info, key);
    ASSERT_NE(list, nullptr) << key;
    list->push_back({std::string(key) + ".md", 1, std::nullopt, std::nullopt});
  }
  // Reading through the members proves that each of these keys led to its own list, which the
  // non-null pointers alone would not show.
  EXPECT_EQ(info.email[0].filename, "email.md");
  EXPECT_EQ(info.cloud[0].filename, "cloud.md");
  // The keys are category names, not file stems: email is a key, while emails is only the stem of
  // its file names. Case counts too, and an unknown key gives null instead of an error.
  EXPECT_EQ(vl::model::outputs_for_category(info, "emails"), nullptr);
  EXPECT_EQ(vl::model::outputs_for_category(info, "Files"), nullptr);
  EXPECT_FALSE(vl::model::has_no_outputs(info));
  expect_round_trip(info);
}

}  // namespace
