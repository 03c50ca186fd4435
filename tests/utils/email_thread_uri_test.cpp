// E-mail identifiers: thread forms, the Google/Microsoft kind tests and attachment identifiers.
#include "utils/email_thread_uri.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::utils;

struct ThreadCase {
  std::string_view text;
  bool is_thread;
  bool is_google_mail;
  std::optional<EmailThreadRef> parsed;
};

// The Google forms need a non-empty account and a non-empty id, and the id is everything after the
// account's slash, so "acc/a/b" gives the id "a/b". The older gmail-thread form names no provider
// and parses as "google". Provider names are compared with their case, so "Google" is refused.
const ThreadCase thread_cases[] = {
    {"email-thread://google/acc/18c2f", true, true, EmailThreadRef{"google", "acc", "18c2f"}},
    {"email-thread://google/acc/a/b", true, true, EmailThreadRef{"google", "acc", "a/b"}},
    {"email-thread://google/acc/", false, false, std::nullopt},
    {"email-thread://google//t", false, false, std::nullopt},
    {"email-thread://google/acc", false, false, std::nullopt},
    {"email-thread://microsoft/m1/AAQk=", true, false, EmailThreadRef{"microsoft", "m1", "AAQk="}},
    // The Microsoft form is known by its prefix alone, but only a full one parses.
    {"email-thread://microsoft/", true, false, std::nullopt},
    {"email-thread://microsoft/m1", true, false, std::nullopt},
    {"email-thread://yahoo/acc/t", false, false, std::nullopt},
    {"email-thread://Google/acc/t", false, false, std::nullopt},
    {"gmail-thread://acc/t1", true, true, EmailThreadRef{"google", "acc", "t1"}},
    {"gmail-thread://acc", false, false, std::nullopt},
    {"gmail-thread://acc/", false, false, std::nullopt},
    {"gmail-thread:///t1", false, false, std::nullopt},
    // A single older Gmail message is a Google mail item, not a thread.
    {"gmail://acc/m1", false, true, std::nullopt},
    {"gmail://", false, true, std::nullopt},
    {"cloud://google/acc/x", false, false, std::nullopt},
    {"email-attachment://google/a/m/x", false, false, std::nullopt},
    {"", false, false, std::nullopt},
};

// Every row goes through all three functions, so a change to one of them that breaks its agreement
// with the others shows up on the same text.
TEST(EmailThreadUri, TellsKindsAndParses) {
  for (const auto& c : thread_cases) {
    // Names the row in any failure below, since the checks themselves have the same line for every
    // row.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_email_thread_uri(c.text), c.is_thread);
    EXPECT_EQ(is_google_mail_item(c.text), c.is_google_mail);
    EXPECT_EQ(parse_email_thread_uri(c.text), c.parsed);
  }
}

// Only the first slash divides, and later ones belong to the id. If either side is empty or there
// is no slash, the answer is nullopt and not a pair with an empty string.
TEST(EmailThreadUri, SplitsAccountAndIdAtTheFirstSlash) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_account_and_id("acc/t/u"), (Pair{{"acc", "t/u"}}));
  EXPECT_EQ(split_account_and_id("acc/"), Pair{});
  EXPECT_EQ(split_account_and_id("/t"), Pair{});
  EXPECT_EQ(split_account_and_id("acc"), Pair{});
  EXPECT_EQ(split_account_and_id(""), Pair{});
}

// Nothing is escaped, so the slash and the equals signs of an id pass through unchanged. The way
// back works because the split is at the first slash after the provider, which means an account
// must not hold a slash: account "a/b" with id "t" would come back as "a" and "b/t".
TEST(EmailThreadUri, BuildsWhatItParses) {
  const auto uri = email_thread_uri("microsoft", "m1", "AAQkAD/x==");
  EXPECT_EQ(uri, "email-thread://microsoft/m1/AAQkAD/x==");
  EXPECT_EQ(parse_email_thread_uri(uri), (EmailThreadRef{"microsoft", "m1", "AAQkAD/x=="}));
}

// The first three parts each end at a slash and the fourth takes the rest, so "msg/a/b/c" gives
// message "msg" and attachment "a/b/c". All four must be non-empty. Unlike the thread form, the
// provider is not limited to Google and Microsoft: "imap" parses too.
TEST(EmailAttachmentUri, ParsesFourPartsAndKeepsTheRemainder) {
  const struct {
    std::string_view text;
    std::optional<EmailAttachmentRef> parsed;
  } cases[] = {
      {"email-attachment://microsoft/m1/msg/att", EmailAttachmentRef{"microsoft", "m1", "msg", "att"}},
      {"email-attachment://google/acc/msg/a/b/c", EmailAttachmentRef{"google", "acc", "msg", "a/b/c"}},
      {"email-attachment://imap/acc/msg/att", EmailAttachmentRef{"imap", "acc", "msg", "att"}},
      {"email-attachment://google/acc/msg", std::nullopt},
      {"email-attachment://google/acc/msg/", std::nullopt},
      {"email-attachment://google//msg/att", std::nullopt},
      {"email-attachment:///acc/msg/att", std::nullopt},
      {"email-attachment://google/acc//att", std::nullopt},
      {"email-attachment://", std::nullopt},
      {"email-thread://google/acc/msg/att", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_email_attachment_uri(c.text), c.parsed);
  }
  // The attachment id begins with the message id and holds a slash of its own. The round trip
  // keeps them apart because the message part ends at its first slash, so a slash is harmless in
  // the attachment id but not in the parts before it.
  const auto uri = email_attachment_uri("microsoft", "m1", "AAMk", "AAMk/att=");
  EXPECT_EQ(uri, "email-attachment://microsoft/m1/AAMk/AAMk/att=");
  EXPECT_EQ(parse_email_attachment_uri(uri), (EmailAttachmentRef{"microsoft", "m1", "AAMk", "AAMk/att="}));
}

}  // namespace
