// The Microsoft Graph commands against the fake Graph: the exact request of each, page tokens, the
// search's header and phrase, conversation filters, message bodies as text, OneDrive folders
// without OneNote items, OneNote pages, the raw probes, and the error texts.
#include <gtest/gtest.h>

#include "commands/account_fixture.hpp"
#include "commands/microsoft/microsoft_graph.hpp"
#include "json/writer.hpp"

namespace {

using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using namespace vl::commands;

// The field list that the message lists, searches and conversation requests share. The expected
// targets are compared byte for byte, so the order of the fields matters, and so do the bare "$"
// and the commas.
constexpr std::string_view list_select = "$select=id,conversationId,subject,bodyPreview,receivedDateTime,from";

// Turns a command's reply into one string, so a test compares a complete JSON answer or a complete
// error in a single check. The type is written with its namespace because Reply in this file means
// the fake server's reply.
std::string compact(const vl::commands::Reply& reply) {
  return reply.ok() ? vl::json::write_compact(*reply) : "error: " + reply.error().text;
}

// The fixture has one account, "acc", with a token good for an hour, so the commands go straight
// to the Graph request. An id without a row, such as "nobody", is how the tests reach the
// missing-token error.
class Outlook : public vl::test::AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    add_microsoft("acc", "tok", "r", in_seconds(3600));
  }
  // Page tokens are full next-page URLs, so a test must build them on the fake server's own
  // address for them to be accepted.
  std::string graph(const std::string& path_and_query) const { return server_.base_url() + path_and_query; }
};

// One message with the awkward parts of a list answer: blanks around the sender's name, half a
// second in the time and an offset from UTC. The text ends in "}", which some tests cut off to
// append a next-page link.
const std::string one_message =
    R"({"value":[{"id":"m1","conversationId":"c1","subject":"Hi","bodyPreview":"pre",)"
    R"("receivedDateTime":"2024-05-01T12:00:00.5+02:00","from":{"emailAddress":{"name":" Ann ","address":"a@x"}}}]})";

