// The contribution manifest: reading it back, and the value tree the pack build writes.
#include "model/contribution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.hpp"
#include "model/record_check.hpp"

namespace {

using vl::model::ContributionManifest;
using vl::model::ConversionErrorKind;
using vl::model::ConversionStatus;
using vl::model::ManifestAuthor;
using vl::model::ManifestFileStatus;
using vl::model::ManifestSection;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::expect_round_trip;
using vl::model::testing::read_both_ways;

// The sample is out of order on purpose and holds one section whose file is not listed, so the
// order and the filter both show in the result.
vl::model::ContributionManifestInput sample_input() {
  vl::model::ContributionManifestInput in;
  in.default_author_id = "author-1";
  in.file_ids = {"f-b", "f-a"};
  in.file_statuses = {{"/src/a.pdf", "/pack/individual/a.md", ConversionStatus::success, std::nullopt},
                      {"/src/b.pdf", "/pack/individual/b.md", ConversionStatus::failed,
                       ConversionErrorKind::pdf_extraction_failed}};
  // Members are section id, file id, author id, index, hash and token estimate. ctx_009 belongs to
  // f-gone, which file_ids lacks, so it is dropped. The rest sort by file, then index: ctx_001 at
  // -1, ctx_002 at 1, then ctx_003.
  in.sections = {{"ctx_003", "f-b", "author-1", 1, "h3", 30},
                 {"ctx_009", "f-gone", "author-1", 0, "h9", 5},
                 {"ctx_002", "f-a", "author-1", 1, "h2", 20},
                 {"ctx_001", "f-a", "author-1", -1, "h1", 10}};
  return in;
}

TEST(ContributionManifest, TextHasSortedKeysAndOrderedSections) {
  auto in = sample_input();
  const std::string text = vl::model::contribution_manifest_text(in);
  // Only object keys and sections are sorted. The author's file list stays f-b, f-a, and the files
  // stay in input order. A missing error code is written as null, whereas a missing email or
  // organization leaves no key, and rule_count is absent while anonymization is off.
  EXPECT_EQ(text, R"({
  "anonymization": {
    "enabled": false
  },
  "authors": [
    {
      "author_id": "author-1",
      "files": [
        "f-b",
        "f-a"
      ],
      "name": "Unknown"
    }
  ],
  "files": [
    {
      "error_code": null,
      "output_path": "/pack/individual/a.md",
      "source_uri": "/src/a.pdf",
      "status": "success"
    },
    {
      "error_code": "pdf_extraction_failed",
      "output_path": "/pack/individual/b.md",
      "source_uri": "/src/b.pdf",
      "status": "failed"
    }
  ],
  "sections": [
    {
      "author_id": "author-1",
      "file_id": "f-a",
      "hash": "h1",
      "section_id": "ctx_001",
      "section_index": -1,
      "token_estimate": 10
    },
    {
      "author_id": "author-1",
      "file_id": "f-a",
      "hash": "h2",
      "section_id": "ctx_002",
      "section_index": 1,
      "token_estimate": 20
    },
    {
      "author_id": "author-1",
      "file_id": "f-b",
      "hash": "h3",
      "section_id": "ctx_003",
      "section_index": 1,
      "token_estimate": 30
    }
  ]
})");

  // The manifest as written reads back; the author has no email or organization.
  const auto back = vl::model::read_contribution_manifest(text);
  // The assertion must come before the first use of the value, and it prints the reader's message
  // if the text was refused.
  ASSERT_TRUE(back.ok()) << back.error().text;
  ASSERT_EQ(back->authors.size(), 1u);
  EXPECT_EQ(back->authors[0], (ManifestAuthor{"author-1", "Unknown", std::nullopt, std::nullopt, {"f-b", "f-a"}}));
  // File entries are not reordered when written, so they compare equal to the input list as it
  // stands.
  EXPECT_EQ(back->files, in.file_statuses);
  // Four sections went in, and the one of the unlisted file was left out.
  EXPECT_EQ(back->sections.size(), 3u);

  in.anonymization_enabled = true;
  in.anonymization_rule_count = 4;
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(vl::model::contribution_manifest_text(in).rfind(
                "{\n  \"anonymization\": {\n    \"enabled\": true,\n    \"rule_count\": 4\n  },\n  \"authors\": [", 0),
            0u);
}

