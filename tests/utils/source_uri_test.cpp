// Knowledge and older mail identifiers, and the local-path test of a selection.
#include "utils/source_uri.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::utils;

TEST(WebSourceUri, BuildsAndParses) {
  EXPECT_EQ(web_source_uri("5b0c-11"), "web://5b0c-11");
  EXPECT_EQ(parse_web_source_uri("web://5b0c-11"), "5b0c-11");
  // Everything after the prefix is the id, slashes included, unlike the book forms below, which
  // refuse a further slash.
  EXPECT_EQ(parse_web_source_uri("web://a/b"), "a/b");
  // An id is required, and the scheme must be in lower case, as the next line shows.
  EXPECT_EQ(parse_web_source_uri("web://"), std::nullopt);
  EXPECT_EQ(parse_web_source_uri("Web://x"), std::nullopt);
  EXPECT_EQ(parse_web_source_uri("https://x"), std::nullopt);
}

TEST(CalibreBookUri, NeedsTwoPartsAndASigned64BitId) {
  const std::string fp(64, 'a');
  EXPECT_EQ(calibre_book_uri(fp, 42), "calibre://" + fp + "/42");
  // The first part is not held to the length of a fingerprint: "lib" will do. A single sign is
  // allowed, so "+7" gives 7, but spaces, trailing letters and a third part are refused. The last
  // two numbers test the range: -9223372036854775808 still fits in 64 bits, while
  // 9223372036854775808 is one too many and gives nullopt instead of wrapping round. INT64_MIN
  // stands in the expected value because its digits cannot be written as a signed literal.
  const struct {
    std::string text;
    std::optional<CalibreBookRef> parsed;
  } cases[] = {
      {"calibre://" + fp + "/42", CalibreBookRef{fp, 42}},
      {"calibre://lib/+7", CalibreBookRef{"lib", 7}},
      {"calibre://lib/-7", CalibreBookRef{"lib", -7}},
      {"calibre://lib/9223372036854775807", CalibreBookRef{"lib", 9223372036854775807}},
      {"calibre://lib/-9223372036854775808", CalibreBookRef{"lib", INT64_MIN}},
      {"calibre://lib/9223372036854775808", std::nullopt},
      {"calibre://lib/", std::nullopt},
      {"calibre://lib/+", std::nullopt},
      {"calibre://lib/-", std::nullopt},
      {"calibre://lib/4 2", std::nullopt},
      {"calibre://lib/ 42", std::nullopt},
      {"calibre://lib/42x", std::nullopt},
      {"calibre://lib/+-4", std::nullopt},
      {"calibre://lib/1/2", std::nullopt},
      {"calibre://lib", std::nullopt},
      {"epub://lib/42", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_calibre_book_uri(c.text), c.parsed);
  }
}

TEST(EpubBookUri, NeedsTwoPartsAndAnId) {
  EXPECT_EQ(epub_book_uri("fp", "urn:uuid:1"), "epub://fp/urn:uuid:1");
  // Colons in the id are kept, as the split is made at the slash; a second slash makes the text
  // invalid.
  EXPECT_EQ(parse_epub_book_uri("epub://fp/urn:uuid:1"), (EpubBookRef{"fp", "urn:uuid:1"}));
  EXPECT_EQ(parse_epub_book_uri("epub://fp/"), std::nullopt);
  EXPECT_EQ(parse_epub_book_uri("epub://fp/a/b"), std::nullopt);
  EXPECT_EQ(parse_epub_book_uri("epub://fp"), std::nullopt);
  EXPECT_EQ(parse_epub_book_uri("calibre://fp/1"), std::nullopt);
}

TEST(GmailMessageUri, ParsesAccountAndMessage) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_gmail_message_uri("gmail://acc/18c"), (Pair{{"acc", "18c"}}));
  // Neither part may be empty: this lacks the message, the next line the account.
  EXPECT_EQ(parse_gmail_message_uri("gmail://acc/"), Pair{});
  EXPECT_EQ(parse_gmail_message_uri("gmail:///18c"), Pair{});
  // The prefix is compared up to "://", so a longer scheme that begins with gmail does not match.
  EXPECT_EQ(parse_gmail_message_uri("gmail-thread://acc/t"), Pair{});
}

// Each parameter pairs a selection with whether it counts as local.
class LocalSourcePath : public testing::TestWithParam<std::pair<std::string_view, bool>> {};

TEST_P(LocalSourcePath, Classifies) {
  const auto [text, local] = GetParam();
  EXPECT_EQ(is_local_source_path(text), local) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Selection, LocalSourcePath,
    testing::Values(std::pair{"", true}, std::pair{"/home/me/a.pdf", true}, std::pair{"file:///tmp/a", true},
                    std::pair{"C:\\Users\\me\\a.pdf", true}, std::pair{"relative/notes.md", true},
                    std::pair{"email-attachment://google/a/m/x", true}, std::pair{"https://example.org", true},
                    std::pair{"web://", false}, std::pair{"web://id", false}, std::pair{"gmail://a/m", false},
                    std::pair{"gmail-thread://a/t", false}, std::pair{"email-thread://microsoft/", false},
                    std::pair{"gdrive://a/f", false}, std::pair{"cloud://x", false},
                    std::pair{"calibre://f/1", false}, std::pair{"epub://f/e", false},
                    std::pair{"CLOUD://google/a/b", true}));

}  // namespace