TEST_F(Outlook, FolderListMarksTheInboxAndHidesTheMailboxOwnFolders) {
  // The list holds each case once: two mailbox folders to hide, one of them with blanks around its
  // name, a folder with no name, and an id that comes twice. Hidden names are matched after
  // trimming. The duplicate is kept and the next-page link is not followed.
  server_.on("GET", "/v1.0/me/mailFolders",
             Reply{200, R"({"value":[{"id":"d","displayName":"Deleted Items"},{"id":"in","displayName":"Inbox"},)"
                        R"({"id":"r","displayName":"Recoverable Items"},{"id":"root","displayName":" MsgFolderRoot "},)"
                        R"({"id":"n"},{"id":"d","displayName":"Deleted Items"}],"@odata.nextLink":"ignored"})"});
  // The inbox is found by its id from this second request, not by its display name, which can
  // differ with the mailbox language. Here "in" matches an entry of the list, so that entry gets
  // the mark and keeps its place.
  server_.on("GET", "/v1.0/me/mailFolders/inbox", Reply{200, R"({"id":"in","displayName":"Inbox"})"});
  EXPECT_EQ(compact(list_microsoft_mail_folders(ctx_, "acc")),
            R"([{"id":"d","name":"Deleted Items"},{"id":"in","name":"Inbox","well_known_name":"inbox"},)"
            R"j({"id":"n","name":"(folder)"},{"id":"d","name":"Deleted Items"}])j");
  const auto lists = server_.requests_to("/v1.0/me/mailFolders");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].target, "/v1.0/me/mailFolders?$top=50&$orderby=displayName&$select=id,displayName,parentFolderId");
  EXPECT_EQ(lists[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(server_.requests_to("/v1.0/me/mailFolders/inbox").at(0).target,
            "/v1.0/me/mailFolders/inbox?$select=id,displayName");
  EXPECT_EQ(compact(get_microsoft_inbox_folder(ctx_, "acc")), R"({"id":"in","name":"Inbox","well_known_name":"inbox"})");

  // An inbox outside the first page goes first; a nameless one is "(folder)".
  server_.on("GET", "/v1.0/me/mailFolders", Reply{200, R"({"value":[{"id":"a","displayName":"Archive"}]})"});
  server_.on("GET", "/v1.0/me/mailFolders/inbox", Reply{200, R"({"id":"in"})"});
  // The raw strings with "(folder)" use the delimiter j, because the bracket and quote at its end
  // would close a plain raw string early. The inbox is not in the list this time, so its own entry
  // is added in front of "Archive".
  EXPECT_EQ(compact(list_microsoft_mail_folders(ctx_, "acc")),
            R"j([{"id":"in","name":"(folder)","well_known_name":"inbox"},{"id":"a","name":"Archive"}])j");
}

TEST_F(Outlook, FolderListFailures) {
  server_.on("GET", "/v1.0/me/mailFolders", Reply{200, R"({"value":[]})"});
  // The folder list itself is fine here; a failing inbox request still fails the command, with no
  // unmarked list as a fallback.
  server_.on("GET", "/v1.0/me/mailFolders/inbox", Reply{500, "down"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(compact(list_microsoft_mail_folders(ctx_, "acc")), "error: Microsoft Graph HTTP 500 Internal Server Error: down");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERROR] Microsoft Graph HTTP 500"), std::string::npos);
  // The id is the one member an inbox answer must have, as a missing name has a substitute. Both
  // commands read this answer and give the same error.
  server_.on("GET", "/v1.0/me/mailFolders/inbox", Reply{200, R"({"displayName":"Inbox"})"});
  EXPECT_TRUE(compact(list_microsoft_mail_folders(ctx_, "acc")).starts_with("error: Parse inbox folder: missing field `id`"));
  EXPECT_TRUE(compact(get_microsoft_inbox_folder(ctx_, "acc")).starts_with("error: Parse inbox folder: missing field `id`"));
  server_.on("GET", "/v1.0/me/mailFolders/inbox", Reply{200, R"({"id":"in"})"});
  // One entry with an id of the wrong type fails the whole list; it is not skipped.
  server_.on("GET", "/v1.0/me/mailFolders", Reply{200, R"({"value":[{"id":1}]})"});
  EXPECT_TRUE(compact(list_microsoft_mail_folders(ctx_, "acc")).starts_with("error: Parse mailFolders: invalid type"));
  // No token row: nothing is sent.
  const auto before = server_.request_count();
  EXPECT_EQ(compact(list_microsoft_mail_folders(ctx_, "nobody")), "error: No Microsoft tokens found for account: nobody");
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(Outlook, FolderMessagesNewestFirstAndTheirPageTokens) {
  const std::string next = graph("/v1.0/me/next?$skip=100");
  // The closing brace is cut from the shared message and put back after the link, which makes the
  // link a member of the same object.
  server_.on("GET", "/v1.0/me/mailFolders/A%21b%20c/messages",
             Reply{200, one_message.substr(0, one_message.size() - 1) + R"(,"@odata.nextLink":")" + next + "\"}"});
  // The folder id is percent-encoded in the path but stays as given in the label. The time
  // 12:00:00.5 at +02:00 is 10:00:00.5 UTC, hence the 500 at the end of the millisecond value,
  // while the date text keeps its offset. The recipient is null because the list does not ask for
  // recipients.
  EXPECT_EQ(compact(list_microsoft_messages(ctx_, "acc", "A!b c", std::nullopt)),
            R"({"messages":[{"id":"m1","thread_id":"c1","snippet":"pre","subject":"Hi","from":"Ann <a@x>","to":null,)"
            R"("date":"2024-05-01T12:00:00.5+02:00","internal_date":1714557600500,"label_ids":["A!b c"],)"
            R"("attachments":[]}],"next_page_token":")" + next + "\"}");
  EXPECT_EQ(server_.requests().back().target,
            "/v1.0/me/mailFolders/A%21b%20c/messages?$top=100&$orderby=receivedDateTime%20desc&" + std::string(list_select));

  // The token is fetched exactly; the label is still the folder argument.
  server_.on("GET", "/v1.0/me/next", Reply{200, R"({"value":[{"id":"m2"}]})"});
  // With nothing but an id in the message, the other values become null and are not left out. The
  // folder argument "other" changes the label alone, as the page URL decides what is fetched.
  EXPECT_EQ(compact(list_microsoft_messages(ctx_, "acc", "other", next)),
            R"({"messages":[{"id":"m2","thread_id":null,"snippet":null,"subject":null,"from":null,"to":null,)"
            R"("date":null,"internal_date":null,"label_ids":["other"],"attachments":[]}],"next_page_token":null})");
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me/next?$skip=100");

  // A sender of the wrong type is a parse error, unlike an absent sender, which gives null.
  server_.on("GET", "/v1.0/me/mailFolders/f/messages", Reply{200, R"({"value":[{"id":"m","from":{"emailAddress":7}}]})"});
  EXPECT_TRUE(compact(list_microsoft_messages(ctx_, "acc", "f", std::nullopt)).starts_with("error: Parse messages list: "));
}

TEST_F(Outlook, PageTokensOutsideTheGraphEndpointAreRefusedUnsent) {
  // The last colon starts the port, so this is the port with its colon, for example ":8080". The
  // bad tokens can then reuse the right port and be wrong in another part.
  const std::string port = server_.base_url().substr(server_.base_url().rfind(':'));
  // The tokens differ from the endpoint in scheme, in having no origin, in https against http, in
  // host and in port; the last one is empty. An empty token is refused as well and does not count
  // as a request for the first page.
  const std::string bad[] = {"ftp://127.0.0.1" + port + "/v1.0/me", "/v1.0/me/messages", "https://127.0.0.1" + port + "/x",
                             "http://evil.example" + port + "/v1.0/me", "http://127.0.0.1:1/v1.0/me", ""};
  const auto before = server_.request_count();
  for (const auto& token : bad) {
    SCOPED_TRACE(token);
    // Four commands take page tokens and each has its own error text. The count after the loop
    // covers the 24 calls together: the check comes before any request, so the bearer token does
    // not leave for another address.
    EXPECT_EQ(compact(list_microsoft_messages(ctx_, "acc", "f", token)),
              "error: Invalid Microsoft messages page token (expected full nextLink URL)");
    EXPECT_EQ(compact(search_microsoft_messages(ctx_, "acc", "f", "q", token)),
              "error: Invalid Microsoft search page token (expected full nextLink URL)");
    EXPECT_EQ(compact(list_microsoft_drive_children(ctx_, "acc", "root", token)),
              "error: Invalid OneDrive page token (expected full nextLink URL)");
    EXPECT_EQ(compact(list_microsoft_onenote_pages_flat(ctx_, "acc", token)),
              "error: Invalid OneNote page token (expected full nextLink URL)");
  }
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(Outlook, SearchSendsAQuotedPhraseWithConsistencyLevel) {
  server_.on("GET", "/v1.0/me/messages", Reply{200, one_message});
  struct Case {
    std::string query;
    std::string encoded;
  };
  // The query is trimmed, its quotes and backslashes get a backslash, and the result is put in
  // quotes and percent-encoded. In the first case say "hi" becomes "say \"hi\"", where %5C is the
  // added backslash and %22 a quote. Without the escape, a quote in the query would end the phrase
  // early.
  const Case cases[] = {
      {"  say \"hi\" ", "%22say%20%5C%22hi%5C%22%22"},
      {"a\\b", "%22a%5C%5Cb%22"},
      {"caf\u00e9 & co", "%22caf%C3%A9%20%26%20co%22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string got = compact(search_microsoft_messages(ctx_, "acc", "folder", c.query, std::nullopt));
    // A search runs over the whole mailbox, so the folder argument does not reach the request and
    // the label is an empty string.
    EXPECT_NE(got.find(R"("label_ids":[""])"), std::string::npos) << got;
    const auto seen = server_.requests().back();
    EXPECT_EQ(seen.target, "/v1.0/me/messages?$search=" + c.encoded + "&$top=12&" + std::string(list_select));
    EXPECT_EQ(seen.header("ConsistencyLevel"), "eventual");
  }
  // A page token wins over the query; a token from a search keeps the header and the empty label.
  const std::string next = graph("/v1.0/me/messages?$search=%22x%22&$skiptoken=2");
  // The link goes out as it stands. Encoding it again would turn %22 into %2522 and search for
  // other text.
  EXPECT_NE(compact(search_microsoft_messages(ctx_, "acc", "folder", "ignored", next)).find(R"("label_ids":[""])"),
            std::string::npos);
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me/messages?$search=%22x%22&$skiptoken=2");
  EXPECT_EQ(server_.requests().back().header("ConsistencyLevel"), "eventual");

  // A blank query lists the folder's newest twelve, labelled with the folder, without the header.
  server_.on("GET", "/v1.0/me/mailFolders/in/messages", Reply{200, one_message});
  // A query of blanks and an absent query must act alike. Both fall back to the folder list, since
  // a phrase with nothing in it is no search.
  for (const std::optional<std::string>& blank : {std::optional<std::string>(" \t "), std::optional<std::string>()}) {
    EXPECT_NE(compact(search_microsoft_messages(ctx_, "acc", "in", blank, std::nullopt)).find(R"("label_ids":["in"])"),
              std::string::npos);
    const auto seen = server_.requests().back();
    // The fallback keeps the search's limit of 12, where the ordinary folder list asks for 100,
    // and it sorts by date, which the search request does not do.
    EXPECT_EQ(seen.target, "/v1.0/me/mailFolders/in/messages?$top=12&$orderby=receivedDateTime%20desc&" +
                               std::string(list_select));
    EXPECT_FALSE(seen.has_header("ConsistencyLevel"));
  }
}

TEST_F(Outlook, SearchErrors) {
  server_.on("GET", "/v1.0/me/messages", Reply{400, R"({"error":"bad search"})"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(compact(search_microsoft_messages(ctx_, "acc", "f", "x", std::nullopt)),
            R"(error: Microsoft Graph HTTP 400 Bad Request: {"error":"bad search"})");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERROR] Microsoft Graph HTTP 400 Bad Request URL="),
            std::string::npos);
  server_.on("GET", "/v1.0/me/messages", Reply{200, "{}"});
  // Column 2 is the closing brace, the place where the parser learns that the field is absent.
  EXPECT_EQ(compact(search_microsoft_messages(ctx_, "acc", "f", "x", std::nullopt)),
            "error: Parse messages list: missing field `value` at line 1 column 2");
  // Nothing answers there.
  auto closed = std::make_unique<FakeHttpServer>();
  // The endpoint is changed for the rest of the test, so these checks have to come last. The
  // search names itself in a transport failure, while its HTTP errors above have the same text as
  // those of the other commands.
  ctx_.endpoints.graph = closed->base_url();
  closed.reset();
  EXPECT_TRUE(compact(search_microsoft_messages(ctx_, "acc", "f", "x", std::nullopt))
                  .starts_with("error: Microsoft Graph search request failed: "));
  EXPECT_TRUE(compact(list_microsoft_messages(ctx_, "acc", "f", std::nullopt))
                  .starts_with("error: Microsoft Graph request failed: "));
}

TEST_F(Outlook, ConversationFilterDoublesApostrophes) {
  const std::string next = graph("/v1.0/me/messages?$skip=50");
  server_.on("GET", "/v1.0/me/messages",
             Reply{200, one_message.substr(0, one_message.size() - 1) + R"(,"@odata.nextLink":")" + next + "\"}"});
  // This calls the function that gives a typed page, so the label and the link are checked as
  // values; the command further down gives the same messages as JSON.
  auto page = list_graph_conversation_messages(ctx_.endpoints, "acc", "a'b");
  ASSERT_TRUE(page.ok()) << page.error().text;
  ASSERT_EQ(page->messages.size(), 1u);
  EXPECT_EQ(page->messages[0].label_ids, std::vector<std::string>{""});
  EXPECT_EQ(page->next_page_token, next);
  const auto seen = server_.requests().back();
  // In a filter literal an apostrophe is written twice, so a'b becomes 'a''b' and then
  // %27a%27%27b%27. A single one would end the literal and make the rest part of the filter.
  EXPECT_EQ(seen.target, "/v1.0/me/messages?$filter=conversationId%20eq%20%27a%27%27b%27&$top=50"
                         "&$orderby=receivedDateTime%20desc&" + std::string(list_select));
  EXPECT_FALSE(seen.has_header("Prefer"));
  // An empty conversation id is not refused; it is sent as the empty literal. The first 21
  // characters reach into the message's id, enough to show that a message came back.
  EXPECT_EQ(compact(list_microsoft_messages_for_conversation(ctx_, "acc", "")).substr(0, 21), R"({"messages":[{"id":"m)");
  EXPECT_EQ(server_.requests().back().target.substr(0, 57),
            "/v1.0/me/messages?$filter=conversationId%20eq%20%27%27&$t");

  // The first message is complete, yet the second one without an id fails the page, so a caller
  // does not get a partial conversation.
  server_.on("GET", "/v1.0/me/messages", Reply{200, R"({"value":[{"id":"ok"},{"subject":"no id"}]})"});
  EXPECT_TRUE(compact(list_microsoft_messages_for_conversation(ctx_, "acc", "c"))
                  .starts_with("error: Parse conversation messages: missing field `id`"));
  EXPECT_EQ(compact(list_microsoft_messages_for_conversation(ctx_, "nobody", "c")),
            "error: No Microsoft tokens found for account: nobody");
}

TEST_F(Outlook, OneMessageWithItsBodyAsText) {
  struct Case {
    std::string body_json;  // the message's "body" member and "bodyPreview", or nothing
    std::string snippet;
  };
  // Tags are removed and runs of blanks and line breaks become one space, but entities stay, so
  // "&amp;" is still in the snippet. An HTML body with no text left falls back to the preview, as
  // does a message with no body. When the body is blank and there is no preview, the snippet is an
  // empty string and not null.
  const Case cases[] = {
      {R"("body":{"contentType":"HTML","content":"<p>Hello <b>big</b><br>\n<br\n/>world &amp; co</p>"},"bodyPreview":"p")",
       "Hello big world &amp; co"},
      {R"("body":{"contentType":"text","content":"  plain\n "},"bodyPreview":"p")", "plain"},
      {R"("body":{"contentType":"html","content":" <div> </div> "},"bodyPreview":"the preview")", "the preview"},
      {R"("body":{"contentType":"text","content":"   "})", ""},
      {R"("bodyPreview":"only preview")", "only preview"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body_json);
    // The reply tests the address rules along with the body. A sender whose name and address are
    // blank becomes null, a recipient with neither is dropped, and one without a name is shown by
    // address. The copied recipient is not added to the "to" text, and the attachment list stays
    // empty although the message says it has some.
    server_.on("GET", "/v1.0/me/messages/id%2F1",
               Reply{200, R"({"id":"id/1","conversationId":"c","subject":"S","receivedDateTime":"2024-05-01T10:00:00Z",)"
                          R"("from":{"emailAddress":{"name":"  ","address":" "}},"toRecipients":[{"emailAddress":{"name":"B","address":"b@x"}},)"
                          R"({"emailAddress":{}},{"emailAddress":{"address":"c@x"}}],"ccRecipients":[{"emailAddress":{"address":"d@x"}}],)"
                          R"("hasAttachments":true,)" + c.body_json + "}"});
    EXPECT_EQ(compact(get_microsoft_message(ctx_, "acc", "id/1")),
              R"({"id":"id/1","thread_id":"c","snippet":")" + c.snippet + R"(","subject":"S","from":null,)"
              R"("to":"B <b@x>, c@x","date":"2024-05-01T10:00:00Z","internal_date":1714557600000,"label_ids":[],"attachments":[]})");
  }
  // Recipients and the body are asked for here and not in the lists, which is why a list shows
  // null recipients and takes its snippet from the preview.
  EXPECT_EQ(server_.requests().back().target,
            "/v1.0/me/messages/id%2F1?$select=id,conversationId,subject,bodyPreview,receivedDateTime,from,toRecipients,"
            "ccRecipients,body,hasAttachments");
  server_.on("GET", "/v1.0/me/messages/gone", Reply{404, "nope"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(compact(get_microsoft_message(ctx_, "acc", "gone")), "error: Microsoft Graph HTTP 404 Not Found: nope");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERROR] "), std::string::npos);
  // An object where the recipient array belongs is a type error, even though the id alone would
  // make a valid message.
  server_.on("GET", "/v1.0/me/messages/bad", Reply{200, R"({"id":"x","toRecipients":{}})"});
  EXPECT_TRUE(compact(get_microsoft_message(ctx_, "acc", "bad")).starts_with("error: Parse message: invalid type"));
}

TEST_F(Outlook, DriveChildrenWithoutOneNoteItems) {
  const std::string select = "?$top=200&$select=id,name,size,lastModifiedDateTime,file,folder,package,parentReference";
  const std::string next = graph("/v1.0/me/drive/root/children?$skiptoken=x");
  // Items 1 and 3 are the OneNote ones: the first is known by its ".one" ending in any case, the
  // other by its package type. They give the omitted count of 2. The rest tries the type rules: a
  // given MIME type, a folder, a file without a type, and a null folder, which does not count as
  // one.
  server_.on("GET", "/v1.0/me/drive/root/children",
             Reply{200, R"({"value":[{"id":"1","name":"Notes.ONE","size":5},)"
                        R"({"id":"2","name":"Plan.docx","size":10,"lastModifiedDateTime":"2024-01-01T00:00:00Z",)"
                        R"("file":{"mimeType":"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},"parentReference":{"id":"p"}},)"
                        R"({"id":"3","name":"Book","package":{"type":"OneNote"}},)"
                        R"({"id":"4","name":"Sub","size":0,"folder":{"childCount":3}},)"
                        R"({"id":"5","name":"raw","file":{}},{"id":"6","name":"nul","folder":null}],)"
                        R"("@odata.nextLink":")" + next + "\"}"});
  // The three link members are null in each expected file and close its object, so this tail is
  // shared by the four entries.
  const std::string rest = R"(,"web_view_link":null,"icon_link":null,"thumbnail_link":null})";
  // The parent is the folder argument "root", although item 2 names "p" as its parent. A size of 0
  // stays 0 and an absent size is null, so the two can be told apart.
  EXPECT_EQ(compact(list_microsoft_drive_children(ctx_, "acc", "root", std::nullopt)),
            R"({"files":[{"id":"2","name":"Plan.docx","mime_type":"application/vnd.openxmlformats-officedocument.wordprocessingml.document",)"
            R"("size":10,"modified_time":"2024-01-01T00:00:00Z","parents":["root"])" + rest +
            R"(,{"id":"4","name":"Sub","mime_type":"application/vnd.microsoft.graph.folder","size":0,"modified_time":null,"parents":["root"])" + rest +
            R"(,{"id":"5","name":"raw","mime_type":"application/octet-stream","size":null,"modified_time":null,"parents":["root"])" + rest +
            R"(,{"id":"6","name":"nul","mime_type":"application/octet-stream","size":null,"modified_time":null,"parents":["root"])" + rest +
            R"(],"next_page_token":")" + next + R"(","omitted_count":2})");
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me/drive/root/children" + select);

  // Any other folder id is an item path, encoded; "Root" too. The parent stays the argument, also on a page token.
  server_.on("GET", "/v1.0/me/drive/items/Root/children", Reply{200, R"({"value":[]})"});
  EXPECT_EQ(compact(list_microsoft_drive_children(ctx_, "acc", "Root", std::nullopt)),
            R"({"files":[],"next_page_token":null,"omitted_count":0})");
  server_.on("GET", "/v1.0/me/drive/items/A%21b/children", Reply{200, R"({"value":[{"id":"7","name":"n"}]})"});
  EXPECT_NE(compact(list_microsoft_drive_children(ctx_, "acc", "A!b", std::nullopt)).find(R"("parents":["A!b"])"),
            std::string::npos);
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me/drive/items/A%21b/children" + select);
  // The page belongs to folder "A!b" by its URL, but the caller said "F", and the answer repeats
  // the caller's word.
  EXPECT_NE(compact(list_microsoft_drive_children(ctx_, "acc", "F", graph("/v1.0/me/drive/items/A%21b/children?$skiptoken=2")))
                .find(R"("parents":["F"])"),
            std::string::npos);
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me/drive/items/A%21b/children?$skiptoken=2");
  // The empty id is sent as it is; the service's answer comes back unchanged.
  server_.on("GET", "/v1.0/me/drive/items//children", Reply{400, "bad id"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(compact(list_microsoft_drive_children(ctx_, "acc", "", std::nullopt)),
            "error: Microsoft Graph HTTP 400 Bad Request: bad id");
  testing::internal::GetCapturedStderr();
  // A drive item must have a name, unlike a mail folder, which gets a substitute for a missing
  // one.
  server_.on("GET", "/v1.0/me/drive/root/children", Reply{200, R"({"value":[{"id":"1"}]})"});
  EXPECT_TRUE(compact(list_microsoft_drive_children(ctx_, "acc", "root", std::nullopt))
                  .starts_with("error: Parse OneDrive children: missing field `name`"));
}

TEST_F(Outlook, OneNotePagesWithSectionLabels) {
  // Page p2 has an empty title and keeps it, while the null title of p3 becomes "Untitled page". A
  // missing section and a section with a null name both read as "Section" in the label.
  server_.on("GET", "/v1.0/me/onenote/pages",
             Reply{200, R"({"value":[{"id":"p1","title":"Plan","parentSection":{"displayName":"Work"}},)"
                        R"({"id":"p2","title":""},{"id":"p3","title":null,"parentSection":{"displayName":null}}],)"
                        R"("@odata.nextLink":")" + graph("/v1.0/me/onenote/pages?$skip=100") + "\"}"});
  EXPECT_EQ(compact(list_microsoft_onenote_pages_flat(ctx_, "acc", std::nullopt)),
            R"({"pages":[{"id":"p1","title":"Plan","display_label":"Work — Plan"},)"
            R"({"id":"p2","title":"","display_label":"Section — "},)"
            R"({"id":"p3","title":"Untitled page","display_label":"Section — Untitled page"}],)"
            R"("next_page_token":")" + graph("/v1.0/me/onenote/pages?$skip=100") + "\"}");
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me/onenote/pages?$top=100&$select=id,title&$expand=parentSection");

  // Only a 403 answer reads as a missing permission.
  server_.on("GET", "/v1.0/me/onenote/pages", Reply{403, "denied"});
  testing::internal::CaptureStderr();
  // The advice is put in front of the usual Graph error, so the status and the service's own text
  // remain readable.
  EXPECT_EQ(compact(list_microsoft_onenote_pages_flat(ctx_, "acc", std::nullopt)),
            "error: OneNote permission denied (403). Ensure Notes.Read is granted and re-connect the account. "
            "Microsoft Graph HTTP 403 Forbidden: denied");
  // The body contains "403" but the status is 500. The advice must depend on the status, so this
  // error passes through without it.
  server_.on("GET", "/v1.0/me/onenote/pages", Reply{500, "error 403 inside"});
  EXPECT_EQ(compact(list_microsoft_onenote_pages_flat(ctx_, "acc", std::nullopt)),
            "error: Microsoft Graph HTTP 500 Internal Server Error: error 403 inside");
  testing::internal::GetCapturedStderr();
  // A title alone is not enough: the id is required, and one page without it fails the list.
  server_.on("GET", "/v1.0/me/onenote/pages", Reply{200, R"({"value":[{"title":"x"}]})"});
  EXPECT_TRUE(compact(list_microsoft_onenote_pages_flat(ctx_, "acc", std::nullopt))
                  .starts_with("error: Parse OneNote pages: missing field `id`"));
}

