// Microsoft Graph answers: pages, drive items, OneNote pages, folders, messages and attachments as
// read, and the exact error of every kind of bad body, naming the record that was read.
#include "model/graph_api.hpp"

#include <gtest/gtest.h>

#include "record_check.hpp"

namespace {

using namespace vl::model;
using vl::json::read_text;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::read_both_ways;

// The same envelope, a required `value` list and an optional next link, wraps different item
// records.
TEST(GraphRecords, PageEnvelopes) {
  const auto empty = read_both_ways<ODataDriveItemList>(R"({"@odata.context":"x","value":[]})");
  EXPECT_TRUE(empty.value.empty());
  EXPECT_EQ(empty.next_link, std::nullopt);
  // The next link is kept exactly as sent, query included, so it can be used to ask for the
  // following page.
  const auto next = read_both_ways<ODataFolderList>(
      R"({"@odata.nextLink":"https://graph.microsoft.com/v1.0/me/mailFolders?$skip=50","value":[{"id":"f"}]})");
  EXPECT_EQ(next.next_link, "https://graph.microsoft.com/v1.0/me/mailFolders?$skip=50");
  EXPECT_EQ(next.value, (std::vector<GraphMailFolder>{{"f", std::nullopt, std::nullopt}}));
  // Keys outside the table may repeat; a table key may not.
  EXPECT_TRUE(read_text<ODataMessageList>(R"({"@odata.count":1,"@odata.count":2,"value":[]})").ok());

  // An empty `value` is a valid page, but a missing or null one is an error, so a malformed answer
  // cannot pass for a page without items. Text after the first object is refused even when it is a
  // second valid page. When the body is not an object, the message names the record type that was
  // asked for.
  const BadRead bad[] = {
      {R"({"@odata.nextLink":"x"})", "missing field `value` at line 1 column 23", ""},
      {R"({"value":null})", "invalid type: null, expected a sequence at line 1 column 13", ""},
      {R"({"value":[],"@odata.nextLink":"a","@odata.nextLink":"b"})",
       "duplicate field `@odata.nextLink` at line 1 column 51", ""},
      {"", "EOF while parsing a value at line 1 column 0", ""},
      {R"({"value":[]} {"value":[]})", "trailing characters at line 1 column 14", ""},
      {R"("value")", "invalid type: string \"value\", expected struct ODataDriveItemList at line 1 column 7", ""},
  };
  expect_read_failures<ODataDriveItemList>(bad);
}

// Facets tell what an item is by being there, so the reader has to keep "present but empty" apart
// from "absent".
TEST(GraphRecords, DriveItems) {
  // Folder is a mere presence mark: an object with content, an empty object and even `false` all
  // count as a folder. Only null or a missing key does not.
  const auto page = read_both_ways<ODataDriveItemList>(R"({"value":[
      {"id":"1","name":"Docs","folder":{"childCount":3},"parentReference":{"id":"root","driveId":"d"}},
      {"id":"2","name":"Empty","folder":{}},
      {"id":"3","name":"Odd","folder":false},
      {"id":"4","name":"a.pdf","folder":null,"size":-1,"file":{"mimeType":"application/pdf"},
       "lastModifiedDateTime":"2024-01-01T00:00:00Z"},
      {"id":"5","name":"b","file":{}},
      {"id":"6","name":"c","file":null,"package":{"type":"oneNote"}}]})");
  ASSERT_EQ(page.value.size(), 6u);
  EXPECT_TRUE(page.value[0].folder && page.value[1].folder && page.value[2].folder);
  EXPECT_EQ(page.value[0].parent_reference, GraphParentReference{"root"});
  EXPECT_FALSE(page.value[3].folder);
  // Size is a signed 64-bit number without a range check, so -1 passes through.
  EXPECT_EQ(page.value[3].size, -1);
  EXPECT_EQ(page.value[3].file, GraphDriveFileFacet{"application/pdf"});
  EXPECT_EQ(page.value[3].last_modified_date_time, "2024-01-01T00:00:00Z");
  // An empty `file` object gives a facet without a MIME type, whereas null on the next item gives
  // no facet at all.
  EXPECT_EQ(page.value[4].file, GraphDriveFileFacet{});
  EXPECT_FALSE(page.value[5].file);
  EXPECT_EQ(page.value[5].package, GraphPackage{"oneNote"});