// The manifest as the tree writer lays it out, made the plain way: the oracle of its pieces.
std::string manifest_from_tree(const vl::model::ContributionManifestInput& in) {
  using vl::json::Value;
  // This object is built apart from the others because rule_count is added only when anonymization
  // is on; a zero or null in its place would change the text.
  vl::json::Object anonymization;
  anonymization.set("enabled", in.anonymization_enabled);
  if (in.anonymization_enabled) anonymization.set("rule_count", Value(in.anonymization_rule_count));
  std::vector<ManifestSection> kept;
  for (const ManifestSection& s : in.sections) {
    // Filtering comes before sorting and keeps the input order, on which the stable sort then
    // relies for ties.
    if (std::find(in.file_ids.begin(), in.file_ids.end(), s.file_id) != in.file_ids.end()) kept.push_back(s);
  }
  // The sort must be stable: sections with the same file and index have no other key to order
  // them, so they stay as given.
  std::stable_sort(kept.begin(), kept.end(), [](const ManifestSection& a, const ManifestSection& b) {
    return a.file_id != b.file_id ? a.file_id < b.file_id : a.section_index < b.section_index;
  });
  // The file ids keep their order, and the name is the fixed text "Unknown" because the input
  // carries no author name.
  const Value author = Value::object(
      {{"author_id", in.default_author_id}, {"files", vl::json::to_value(in.file_ids)}, {"name", "Unknown"}});
  // to_sorted_value is needed for the records, whose own field order is not alphabetical: in a
  // file entry, error_code has to come before source_uri.
  return vl::json::write_indented(Value::object({{"anonymization", Value(std::move(anonymization))},
                                                 {"authors", Value::array({author})},
                                                 {"files", vl::json::to_sorted_value(in.file_statuses)},
                                                 {"sections", vl::json::to_sorted_value(kept)}}));
}

// Cut into any number of pieces, made one by one, the manifest joins to the text of its tree:
// lists shorter than the cuts, empty lists, sections out of order, of other files, or equal in
// file and index, and texts that need escaping.
TEST(ContributionManifest, PiecesJoinToTheTreesTextForEveryCut) {
  vl::model::ContributionManifestInput many = sample_input();
  many.anonymization_enabled = true;
  many.anonymization_rule_count = 2;
  // The last id holds a quote and a line feed, which need escaping. It also sorts before f-a,
  // because the quote's byte value is below that of the letter.
  many.file_ids = {"f-c", "f-a", "f-b", "f-\"d\n"};
  // With the two from the sample this makes nine file entries, as many as the largest number of
  // cuts. The tab in each source path needs escaping as well.
  for (int i = 0; i < 7; ++i) {
    many.file_statuses.push_back({"/src/" + std::to_string(i) + "\t.txt", "/out/" + std::to_string(i) + ".md",
                                  ConversionStatus::partial, std::nullopt});
  }
  // Once f-gone is dropped, the kept sections come out as ctx_011, ctx_001, ctx_013, ctx_002,
  // ctx_003, ctx_010, ctx_012. The section author "a" is not the default author, and that does not
  // exclude them.
  many.sections.push_back({"ctx_010", "f-c", "a", 3, "h10", 1});
  many.sections.push_back({"ctx_011", "f-\"d\n", "a", 0, "h11", 2});
  // Same file and index as ctx_010, so only the input order puts this one second.
  many.sections.push_back({"ctx_012", "f-c", "a", 3, "h12-same-file-and-index", 3});
  many.sections.push_back({"ctx_013", "f-a", "a", 0, "h13", 4});
  // The same content, sorted beforehand, must give the same text. The section of f-gone is still
  // in it, so input that is in order still has to be filtered.
  vl::model::ContributionManifestInput ordered = many;
  std::stable_sort(ordered.sections.begin(), ordered.sections.end(), [](const auto& a, const auto& b) {
    return a.file_id != b.file_id ? a.file_id < b.file_id : a.section_index < b.section_index;
  });
  // Apart from the author, the lists are empty here, which tests the brackets of empty arrays when
  // the text is cut.
  vl::model::ContributionManifestInput bare;
  bare.default_author_id = "a";
  vl::model::ContributionManifestInput no_sections = many;
  // The section list is not empty, but none of it survives the filter. The text must show an empty
  // array, so the decision has to rest on what is kept, not on the input size.
  no_sections.sections = {{"ctx_x", "f-gone", "a", 0, "h", 0}};
  vl::model::ContributionManifestInput no_files = many;
  no_files.file_statuses.clear();

  // The null pointer stands for the plain sample, which is created after this table and put in its
  // place inside the loop.
  const std::pair<const char*, const vl::model::ContributionManifestInput*> inputs[] = {
      {"sample", nullptr}, {"many", &many}, {"ordered", &ordered},
      {"bare", &bare},     {"no sections kept", &no_sections}, {"no files", &no_files}};
  const vl::model::ContributionManifestInput sample = sample_input();
  for (const auto& [name, given] : inputs) {
    const vl::model::ContributionManifestInput& in = given ? *given : sample;
    // The expected text is built once for each input, since the number of cuts must not change it.
    const std::string expected = manifest_from_tree(in);
    EXPECT_EQ(vl::model::contribution_manifest_text(in), expected) << name;
    // The cuts run from one up to nine, so for the small inputs there are more cuts than list
    // entries to share out.
    for (std::size_t cuts = 1; cuts <= 9; ++cuts) {
      const vl::model::ContributionManifestPieces pieces(in, cuts);
      std::string joined;
      // The pieces are made from last to first and each is put in front, so the text is still
      // joined in order: with three pieces, make(2), make(1), make(0). A piece that relied on an
      // earlier one having been made would fail. The test before the decrement stops the unsigned
      // index at zero.
      for (std::size_t k = pieces.count(); k-- > 0;) joined.insert(0, pieces.make(k));  // made in any order
      EXPECT_EQ(joined, expected) << name << ", cut " << cuts << " times";
    }
  }
}

