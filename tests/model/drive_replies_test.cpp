// Drive and OneNote replies: nulls, `omitted_count` for both providers, size parsing, the OneNote label.
#include "model/drive_replies.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::model;
using vl::json::to_compact;

// Absent values are written as explicit nulls and not left out, so a reader of the reply finds the
// same keys in both samples. Parents are the exception, with an empty array instead of null.
// `omitted_count` is null when it is not given and a number when it is.
TEST(DriveFilePage, WritesEveryKeyWithNulls) {
  DriveFileInfo folder{"f1", "Docs", "application/vnd.google-apps.folder", std::nullopt, std::nullopt, {},
                       std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(to_compact(DriveFilePage{{folder}, std::nullopt, std::nullopt}),
            R"({"files":[{"id":"f1","name":"Docs","mime_type":"application/vnd.google-apps.folder","size":null,)"
            R"("modified_time":null,"parents":[],"web_view_link":null,"icon_link":null,"thumbnail_link":null}],)"
            R"("next_page_token":null,"omitted_count":null})");
  DriveFileInfo pdf{"i9", "a.pdf", "application/pdf", 1048576, "2024-03-05T14:07:09Z", {"root"}, "https://v",
                    "https://i", "https://t"};
  EXPECT_EQ(to_compact(DriveFilePage{{pdf}, "tok", 2}),
            R"({"files":[{"id":"i9","name":"a.pdf","mime_type":"application/pdf","size":1048576,)"
            R"("modified_time":"2024-03-05T14:07:09Z","parents":["root"],"web_view_link":"https://v",)"
            R"("icon_link":"https://i","thumbnail_link":"https://t"}],"next_page_token":"tok","omitted_count":2})");
}

// The text is an optional sign followed by digits up to the end, with no spaces, fraction or
// second sign. INT64_MIN is included because its magnitude is one more than INT64_MAX: code that
// reads the digits as a positive value and negates them later would overflow there.
TEST(DriveSize, ParsesSignedDecimalText) {
  const struct {
    std::optional<std::string> text;
    std::optional<std::int64_t> size;
  } cases[] = {
      {"1048576", 1048576},
      {"+7", 7},
      {"-7", -7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12a", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {" 12", std::nullopt},
      {"1.5", std::nullopt},
      {"--1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(parse_drive_size(c.text), c.size);
  }
}

// The test is on the ending `.one`, ignoring case. The bare name `.one` counts too, while
// `notes.onetoc2` does not, as more text follows.
TEST(DriveFilePage, OneNoteFilesAreCountedByName) {
  for (std::string_view name : {"Notes.ONE", "Work.one", ".one", "a.OnE"}) EXPECT_TRUE(is_onenote_file_name(name)) << name;
  for (std::string_view name : {"one", "notes.onetoc2", "a.pdf", "a_one", ""}) EXPECT_FALSE(is_onenote_file_name(name)) << name;
}

// The defaults replace absent values, not empty ones: no title gives "Untitled page" and no
// section gives "Section", but two empty strings leave just the dash with its spaces.
TEST(OneNotePages, TitleAndLabel) {
  EXPECT_EQ(onenote_page_info("p1", std::nullopt, "Projects"),
            (OneNotePageInfo{"p1", "Untitled page", "Projects \xE2\x80\x94 Untitled page"}));
  EXPECT_EQ(onenote_page_info("p2", "Plan", std::nullopt).display_label, "Section \xE2\x80\x94 Plan");
  EXPECT_EQ(onenote_page_info("p3", "", "").display_label, " \xE2\x80\x94 ");
  // The dash is written to JSON as its three UTF-8 bytes, not as an escape.
  EXPECT_EQ(to_compact(OneNotePageList{{onenote_page_info("p2", "Plan", std::nullopt)}, std::nullopt}),
            "{\"pages\":[{\"id\":\"p2\",\"title\":\"Plan\",\"display_label\":\"Section \xE2\x80\x94 Plan\"}],"
            "\"next_page_token\":null}");
}

}  // namespace