  // One bad item fails the page, and the columns count from the start of the page body, not of the
  // item. `"file":[]` is reported as a wrong length rather than a wrong type, because a record may
  // also be given as an array of its values and this one holds none where one is needed. A string
  // such as "oneNote" is neither form, so it is a type error.
  const BadRead list[] = {
      {R"({"value":[{"id":"1","name":"a"},{"id":"2"}]})", "missing field `name` at line 1 column 42", ""},
      {R"({"value":[{"Id":"1","name":"a"}]})", "missing field `id` at line 1 column 31", ""},
      {R"({"value":[{"id":"1","name":"a","size":1.0}]})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 41", ""},
      {R"({"value":[{"id":"1","name":"a","size":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 57", ""},
      {R"({"value":[{"id":"1","name":"a","package":"oneNote"}]})",
       "invalid type: string \"oneNote\", expected struct GraphPackage at line 1 column 50", ""},
      {R"({"value":[{"id":"1","name":"a","file":[]}]})",
       "invalid length 0, expected struct GraphDriveFileFacet with 1 element at line 1 column 40", ""},
      {R"({"value":[{"id":"1","name":"a","parentReference":{"id":7}}]})",
       "invalid type: integer `7`, expected a string at line 1 column 56", ""},
      {R"({"value":[null]})", "invalid type: null, expected struct GraphDriveItem at line 1 column 14", ""},
  };
  expect_read_failures<ODataDriveItemList>(list);
  // A record in the array form reads its values in table order (the record layer's second form).
  EXPECT_EQ(read_text<GraphDriveItemSingle>("[]").error().text,
            "invalid length 0, expected struct GraphDriveItemSingle with 8 elements at line 1 column 2");
  // A bare number is neither an object nor an array, so it gets the type message instead of the
  // length one.
  EXPECT_EQ(read_text<GraphDriveItemSingle>("5").error().text,
            "invalid type: integer `5`, expected struct GraphDriveItemSingle at line 1 column 1");
}

// Only the page id is required. A section that is null gives no section, and one that is `{}`
// gives a section without a name.
TEST(GraphRecords, OneNoteAndFolders) {
  const auto pages = read_both_ways<ODataOnenotePageList>(R"({"value":[
      {"id":"p1","title":"T","parentSection":{"displayName":"S","id":"s"}},
      {"id":"p2","parentSection":null},
      {"id":"p3","parentSection":{}}]})");
  EXPECT_EQ(pages.value[0], (GraphOnenotePageListItem{"p1", "T", GraphOnenoteParentSection{"S"}}));
  EXPECT_EQ(pages.value[1], (GraphOnenotePageListItem{"p2", std::nullopt, std::nullopt}));
  EXPECT_EQ(pages.value[2], (GraphOnenotePageListItem{"p3", std::nullopt, GraphOnenoteParentSection{}}));
  // The detail record keeps the title and the modified time. The time is plain text that is not
  // parsed here, so "2024" alone is accepted.
  EXPECT_EQ(read_both_ways<GraphOnenotePageDetail>(R"({"id":"p","title":"T","lastModifiedDateTime":"2024"})"),
            (GraphOnenotePageDetail{"T", "2024"}));
  EXPECT_EQ(read_both_ways<GraphMailFolder>(R"({"id":"i","displayName":"Inbox"})"),
            (GraphMailFolder{"i", "Inbox", std::nullopt}));
  const BadRead bad[] = {
      {R"({"value":[{"title":"T"}]})", "missing field `id` at line 1 column 23", ""},
  };
  expect_read_failures<ODataOnenotePageList>(bad);
  // The rule for a missing id is the same when a folder is read by itself, outside a page.
  EXPECT_EQ(read_text<GraphMailFolder>(R"({"displayName":"Inbox"})").error().text,
            "missing field `id` at line 1 column 23");
}

