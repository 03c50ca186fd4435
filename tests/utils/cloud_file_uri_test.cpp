// Cloud file identifiers: building, the percent-encoded OneNote page id, and parsing near-misses.
#include "utils/cloud_file_uri.hpp"

#include <gtest/gtest.h>

namespace {

using vl::utils::CloudFileRef;
using vl::utils::parse_cloud_file_uri;

// Checks how cloud file identifiers are split into provider, account and item id, and how they are
// built. One table pairs accepted and refused texts with their expected result, and the building
// tests parse their own output again so that both directions must agree. A OneNote page id is
// escaped when its identifier is built, stays escaped in the parsed CloudFileRef, and is decoded
// only by onenote_page_id.
struct CloudCase {
  std::string_view text;
  std::optional<CloudFileRef> parsed;
};

// Only the slashes after the provider and the account separate parts, so "a/b/c" stays one item
// id. The bare item "root" is refused, yet "Root" and "root/child" pass, so the match is exact and
// on the whole id. Scheme and provider are case-sensitive too. The "onenote/" rule applies to
// microsoft alone: the same ending under google is an ordinary item id.
const CloudCase cloud_cases[] = {
    {"cloud://google/acc/1AbC", CloudFileRef{"google", "acc", "1AbC"}},
    {"cloud://google/acc/a/b/c", CloudFileRef{"google", "acc", "a/b/c"}},
    {"cloud://microsoft/m1/01ABC!123", CloudFileRef{"microsoft", "m1", "01ABC!123"}},
    {"cloud://google/acc/root/child", CloudFileRef{"google", "acc", "root/child"}},
    {"cloud://google/acc/Root", CloudFileRef{"google", "acc", "Root"}},
    {"cloud://google/acc/root", std::nullopt},
    {"cloud://google//item", std::nullopt},
    {"cloud://google/acc/", std::nullopt},
    {"cloud://google/acc", std::nullopt},
    {"cloud://google", std::nullopt},
    {"cloud://", std::nullopt},
    {"cloud:///acc/item", std::nullopt},
    {"cloud://dropbox/acc/item", std::nullopt},
    {"cloud://Google/acc/item", std::nullopt},
    {"Cloud://google/acc/item", std::nullopt},
    // OneNote pages keep their escapes; an empty page id is refused.
    {"cloud://microsoft/m1/onenote/1-abc%7B%7D", CloudFileRef{"microsoft", "m1", "onenote/1-abc%7B%7D"}},
    {"cloud://microsoft/m1/onenote/", std::nullopt},
    {"cloud://microsoft/m1/onenote", CloudFileRef{"microsoft", "m1", "onenote"}},
    {"cloud://google/acc/onenote/", CloudFileRef{"google", "acc", "onenote/"}},
    // The older Drive form.
    {"gdrive://acc/file1", CloudFileRef{"google", "acc", "file1"}},
    {"gdrive://acc/a/b", CloudFileRef{"google", "acc", "a/b"}},
    {"gdrive://acc/root", std::nullopt},
    {"gdrive:///file1", std::nullopt},
    {"gdrive://acc/", std::nullopt},
    {"gdrive://acc", std::nullopt},
    {"email-thread://google/acc/t", std::nullopt},
    {"/home/me/cloud://google/acc/x", std::nullopt},
    {"", std::nullopt},
};

TEST(CloudFileUri, ParsesItsFormsAndRefusesNearMisses) {
  for (const auto& c : cloud_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cloud_file_uri(c.text), c.parsed);
  }
}

TEST(CloudFileUri, BuildsWhatItParses) {
  const auto uri = vl::utils::cloud_file_uri("google", "acc-1", "folder/file");
  EXPECT_EQ(uri, "cloud://google/acc-1/folder/file");
  EXPECT_EQ(parse_cloud_file_uri(uri), (CloudFileRef{"google", "acc-1", "folder/file"}));
}

TEST(CloudFileUri, PercentEncodesTheOneNotePageId) {
  // These are the characters that stay unescaped, the same set as JavaScript's encodeURIComponent.
  // Widening or narrowing it would change the identifiers that onenote_page_uri produces.
  EXPECT_EQ(vl::utils::percent_encode_component("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
  EXPECT_EQ(vl::utils::percent_encode_component("a b/c?d=e&f#g%h{}+,;:@"),
            "a%20b%2Fc%3Fd%3De%26f%23g%25h%7B%7D%2B%2C%3B%3A%40");
  // Escaping works on UTF-8 bytes, not characters: the two bytes of é become %C3%A9 and the three
  // of the dash %E2%80%94.
  EXPECT_EQ(vl::utils::percent_encode_component("caf\xc3\xa9 \xe2\x80\x94"), "caf%C3%A9%20%E2%80%94");
  EXPECT_EQ(vl::utils::percent_encode_component(std::string("\x00\x7f", 2)), "%00%7F");

  const auto uri = vl::utils::onenote_page_uri("m1", "1-9f{a}!7/x");
  // The slash inside the page id becomes %2F, so it cannot be taken for a separator, while "!" is
  // in the unescaped set and stays.
  EXPECT_EQ(uri, "cloud://microsoft/m1/onenote/1-9f%7Ba%7D!7%2Fx");
  const auto ref = parse_cloud_file_uri(uri);
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->item_id, "onenote/1-9f%7Ba%7D!7%2Fx");
  EXPECT_EQ(vl::utils::onenote_page_id(*ref), "1-9f{a}!7/x");
}

TEST(CloudFileUri, DecodesOnlyOneNotePageIds) {
  using vl::utils::onenote_page_id;
  EXPECT_EQ(onenote_page_id({"microsoft", "m", "onenote/caf%c3%a9"}), "caf\xc3\xa9");
  // A percent sign without two hex digits after it is kept as text instead of making the call
  // fail.
  EXPECT_EQ(onenote_page_id({"microsoft", "m", "onenote/100%"}), "100%");
  EXPECT_EQ(onenote_page_id({"microsoft", "m", "onenote/%zz%4"}), "%zz%4");
  // The decoded byte FF is not valid UTF-8, so the replacement character U+FFFD takes its place.
  EXPECT_EQ(onenote_page_id({"microsoft", "m", "onenote/%FF"}), "\xEF\xBF\xBD");
  // Both the microsoft provider and the "onenote/" prefix are needed; if either is absent there is
  // no page id to return.
  EXPECT_EQ(onenote_page_id({"microsoft", "m", "drive-item"}), std::nullopt);
  EXPECT_EQ(onenote_page_id({"google", "g", "onenote/x"}), std::nullopt);
}

}  // namespace