TEST(ContributionManifest, FilesMayBeMissingAndOptionalTextsNull) {
  // The files key may be absent and then gives an empty list, while authors and sections are
  // required. A null email and an absent organization both read as no value.
  const auto m = read_both_ways<ContributionManifest>(
      R"({"authors":[{"author_id":"a","name":"N","email":null,"files":[]}],"sections":[]})");
  EXPECT_TRUE(m.files.empty());
  EXPECT_FALSE(m.authors[0].email.has_value());
  EXPECT_FALSE(m.authors[0].organization.has_value());

  const auto s = read_both_ways<ManifestFileStatus>(R"({"source_uri":"u","output_path":"o","status":"partial"})");
  EXPECT_EQ(s.status, ConversionStatus::partial);
  EXPECT_FALSE(s.error_code.has_value());
  EXPECT_EQ(read_both_ways<ManifestFileStatus>(R"({"source_uri":"u","output_path":"o","status":"partial","error_code":null})"), s);
  // The array may stop before the optional error code, which then reads as absent, just as with a
  // missing key or a null.
  EXPECT_EQ(read_both_ways<ManifestFileStatus>(R"(["u","o","partial"])"), s);
  EXPECT_EQ(vl::json::to_compact(s), R"({"source_uri":"u","output_path":"o","status":"partial","error_code":null})");
  expect_round_trip(s);
  // The two numbers are the ends of the signed 32-bit range, one as the index and one as the token
  // estimate. The lowest is written as a subtraction because 2147483648 does not fit an int before
  // the minus sign applies.
  expect_round_trip(ContributionManifest{{{"a", "N", "e@x", "Org", {"f"}}},
                                         {{"ctx_001", "f", "a", 2147483647, "h", -2147483647 - 1}},
                                         {{"u", "o", ConversionStatus::failed, ConversionErrorKind::network_error}}});
}