// Full messages, list items and thread items are separate records; each has its own key table and
// its own name in errors.
TEST(GraphRecords, Messages) {
  EXPECT_EQ(read_both_ways<GraphMessageDetail>(R"({"id":"m"})"), (GraphMessageDetail{{"m"}}));
  // `Subject` with a capital is an unknown key, so it neither replaces `subject` nor counts as its
  // duplicate.
  const auto message = read_both_ways<GraphMessageDetail>(R"({"@odata.etag":"W/1","id":"m","conversationId":"c",
      "subject":"S","Subject":"ignored","bodyPreview":"P","receivedDateTime":"2024-05-06T07:08:09Z",
      "from":{"emailAddress":{"name":"A","address":"a@x"}},"toRecipients":[],"ccRecipients":null,
      "body":{"content":"<p>x</p>"},"hasAttachments":true,"isRead":false})");
  EXPECT_EQ(message.subject, "S");
  EXPECT_EQ(message.from, (GraphFromWrapper{GraphEmailAddress{"A", "a@x"}}));
  // An empty recipient list is kept as a list, while null on the copy list reads as no value.
  // Callers have to handle both.
  EXPECT_EQ(message.to_recipients, std::vector<GraphFromWrapper>{});
  EXPECT_EQ(message.cc_recipients, std::nullopt);
  // Content type and content are optional one by one, so a body may hold text without saying what
  // kind it is.
  EXPECT_EQ(message.body, (GraphBody{std::nullopt, "<p>x</p>"}));
  EXPECT_EQ(message.has_attachments, true);
  // A sender can be empty at two depths: `{}` is a wrapper without an address, and
  // `{"emailAddress":{}}` is a wrapper around an address without name or mail. Null is no sender
  // at all. Code that wants the address must check both levels.
  EXPECT_EQ(read_both_ways<GraphMessageDetail>(R"({"id":"m","from":{}})").from, GraphFromWrapper{});
  EXPECT_EQ(read_both_ways<GraphMessageDetail>(R"({"id":"m","from":{"emailAddress":{}}})").from,
            GraphFromWrapper{GraphEmailAddress{}});
  EXPECT_EQ(read_both_ways<GraphMessageDetail>(R"({"id":"m","from":null})").from, std::nullopt);

  const auto list = read_both_ways<ODataMessageList>(
      R"({"value":[{"id":"1","changeKey":"k","isRead":true,"from":null},{"id":"2","from":{}}]})");
  // The read flag was true in the input, yet the record equals one holding just an id: list items
  // do not carry `isRead` or `changeKey`.
  EXPECT_EQ(list.value[0], (GraphMessageListItem{"1", {}, {}, {}, {}, {}}));
  EXPECT_EQ(list.value[1].from, GraphFromWrapper{});

  // A recipient list may be null as a whole, but a null entry inside it is refused, because each
  // entry must be a record. Flags must be real booleans; the string "true" is not converted.
  const BadRead details[] = {
      {"{}", "missing field `id` at line 1 column 2", ""},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10", ""},
      {R"({"id":"m","subject":"a","subject":"b"})", "duplicate field `subject` at line 1 column 33", ""},
      {R"({"id":"m","from":"a@x"})", "invalid type: string \"a@x\", expected struct GraphFromWrapper at line 1 column 22", ""},
      {R"({"id":"m","toRecipients":[null]})", "invalid type: null, expected struct GraphFromWrapper at line 1 column 30", ""},
      {R"({"id":"m","hasAttachments":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 33", ""},
      {R"({"id":"m"}{"id":"n"})", "trailing characters at line 1 column 11", ""},
  };
  expect_read_failures<GraphMessageDetail>(details);
  // The array form is allowed here too, and it needs all ten values in table order.
  EXPECT_EQ(parse_graph_message_detail("[]").error().text,
            "invalid length 0, expected struct GraphMessageDetail with 10 elements at line 1 column 2");

  // The errors name the thread item record, which shows that thread pages do not share the list
  // item type.
  const BadRead threads[] = {
      {R"({"value":[{"id":"1"},{"id":"2"},{"subject":"s"}]})", "missing field `id` at line 1 column 47", ""},
      {R"({"value":[null]})", "invalid type: null, expected struct GraphMessageThreadItem at line 1 column 14", ""},
      {R"({"@odata.nextLink":"n"})", "missing field `value` at line 1 column 23", ""},
  };
  expect_read_failures<ODataThreadMessageList>(threads);
  auto thread = parse_graph_thread_message_list(R"({"value":[{"id":"1","body":{"contentType":"html"}}]})");
  ASSERT_TRUE(thread.ok());
  // This is the reverse of the earlier body: a content type with no content.
  EXPECT_EQ(thread->value[0].body, (GraphBody{"html", std::nullopt}));
  EXPECT_EQ(thread->next_link, std::nullopt);

  const BadRead list_items[] = {
      {R"({"value":[{"ID":"1"}]})", "missing field `id` at line 1 column 20", ""},
      {R"({"value":[{"id":"1","subject":5}]})", "invalid type: integer `5`, expected a string at line 1 column 31", ""},
  };
  expect_read_failures<ODataMessageList>(list_items);
}