TEST_F(Outlook, ProbesAnswerTheReplyUnchanged) {
  server_.on("GET", "/v1.0/me", Reply{200, R"({"id":"u","extra":[1,{"b":2}]})"});
  server_.on("GET", "/v1.0/me/messages", Reply{200, R"({"value":[]})"});
  server_.on("GET", "/v1.0/me/drive/root/children", Reply{200, "[true]"});
  // The members come back in another order, "extra" before "id", so unchanged means the same JSON
  // value and not the same bytes. The nested array and object are passed on without a fixed shape.
  EXPECT_EQ(compact(microsoft_graph_me(ctx_, "acc")), R"({"extra":[1,{"b":2}],"id":"u"})");
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me");
  EXPECT_EQ(compact(microsoft_graph_messages(ctx_, "acc")), R"({"value":[]})");
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me/messages?$top=10");
  // A reply whose top level is an array is accepted too, as the probes do not look for a "value"
  // member.
  EXPECT_EQ(compact(microsoft_graph_drive_root_children(ctx_, "acc")), "[true]");
  EXPECT_EQ(server_.requests().back().target, "/v1.0/me/drive/root/children");
  // The request succeeds with an empty text, which is not valid JSON, so the error comes from
  // parsing and not from Graph.
  server_.on("GET", "/v1.0/me", Reply{200, ""});
  EXPECT_TRUE(compact(microsoft_graph_me(ctx_, "acc")).starts_with("error: JSON error: ")) << compact(microsoft_graph_me(ctx_, "acc"));
}

}  // namespace
