// A whole Outlook conversation for the pack build against the fake Graph: pages followed to the
// end, HTML bodies asked for, a message without a body fetched alone, the page and message limits,
// a page link off the Graph host, the attachment list, and the live count of a conversation.
#include <gtest/gtest.h>

#include <string>

#include "commands/account_fixture.hpp"
#include "commands/mail/mail_thread_counts.hpp"
#include "commands/microsoft/outlook_thread.hpp"

namespace {

using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using namespace vl::commands;

// `body` is spliced in as raw JSON, so the caller passes it with its own quotes, as in R"("two")";
// the id gets its quotes here.
std::string message(const std::string& id, const std::string& body) {
  return R"({"id":")" + id + R"(","conversationId":"c1","subject":"S","receivedDateTime":"2024-05-01T12:00:00Z",)"
         R"("body":{"contentType":"html","content":)" + body + "}}";
}

// Pages of `per_page` messages, `pages` of them, each linking to the next.
FakeHttpServer::Handler paged(const std::string& base, int pages, int per_page) {
  // Captured by copy, because the handler runs after this function has returned. A request without
  // `page=` is the first page, number 0, and stoi stops at the first character that is no digit.
  return [=](const FakeHttpServer::Recorded& r) {
    int page = 0;
    if (auto at = r.target.find("page="); at != std::string::npos) page = std::stoi(r.target.substr(at + 5));
    std::string body = R"({"value":[)";
    for (int k = 0; k < per_page; ++k) {
      // Ids run on across pages, so none repeats: with 50 per page, page 1 starts at m50.
      if (k > 0) body += ",";
      // Appended, not "m" + std::to_string: GCC 12 at -O3 draws a false -Wrestrict from that.
      body += message(std::string(1, 'm').append(std::to_string(page * per_page + k)), R"("<p>x</p>")");
    }
    body += "]";
    // `pages` is a count and `page` starts at 0: of two pages, page 0 links to page 1, and page 1
    // has no link and ends the walk.
    if (page + 1 < pages) body += R"(,"@odata.nextLink":")" + base + "/v1.0/me/messages?page=" + std::to_string(page + 1) + "\"";
    return Reply{200, body + "}"};
  };
}

// Gives each test one Microsoft account, "acc", whose access token "tok" has an hour left, so the
// requests can carry it as stored.
class OutlookThread : public vl::test::AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    add_microsoft("acc", "tok", "r", in_seconds(3600));
  }
};

TEST_F(OutlookThread, PagesAreFollowedAndAMessageWithoutBodyIsFetchedAlone) {
  const std::string next = server_.base_url() + "/v1.0/me/messages?page=1";
  // One handler serves both pages and tells them apart by the query. It holds `next` by reference,
  // which is enough because the fetch ends inside this test.
  server_.on("GET", "/v1.0/me/messages", [&](const FakeHttpServer::Recorded& r) {
    if (r.target.find("page=1") != std::string::npos) {
      // A body of blanks (m3) and an empty one (m4) both count as missing, so each message gets a
      // request of its own.
      return Reply{200, R"({"value":[)" + message("m3", R"("  ")") + "," + message("m4", R"("")") + "]}"};
    }
    return Reply{200, R"({"value":[)" + message("m1", R"(" <b>one</b> ")") + "," + message("m2", R"("two")") +
                          R"(],"@odata.nextLink":")" + next + "\"}"};
  });
  server_.on("GET", "/v1.0/me/messages/m3", Reply{200, R"({"id":"m3","body":{"content":"<i>three</i>"}})"});
  // The failed single fetch must cost only m4's body: the thread still succeeds with four
  // messages, and m4 is marked body_unavailable.
  server_.on("GET", "/v1.0/me/messages/m4", Reply{500, "down"});
  testing::internal::CaptureStderr();
  auto thread = fetch_outlook_thread(endpoints_, "acc", "c1");
  // The capture is closed before the first ASSERT, since a failing ASSERT leaves the test at once
  // and would leave stderr captured.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(thread.ok()) << thread.error().text;
  ASSERT_EQ(thread->messages.size(), 4u);
  // The blanks around m1's HTML are trimmed, while the markup itself stays.
  EXPECT_EQ(thread->messages[0].body, "<b>one</b>");
  EXPECT_EQ(thread->messages[2].body, "<i>three</i>");
  EXPECT_FALSE(thread->messages[2].body_unavailable);
  EXPECT_TRUE(thread->messages[3].body_unavailable);
  EXPECT_EQ(thread->messages[3].body, "");
  EXPECT_NE(err.find("[WARN] [microsoft][thread] per-message body fetch failed id=m4: Microsoft Graph HTTP 500"),
            std::string::npos)
      << err;

  // The filter's blanks and quotes are percent-encoded (%20, %27), while the `$` of the option
  // names and the commas of the field list go out as they are.
  const auto first = server_.requests_to("/v1.0/me/messages").front();
  EXPECT_EQ(first.target,
            "/v1.0/me/messages?$filter=conversationId%20eq%20%27c1%27&$top=50&$select=id,conversationId,subject,"
            "bodyPreview,receivedDateTime,from,toRecipients,ccRecipients,body,hasAttachments");
  EXPECT_EQ(first.header("Prefer"), "outlook.body-content-type=\"html\"");
  EXPECT_EQ(first.header("Authorization"), "Bearer tok");
  EXPECT_EQ(server_.requests_to("/v1.0/me/messages/m3").front().target, "/v1.0/me/messages/m3?$select=id,body");
}