// Attachment sizes are 32-bit here, unlike the 64-bit sizes of drive items.
TEST(GraphRecords, Attachments) {
  // The size is 2147483647, the largest value that fits. `contentBytes` is not part of the list
  // record and is skipped, so the bytes have to come from the detail answer.
  auto list = parse_graph_attachment_list(R"({"@odata.nextLink":"n","value":[
      {"@odata.type":"#microsoft.graph.fileAttachment","id":"a","name":"r.pdf","contentType":"application/pdf",
       "size":2147483647,"isInline":false,"sourceUrl":null,"contentBytes":"skipped"}]})");
  ASSERT_TRUE(list.ok()) << list.error().text;
  EXPECT_EQ(list->value, (std::vector<GraphAttachmentItem>{
                             {"#microsoft.graph.fileAttachment", "a", "r.pdf", "application/pdf", INT32_MAX, false, {}}}));
  // Both the type and the id are required, and when both are missing the type is the one named. A
  // size one above the maximum, 2147483648, is an integer out of range; 1024.0 and "1" are wrong
  // types, even though their values would fit.
  const BadRead bad[] = {
      {R"({"value":[{"id":"a"}]})", "missing field `@odata.type` at line 1 column 20", ""},
      {R"({"value":[{"name":"x"}]})", "missing field `@odata.type` at line 1 column 22", ""},
      {R"({"value":[{"@odata.type":"t"}]})", "missing field `id` at line 1 column 29", ""},
      {R"({"value":[{"@odata.type":"t","id":"a","size":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 55", ""},
      {R"({"value":[{"@odata.type":"t","id":"a","size":1024.0}]})",
       "invalid type: floating point `1024.0`, expected i32 at line 1 column 51", ""},
      {R"({"value":[{"@odata.type":"t","id":"a","size":"1"}]})",
       "invalid type: string \"1\", expected i32 at line 1 column 48", ""},
      {R"({"value":[null]})", "invalid type: null, expected struct GraphAttachmentItem at line 1 column 14", ""},
  };
  expect_read_failures<GraphAttachmentListResponse>(bad);

  // Null content still reads successfully, so a good result does not mean there are bytes to use.
  auto none = parse_graph_file_attachment_detail(R"({"@odata.context":"x","contentBytes":null,"size":5000000})");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, (GraphFileAttachmentDetail{std::nullopt, 5000000}));
  // No key is required: an empty object gives a detail with neither content nor size.
  EXPECT_EQ(*parse_graph_file_attachment_detail("{}"), GraphFileAttachmentDetail{});
  // 3000000000 exceeds the 32-bit maximum, so the read fails rather than wrapping to a negative
  // size.
  EXPECT_EQ(parse_graph_file_attachment_detail(R"({"size":3000000000})").error().text,
            "invalid value: integer `3000000000`, expected i32 at line 1 column 18");
  EXPECT_EQ(parse_graph_file_attachment_detail("").error().text, "EOF while parsing a value at line 1 column 0");
}

}  // namespace