// A file entry's status and error code take only the listed words, and the message names them all,
// so adding a word changes these texts. Text after the closing brace is reported at its first
// character that is not white space, column 30 in the second row. An array with one element lacks
// sections and is refused.
constexpr BadRead bad_manifests[] = {
    {R"({"authors":[]})", "missing field `sections` at line 1 column 14", "missing field `sections`"},
    {R"({"authors":[],"sections":[]} x)", "trailing characters at line 1 column 30", ""},
    {R"({"authors":null,"sections":[]})", "invalid type: null, expected a sequence at line 1 column 15",
     "invalid type: null, expected a sequence"},
    {"[[]]", "invalid length 1, expected struct ContributionManifest with 3 elements at line 1 column 4",
     "invalid length 1, expected struct ContributionManifest with 3 elements"},
    {R"({"authors":[],"sections":[],"files":[{"source_uri":"u","output_path":"o","status":"done"}]})",
     "unknown variant `done`, expected one of `success`, `partial`, `failed` at line 1 column 88",
     "unknown variant `done`, expected one of `success`, `partial`, `failed`"},
    {R"({"authors":[],"sections":[],"files":[{"source_uri":"u","output_path":"o","status":"failed","error_code":"oops"}]})",
     "unknown variant `oops`, expected one of `unsupported_file_type`, `pdf_extraction_failed`, `empty_text_layer`, "
     "`corrupt_document`, `dynamic_js_render_required`, `network_error`, `unknown` at line 1 column 110",
     "unknown variant `oops`, expected one of `unsupported_file_type`, `pdf_extraction_failed`, `empty_text_layer`, "
     "`corrupt_document`, `dynamic_js_render_required`, `network_error`, `unknown`"},
};

TEST(ContributionManifest, RejectsMissingSectionsTrailingTextAndUnknownWords) {
  expect_read_failures<ContributionManifest>(bad_manifests);
}

// 2147483648 is one above the largest signed 32-bit value: an integer, but out of range. 3.0 has
// the wrong type although it is whole, so no rounding or conversion takes place.
constexpr BadRead bad_sections[] = {
    {R"({"section_id":"s","file_id":"f","author_id":"a","section_index":2147483648,"hash":"h","token_estimate":1})",
     "invalid value: integer `2147483648`, expected i32 at line 1 column 74",
     "invalid value: integer `2147483648`, expected i32"},
    {R"({"section_id":"s","file_id":"f","author_id":"a","section_index":3.0,"hash":"h","token_estimate":1})",
     "invalid type: floating point `3.0`, expected i32 at line 1 column 67",
     "invalid type: floating point `3.0`, expected i32"},
    {R"({"section_id":"s","file_id":"f","author_id":"a","section_index":0,"hash":null,"token_estimate":1})",
     "invalid type: null, expected a string at line 1 column 77", "invalid type: null, expected a string"},
};

TEST(ManifestSection, IndexesAreSigned32Bit) {
  expect_read_failures<ManifestSection>(bad_sections);
  // Negative indexes are valid, unlike the unsigned counts of the output records.
  EXPECT_EQ(read_both_ways<ManifestSection>(
                R"({"section_id":"s","file_id":"f","author_id":"a","section_index":-1,"hash":"h","token_estimate":0})")
                .section_index,
            -1);
}

TEST(ManifestAuthor, ArrayFormFailsAtFilesWhateverWasRead) {
  // Email and organization may be missing even in the array form, so they count as read and the
  // failure falls on files, at length 4, for two, three or four elements. With only the id given,
  // the required name is missing first and the length is 1.
  const BadRead cases[] = {
      {R"(["a","N"])", "invalid length 4, expected struct ManifestAuthor with 5 elements at line 1 column 9",
       "invalid length 4, expected struct ManifestAuthor with 5 elements"},
      {R"(["a","N",null])", "invalid length 4, expected struct ManifestAuthor with 5 elements at line 1 column 14",
       "invalid length 4, expected struct ManifestAuthor with 5 elements"},
      {R"(["a","N",null,"O"])", "invalid length 4, expected struct ManifestAuthor with 5 elements at line 1 column 18",
       "invalid length 4, expected struct ManifestAuthor with 5 elements"},
      {R"(["a"])", "invalid length 1, expected struct ManifestAuthor with 5 elements at line 1 column 5",
       "invalid length 1, expected struct ManifestAuthor with 5 elements"},
  };
  expect_read_failures<ManifestAuthor>(cases);
  // With all five elements present the array reads: the null is the email, and the organization is
  // taken from the fourth place.
  EXPECT_EQ(read_both_ways<ManifestAuthor>(R"(["a","N",null,"O",["f"]])").organization, "O");
}

}  // namespace
