// Mail replies: the left-out `well_known_name`, nulls and empty arrays, the two message key orders,
// and the Graph folder and attachment mappings.
#include "model/mail_replies.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::model;
using vl::json::to_compact;

// Unlike the other optional values in these replies, which are written as null, an absent
// well-known name drops its key altogether.
TEST(GmailLabel, LeavesOutAnAbsentWellKnownName) {
  EXPECT_EQ(to_compact(GmailLabel{"f1", "Archive", std::nullopt}), R"({"id":"f1","name":"Archive"})");
  EXPECT_EQ(to_compact(GmailLabel{"f0", "Inbox", "inbox"}), R"({"id":"f0","name":"Inbox","well_known_name":"inbox"})");
}

TEST(GmailLabel, ReadsGooglesLabelList) {
  // The same record that is written to the caller also reads the service's list. The id "INBOX"
  // does not fill in the well-known name; that value comes only from its own key, and other keys
  // are skipped.
  const auto labels = vl::json::read_text<std::vector<GmailLabel>>(
      R"([{"id":"INBOX","name":"INBOX","type":"system","messageListVisibility":"hide"},)"
      R"({"id":"Label_1","name":"Work","well_known_name":"work"}])");
  ASSERT_TRUE(labels.ok()) << labels.error().text;
  EXPECT_EQ(*labels, (std::vector<GmailLabel>{{"INBOX", "INBOX", std::nullopt}, {"Label_1", "Work", "work"}}));
  const auto missing = vl::json::read_text<GmailLabel>(R"({"id":"x"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "missing field `name` at line 1 column 10");
}

// Optional values become null, but the two lists are plain vectors and become [], so a reader can
// loop over them without a null check.
TEST(MessageSummary, WritesNullsAndEmptyArrays) {
  MessageSummary m;
  m.id = "m1";
  EXPECT_EQ(to_compact(m),
            R"({"id":"m1","thread_id":null,"snippet":null,"subject":null,"from":null,"to":null,"date":null,)"
            R"("internal_date":null,"label_ids":[],"attachments":[]})");
  // The internal date is written as a signed number, so a time before the epoch keeps its minus
  // sign.
  m.internal_date = -5;
  // An attachment always has a filename and a type; its id and size may be unknown and are then
  // null.
  m.attachments = {{std::nullopt, "a.pdf", "application/pdf", std::nullopt}, {"att1", "b", "text/plain", 3}};
  EXPECT_EQ(to_compact(m),
            R"({"id":"m1","thread_id":null,"snippet":null,"subject":null,"from":null,"to":null,"date":null,)"
            R"("internal_date":-5,"label_ids":[],"attachments":[{"id":null,"filename":"a.pdf",)"
            R"("mime_type":"application/pdf","size":null},{"id":"att1","filename":"b","mime_type":"text/plain",)"
            R"("size":3}]})");
}

// The detail form adds `cc` and `body`, has no label list, and puts the subject after the
// addresses. Key order is part of the compared text, so the two message records cannot be swapped.
TEST(MailThreadDetail, MessageDetailHasItsOwnKeyOrder) {
  MessageDetail d;
  d.id = "m1";
  d.snippet = "hi";
  d.body = "Hello\n";
  MailThreadDetail thread{"t1", {d}};
  EXPECT_EQ(to_compact(thread),
            R"({"thread_id":"t1","messages":[{"id":"m1","thread_id":null,"from":null,"to":null,"cc":null,)"
            R"("subject":null,"date":null,"internal_date":null,"snippet":"hi","body":"Hello\n","attachments":[]}]})");
}

// A null token tells the caller to stop asking. The token is otherwise opaque text and may be a
// whole link, as in the second case.
TEST(MessagePage, LastPageHasNullToken) {
  EXPECT_EQ(to_compact(MessagePage{}), R"({"messages":[],"next_page_token":null})");
  EXPECT_EQ(to_compact(MessagePage{{}, "https://graph/next?$skip=50"}),
            R"({"messages":[],"next_page_token":"https://graph/next?$skip=50"})");
}

// A folder is hidden when its name contains "recoverable" or is "msgfolderroot" as a whole, in any
// letter case. "MsgFolderRoot2" therefore stays visible. Outer blanks are ignored for this check,
// including the no-break space written as the bytes C2 A0, but a visible folder keeps them in its
// label, as "  Spaced  " does. A folder without a name is shown as "(folder)".
TEST(OutlookFolders, HidesSystemFoldersAndMarksTheInbox) {
  const struct {
    std::string_view id;
    std::optional<std::string> display_name;
    std::optional<GmailLabel> label;
  } cases[] = {
      {"f0", "Inbox", GmailLabel{"f0", "Inbox", "inbox"}},
      {"f1", "Archive", GmailLabel{"f1", "Archive", std::nullopt}},
      {"f2", " Recoverable Items Deletions", std::nullopt},
      {"f3", "MsgFolderRoot", std::nullopt},
      {"f4", "\t msgfolderroot \xC2\xA0", std::nullopt},
      {"f5", "Old RECOVERABLE stuff", std::nullopt},
      {"f6", "MsgFolderRoot2", GmailLabel{"f6", "MsgFolderRoot2", std::nullopt}},
      {"f7", std::nullopt, GmailLabel{"f7", "(folder)", std::nullopt}},
      {"f8", "  Spaced  ", GmailLabel{"f8", "  Spaced  ", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The last argument is the id of the inbox; only the first row has it and gets the "inbox"
    // mark.
    EXPECT_EQ(outlook_folder_label(c.id, c.display_name, "f0"), c.label);
  }
  // The inbox is marked even when it has no name.
  EXPECT_EQ(outlook_inbox_label("f0", std::nullopt), (GmailLabel{"f0", "(folder)", "inbox"}));
}

// File is the fallback kind. Matching is case-sensitive, so "ItemAttachment" with a capital counts
// as a file, and merely ending in "itemAttachment" is not enough either, as the slash example
// shows.
TEST(OutlookAttachments, KindAndDefaults) {
  EXPECT_EQ(outlook_attachment_kind("#microsoft.graph.fileAttachment"), OutlookAttachmentKind::file);
  EXPECT_EQ(outlook_attachment_kind("#microsoft.graph.itemAttachment"), OutlookAttachmentKind::item);
  EXPECT_EQ(outlook_attachment_kind("#microsoft.graph.referenceAttachment"), OutlookAttachmentKind::reference);
  EXPECT_EQ(outlook_attachment_kind("#microsoft.graph.ItemAttachment"), OutlookAttachmentKind::file);
  EXPECT_EQ(outlook_attachment_kind("somethingElse"), OutlookAttachmentKind::file);
  EXPECT_EQ(outlook_attachment_kind("fileAttachment/itemAttachment"), OutlookAttachmentKind::file);

  // Name, content type and inline flag get defaults, so an entry can be shown and saved without
  // checks. An unknown size stays empty instead of becoming 0. The message id is passed in,
  // because the attachment item does not hold it.
  GraphAttachmentItem bare;
  bare.id = "a1";
  bare.odata_type = "#microsoft.graph.itemAttachment";
  EXPECT_EQ(outlook_attachment_entry("m1", bare),
            (OutlookAttachmentEntry{"m1", "a1", "attachment", "application/octet-stream", std::nullopt, false,
                                    std::nullopt, OutlookAttachmentKind::item}));
  // Values that are present win over the defaults and are carried over unchanged.
  GraphAttachmentItem full{"#microsoft.graph.fileAttachment", "a2", "r.pdf", "application/pdf", 10, true, "https://x"};
  EXPECT_EQ(outlook_attachment_entry("m1", full),
            (OutlookAttachmentEntry{"m1", "a2", "r.pdf", "application/pdf", 10, true, "https://x",
                                    OutlookAttachmentKind::file}));
}

}  // namespace
