// Knowledge replies: a new web source, library detection, the two book records, overrides.
#include "model/knowledge_replies.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::model;
using vl::json::to_compact;

// Nothing here sets the two status fields: "unknown" and "never" are the record's own starting
// values. The other unset fields come out as null, so all twelve keys are there from the first
// write.
TEST(OnlineSource, NewSourceWritesItsDefaultsAndNulls) {
  OnlineSource s;
  s.id = "s1";
  s.url = "https://example.org/a";
  s.normalized_url = "https://example.org/a";
  s.created_at = "2024-03-05T14:07:09.120+00:00";
  // Both times are set by whoever creates the source; for a new one they are equal.
  s.updated_at = s.created_at;
  EXPECT_EQ(to_compact(s),
            R"({"id":"s1","url":"https://example.org/a","normalized_url":"https://example.org/a",)"
            R"("created_at":"2024-03-05T14:07:09.120+00:00","updated_at":"2024-03-05T14:07:09.120+00:00",)"
            R"("og_title":null,"og_author":null,"og_description":null,"og_image_url":null,)"
            R"("paywall_status":"unknown","last_fetch_status":"never","last_error":null})");
}

// Not finding a library is no error: `available` is false and `error` stays null.
TEST(LibraryDetection, NotFound) {
  EXPECT_EQ(to_compact(LibraryDetection{}),
            R"({"available":false,"library_path":null,"library_fingerprint":null,"error":null})");
}

// A Calibre book is known by a number and an EPUB by a string. From the title on they write the
// same keys, except that only Calibre adds `formats`.
TEST(Books, CalibreAndEpubShareTheirTail) {
  CalibreBook calibre{"fp", 42, "T", "A, B", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(to_compact(calibre),
            R"({"library_fingerprint":"fp","book_id":42,"title":"T","authors":"A, B","pubdate":null,)"
            R"("page_count":null,"cover_data_url":null,"formats":null})");
  calibre.formats = std::vector<std::string>{"EPUB", "PDF"};
  calibre.cover_data_url = "data:image/png;base64,iVBO";
  calibre.page_count = 300;
  // Only the tail is compared, since the keys before it were checked in full above.
  EXPECT_TRUE(to_compact(calibre).ends_with(
      R"("page_count":300,"cover_data_url":"data:image/png;base64,iVBO","formats":["EPUB","PDF"]})"));
  // An empty format list writes [], while the unset one above wrote null.
  calibre.formats = std::vector<std::string>{};
  EXPECT_TRUE(to_compact(calibre).ends_with(R"("formats":[]})"));

  EpubBook epub{"fp", "urn:uuid:1", "T", "A", "2020", 12, std::nullopt};
  EXPECT_EQ(to_compact(epub),
            R"({"library_fingerprint":"fp","epub_id":"urn:uuid:1","title":"T","authors":"A","pubdate":"2020",)"
            R"("page_count":12,"cover_data_url":null})");
}

TEST(EpubOverride, WritesThreeKeys) {
  // The list is written as a bare array, with no object around it.
  EXPECT_EQ(to_compact(std::vector<EpubOverride>{{"epub://fp/1", "/b/x.pdf", "2024-03-05T14:07:09+00:00"}}),
            R"([{"epub_uri":"epub://fp/1","override_file_path":"/b/x.pdf","updated_at":"2024-03-05T14:07:09+00:00"}])");
  EXPECT_EQ(to_compact(std::vector<OnlineSource>{}), "[]");
}

}  // namespace
