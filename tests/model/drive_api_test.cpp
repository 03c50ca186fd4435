// Drive answers: pages and files as read, their exact errors, and the front end's record written
// from them.
#include "model/drive_api.hpp"

#include <gtest/gtest.h>

#include "record_check.hpp"

namespace {

using namespace vl::model;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;

// A body without `files`, with null or with an empty array is a valid empty page, and whitespace
// around it is accepted. Callers must therefore expect the list itself to be absent.
TEST(DriveRecords, PagesInEitherKeyOrder) {
  for (const char* body : {"{}", R"({"files":null})", R"({"files":[]})", "\n {\"files\":[]} \n"}) {
    SCOPED_TRACE(body);
    auto page = parse_drive_file_list(body);
    ASSERT_TRUE(page.ok()) << page.error().text;
    // `files` is optional, so value_or treats an absent list like an empty one.
    EXPECT_TRUE(page->files.value_or(std::vector<DriveApiFile>{}).empty());
    EXPECT_EQ(page->next_page_token, std::nullopt);
  }
  const auto a = parse_drive_file_list(R"({"nextPageToken":"p","files":[{"id":"1","name":"n","mimeType":"m"}]})");
  const auto b = parse_drive_file_list(R"({"files":[{"id":"1","name":"n","mimeType":"m"}],"nextPageToken":"p"})");
  ASSERT_TRUE(a.ok() && b.ok());
  // Comparing the complete pages shows that the key order leaves no trace in the result.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->next_page_token, "p");
}

// One bad file rejects the page, even behind a good one: the first row fails at column 72, the
// closing brace of the second file, where the missing name becomes certain. Keys are
// case-sensitive, so `MimeType` is skipped as unknown and `mimeType` is then missing. A size has
// to arrive as text, and a repeated key is refused even if both values are equal.
TEST(DriveRecords, BadBodiesFailTheWholePage) {
  const BadRead pages[] = {
      {R"({"files":[{"id":"1","name":"n","mimeType":"m"},{"id":"2","mimeType":"m"}]})",
       "missing field `name` at line 1 column 72", ""},
      {R"({"files":[{"id":"1","name":null,"mimeType":"m"}]})",
       "invalid type: null, expected a string at line 1 column 31", ""},
      {R"({"files":[{"id":"1","name":"n","MimeType":"m"}]})", "missing field `mimeType` at line 1 column 46", ""},
      {R"({"files":[{"id":"1","name":"n","mimeType":"m","size":12}]})",
       "invalid type: integer `12`, expected a string at line 1 column 55", ""},
      {R"({"files":[{"id":"1","name":"n","mimeType":"m","parents":[1]}]})",
       "invalid type: integer `1`, expected a string at line 1 column 58", ""},
      {R"({"files":[{"id":"1","id":"1","name":"n","mimeType":"m"}]})", "duplicate field `id` at line 1 column 24", ""},
      {R"({"files":[]}])", "trailing characters at line 1 column 13", ""},
  };
  expect_read_failures<DriveApiFileList>(pages);
  // A single file has the same required fields as one within a page; only the column differs, as
  // it counts from the start of this shorter body.
  EXPECT_EQ(parse_drive_file(R"({"id":"1","name":"n"})").error().text, "missing field `mimeType` at line 1 column 21");
}

// The first case has just the three required fields: absent optional values are written as null,
// but absent parents as an empty array. The second gives the keys in reverse with an unknown
// `kind`, and the output still has its fixed order. Its size text `+7` is written as the number 7.
TEST(DriveRecords, ConvertsToTheCompactFileRecord) {
  struct Case {
    std::string file;
    std::string written;
  };
  const Case cases[] = {
      {R"({"id":"1","name":"n","mimeType":"application/pdf"})",
       R"({"id":"1","name":"n","mime_type":"application/pdf","size":null,"modified_time":null,"parents":[],)"
       R"("web_view_link":null,"icon_link":null,"thumbnail_link":null})"},
      {R"({"thumbnailLink":"t","iconLink":"i","webViewLink":"w","parents":["p1","p2"],"modifiedTime":"2024-01-02T03:04:05.000Z",)"
       R"("size":"+7","mimeType":"application/vnd.google-apps.folder","name":"Docs","id":"f","kind":"drive#file"})",
       R"({"id":"f","name":"Docs","mime_type":"application/vnd.google-apps.folder","size":7,)"
       R"("modified_time":"2024-01-02T03:04:05.000Z","parents":["p1","p2"],"web_view_link":"w","icon_link":"i",)"
       R"("thumbnail_link":"t"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto file = parse_drive_file(c.file);
    ASSERT_TRUE(file.ok()) << file.error().text;
    EXPECT_EQ(vl::json::to_compact(drive_file_info_from_api(*file)), c.written);
  }
  // Sizes: a sign and digits within 64 bits, nothing else.
  const std::pair<const char*, std::optional<std::int64_t>> sizes[] = {
      {"0", 0}, {"+7", 7}, {"-5", -5}, {"9223372036854775807", INT64_MAX}, {"", std::nullopt}, {"-", std::nullopt},
      {"12.0", std::nullopt}, {" 1", std::nullopt}, {"9223372036854775808", std::nullopt}};
  // A size that cannot be read does not fail the conversion; the record simply has none. The value
  // one above INT64_MAX is therefore dropped, not clamped or wrapped.
  for (const auto& [text, size] : sizes) {
    // The initialiser is positional and the size is the fourth member, so a change in the order of
    // DriveApiFile's members has to be followed here.
    DriveApiFile file{"1", "n", "m", std::string(text), {}, {}, {}, {}, {}};
    EXPECT_EQ(drive_file_info_from_api(file).size, size) << text;
  }
  DriveApiFile absent{"1", "n", "m", std::nullopt, {}, {}, {}, {}, {}};
  EXPECT_EQ(drive_file_info_from_api(absent).size, std::nullopt);
}

}  // namespace