// Both limits are inclusive, and a link still open at a limit is an error, not a cut-off thread.
// 101x1 stops on pages, holding only 100 messages. 100x51 passes the message limit on its 99th
// page (99 * 51 = 5049), before the page limit matters. 51x100 holds exactly 5000 after 50 pages,
// with a link left.
TEST_F(OutlookThread, PageAndMessageLimits) {
  struct Case {
    int pages;
    int per_page;
    bool ok;
    const char* error;
  } cases[] = {
      {100, 50, true, ""},  // exactly 5000 messages and no further link
      {101, 1, false,
       "Microsoft thread exceeds maximum page count (100 pages, 50 messages per page). The conversation may be too "
       "large to convert safely."},
      {100, 51, false,
       "Microsoft thread exceeds maximum message count (5000 messages). The conversation may be too large to convert "
       "safely."},
      {51, 100, false,  // 5000 held and a further page link
       "Microsoft thread exceeds maximum message count (5000 messages). The conversation may be too large to convert "
       "safely."},
  };
  for (const Case& c : cases) {
    // Registering the route again makes this case's pages the ones served.
    server_.on("GET", "/v1.0/me/messages", paged(server_.base_url(), c.pages, c.per_page));
    auto thread = fetch_outlook_thread(endpoints_, "acc", "c1");
    EXPECT_EQ(thread.ok(), c.ok) << c.pages << "x" << c.per_page;
    // The value is read only on success and the error only on failure, so a wrong outcome is
    // reported above and the remaining cases still run.
    if (c.ok && thread.ok()) {
      EXPECT_EQ(thread->messages.size(), 5000u);
    }
    if (!c.ok && !thread.ok()) {
      EXPECT_EQ(thread.error().text, c.error);
    }
  }
}

TEST_F(OutlookThread, FailuresEndTheConversation) {
  // One message without an id fails the whole thread; it is not skipped.
  server_.on("GET", "/v1.0/me/messages", Reply{200, R"({"value":[{"subject":"no id"}]})"});
  auto thread = fetch_outlook_thread(endpoints_, "acc", "c1");
  ASSERT_FALSE(thread.ok());
  EXPECT_TRUE(thread.error().text.starts_with("Parse conversation messages: missing field `id`")) << thread.error().text;

  // The token is never sent to a next-page link of another host.
  server_.on("GET", "/v1.0/me/messages",
             Reply{200, R"({"value":[],"@odata.nextLink":"http://127.0.0.2:1/v1.0/me/messages?page=1"})"});
  // The page itself is valid and empty, so the link is the sole cause of this failure.
  thread = fetch_outlook_thread(endpoints_, "acc", "c1");
  ASSERT_FALSE(thread.ok());
  EXPECT_TRUE(thread.error().text.starts_with("Refusing the Microsoft Graph page link")) << thread.error().text;

  // The route still serves the foreign link, so this text shows that the account's tokens are
  // looked up before a page is examined.
  EXPECT_EQ(fetch_outlook_thread(endpoints_, "nobody", "c1").error().text,
            "No Microsoft tokens found for account: nobody");
}

TEST_F(OutlookThread, AttachmentListOfAMessage) {
  // The slash in the id "m/1" has to travel as %2F, or it would split the path into another route.
  // The result keeps the plain id.
  server_.on("GET", "/v1.0/me/messages/m%2F1/attachments",
             Reply{200, R"({"value":[{"@odata.type":"#microsoft.graph.fileAttachment","id":"a1","name":"r.pdf",)"
                        R"("contentType":"application/pdf","size":10,"isInline":false},)"
                        R"({"@odata.type":"#microsoft.graph.referenceAttachment","id":"a2","sourceUrl":"https://x"}]})"});
  auto listed = list_outlook_attachments(endpoints_, "acc", "m/1");
  ASSERT_TRUE(listed.ok()) << listed.error().text;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "r.pdf");
  EXPECT_EQ((*listed)[0].message_id, "m/1");
  EXPECT_EQ((*listed)[1].kind, vl::model::OutlookAttachmentKind::reference);
  // The second entry has no name, so a fixed one stands in for it.
  EXPECT_EQ((*listed)[1].name, "attachment");
  EXPECT_EQ(server_.requests().back().target,
            "/v1.0/me/messages/m%2F1/attachments?$select=id,name,contentType,size,isInline,sourceUrl");

  // A reply without `value` is a parse error, so a malformed answer can't pass for a message
  // without attachments.
  server_.on("GET", "/v1.0/me/messages/m%2F1/attachments", Reply{200, "{}"});
  EXPECT_TRUE(list_outlook_attachments(endpoints_, "acc", "m/1").error().text.starts_with("Parse attachment list: "));
}

TEST_F(OutlookThread, LiveCountOfAConversationIsItsNewestPage) {
  // Graph answers the newest 50 of a conversation of 80: the count is 50.
  server_.on("GET", "/v1.0/me/messages", paged(server_.base_url(), 2, 50));
  const auto count = live_thread_message_counter(endpoints_);
  auto counted = count({"email-thread://microsoft/acc/c1", "acc", "c1"}, true);
  ASSERT_TRUE(counted.ok()) << counted.error().text;
  EXPECT_EQ(*counted, 50u);
  // The fake's first page links to a second, so a single request proves that the counter leaves
  // the link alone.
  EXPECT_EQ(server_.requests_to("/v1.0/me/messages").size(), 1u);
}

}  // namespace
