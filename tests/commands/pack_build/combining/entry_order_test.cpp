#include "commands/pack_build/combining/entry_order.hpp"

#include <gtest/gtest.h>

#include "context_pack/scan_local_path.hpp"
#include "commands/pack_fixture.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using vl::test::Scratch;

// Three spellings of a.txt go in and one comes out. In byte order "/" (0x2F) comes before "c", so
// both paths precede the cloud item, and "." (0x2E) puts the doubled form ahead of zz-missing.txt.
TEST(OrderFileEntries, OneEntryPerFileOnDiskSortedByBytes) {
  Scratch s;
  const fs::path a = s.file("a.txt");
  const std::string plain = a.string();
  // Joining with "." does not normalize the path, so this string differs from plain while naming
  // the same file.
  const std::string doubled = (s.path() / "." / "a.txt").string();
  const std::string uri = "file://" + plain;
  const std::string missing = (s.path() / "zz-missing.txt").string();
  const std::vector<std::string> got =
      order_file_entries(std::vector<std::string>{uri, "cloud://google/acc/f", doubled, missing, plain});
  // "/./a.txt" sorts first of the three forms; the cloud item and the missing file always stay.
  EXPECT_EQ(got, (std::vector<std::string>{doubled, missing, "cloud://google/acc/f"}));
}

TEST(OrderFileEntries, TheNewerFormWinsAndUpperCaseSortsFirst) {
  Scratch s;
  const fs::path old_file = s.file("real.txt");
  fs::create_symlink(old_file, s.path() / "alias.txt");
  // Both names resolve to one file; the time is the same, so the smaller identifier stays.
  const auto got = order_file_entries(std::vector<std::string>{(s.path() / "real.txt").string(),
                                                               (s.path() / "alias.txt").string(), "C:\\a", "C:\\B"});
  EXPECT_EQ(got, (std::vector<std::string>{(s.path() / "alias.txt").string(), "C:\\B", "C:\\a"}));

  struct Item { std::string id; int n; };
  // This form reads the identifier through the callable and returns whole items, so n must travel
  // with its id and 2 comes first.
  const auto items = order_file_entries(std::vector<Item>{{"b", 1}, {"a", 2}}, [](const Item& i) { return i.id; });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].n, 2);
  EXPECT_TRUE(file_modified_ms(old_file.string()).has_value());
  EXPECT_FALSE(file_modified_ms((s.path() / "nope").string()).has_value());
}

TEST(DocumentTypeFor, Table) {
  struct Case { const char* id; const char* want; };
  for (const Case c : {Case{"gmail://a/m", "email"}, Case{"gmail-thread://a/t", "email"},
                       Case{"gmail-thread://nothread", "document"}, Case{"email-thread://microsoft/x", "email"},
                       Case{"email-attachment://google/a/m/x.pdf", "document"}, Case{"web://x", "web"},
                       Case{"epub://b", "book"}, Case{"calibre://1", "book"}, Case{"C:\\R.PDF", "pdf"},
                       Case{"report.pdf.txt", "pdf"}, Case{"notes.MD", "markdown"}, Case{"a.markdown", "markdown"},
                       Case{"a.doc", "document"}, Case{"a.rtf", "text"}, Case{"a.CSV", "spreadsheet"},
                       Case{"data.tsv", "document"}}) {
    EXPECT_EQ(document_type_for(c.id), c.want) << c.id;
  }
}

TEST(SourceLabel, FollowsTheParsedProvider) {
  struct Case { const char* id; const char* want; };
  // For cloud items the provider segment decides, so onedrive-backup under google remains Google
  // Drive. Under microsoft, onenote in the item id turns OneDrive into OneNote, and a local path
  // with an onenote folder gets that label too.
  for (const Case c : {Case{"gmail://a/m", "Gmail"}, Case{"email-thread://google/a/t", "Gmail"},
                       Case{"email-thread://microsoft/a/t", "Outlook"}, Case{"email-attachment://x", "Email attachment"},
                       Case{"web://x", "Web"}, Case{"calibre://1", "Book"},
                       Case{"cloud://microsoft/acc/item1", "OneDrive"},
                       Case{"cloud://microsoft/acc/onenote/page%201", "OneNote"},
                       Case{"cloud://google/acc/onedrive-backup", "Google Drive"},
                       Case{"gdrive://acc/file1", "Google Drive"}, Case{"/home/u/onenote/x.txt", "OneNote"},
                       Case{"/home/u/x.txt", "Local"}}) {
    EXPECT_EQ(source_label(c.id), c.want) << c.id;
  }
}

TEST(DisplayNames, NamesMapThenLocalPathThenIdentifier) {
  const std::vector<fs::path> roots = {"/home/u/docs"};
  const std::map<std::string, std::string> names = {{"/home/u/docs/a.txt", "Chosen"}, {"web://x", "Web: Page"}};
  EXPECT_EQ(document_display_name("/home/u/docs/a.txt", names, roots), "Chosen");
  EXPECT_EQ(document_display_name("web://x", names, roots), "Web: Page");
  EXPECT_EQ(document_display_name("file:///home/u/docs/sub/b.txt", names, roots),
            context_pack::display_path("/home/u/docs/sub/b.txt", roots));
  EXPECT_EQ(document_display_name("cloud://google/a/b", names, roots), "cloud://google/a/b");
  EXPECT_EQ(source_display("cloud://google/a/b", roots), "Google Drive");
  EXPECT_EQ(source_display("file:///home/u/docs/sub/b.txt", roots),
            context_pack::display_path("/home/u/docs/sub/b.txt", roots));
}

TEST(EmailAttachmentNames, ByProviderWithTheIdCutAtTwelveCharacters) {
  struct Case { const char* key; const char* name; const char* label; };
  // The ellipsis is added even when nothing was cut, as with "short". Each é takes two bytes in
  // UTF-8, so a cut at twelve bytes would keep six of them instead of twelve. A missing attachment
  // id, an empty account or another scheme gives the generic name and label.
  for (const Case c : {
           Case{"email-attachment://google/acc/m1/ANGjdJ9xyz0123456789", "Gmail Attachment: ANGjdJ9xyz01\u2026",
                "Gmail attachment"},
           Case{"email-attachment://microsoft/acc/m1/short", "Outlook Attachment: short\u2026", "Outlook attachment"},
           // Any other provider counts as Gmail; an id holding "/" is one id; characters, not bytes.
           Case{"email-attachment://yahoo/acc/m1/a/b", "Gmail Attachment: a/b\u2026", "Gmail attachment"},
           Case{"email-attachment://microsoft/acc/m1/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                "Outlook Attachment: \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026",
                "Outlook attachment"},
           Case{"email-attachment://microsoft/acc/m1", "Email Attachment", "Email attachment"},
           Case{"email-attachment://google//m1/x", "Email Attachment", "Email attachment"},
           Case{"email-thread://google/acc/t", "Email Attachment", "Email attachment"}}) {
    EXPECT_EQ(email_attachment_display_name(c.key), c.name) << c.key;
    EXPECT_EQ(email_attachment_source_label(c.key), c.label) << c.key;
  }
}

}  // namespace
}  // namespace vl::commands::build
