// Gmail answers: what is read, what is none, and the exact error of every kind of bad body.
#include "model/gmail_api.hpp"

#include <gtest/gtest.h>

#include "record_check.hpp"

namespace {

using namespace vl::model;
using vl::json::read_text;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::read_both_ways;

// An absent list and a null list read alike, as no value. Keys the records do not know, such as
// `historyId`, are skipped.
TEST(GmailRecords, ThreadsAndTheirMessages) {
  EXPECT_EQ(read_both_ways<GmailThreadResponse>(R"({"id":"t"})"), (GmailThreadResponse{"t", std::nullopt}));
  // Blank lines before and after the body are allowed, while any other text after it is refused,
  // as the bad bodies further down show.
  EXPECT_EQ(read_both_ways<GmailThreadResponse>("\n\n{\"id\":\"t\",\"messages\":null}\n\n"),
            (GmailThreadResponse{"t", std::nullopt}));

  // The first message fills nested headers and parts; the second has only its id, the one key a
  // message cannot do without.
  const auto thread = read_both_ways<GmailThreadResponse>(R"({"historyId":"9","id":"t","messages":[
      {"id":"m1","threadId":"t","snippet":"Hi","internalDate":"1700000000000","labelIds":["INBOX"],
       "payload":{"partId":"","mimeType":"multipart/mixed","headers":[{"name":"Subject","value":"S"}],
                  "parts":[{"partId":"0","filename":"","mimeType":"text/plain","headers":[{"name":"Content-Type","value":"text/plain; charset=ISO-8859-1"}],
                            "body":{"size":2,"data":"SGk="}},
                           {"partId":"1","filename":"a.pdf","body":{"attachmentId":"att","size":0}}]}},
      {"id":"m2"}]})");
  ASSERT_TRUE(thread.messages);
  ASSERT_EQ(thread.messages->size(), 2u);
  const GmailMessageFull& m1 = (*thread.messages)[0];
  EXPECT_EQ(m1.internal_date, "1700000000000");
  EXPECT_EQ(m1.label_ids, std::vector<std::string>{"INBOX"});
  ASSERT_TRUE(m1.payload);
  EXPECT_EQ(m1.payload->headers, (std::vector<GmailHeader>{{"Subject", "S"}}));
  // The top payload may lack a filename, but a part inside `parts` may not: leaving it out there
  // fails the whole read, and so text parts carry an empty one.
  EXPECT_EQ(m1.payload->filename, std::nullopt);
  ASSERT_TRUE(m1.payload->parts);
  // Body data stays as the base64 text that was sent; nothing is decoded while reading, so "SGk="
  // does not become "Hi".
  EXPECT_EQ((*m1.payload->parts)[0],
            (GmailPart{"", "text/plain", "0", GmailBody{2, std::nullopt, "SGk="}, std::nullopt,
                       std::vector<GmailHeader>{{"Content-Type", "text/plain; charset=ISO-8859-1"}}}));
  // A part whose content is fetched separately has an attachment id and no data, and its size may
  // be 0.
  EXPECT_EQ((*m1.payload->parts)[1], (GmailPart{"a.pdf", std::nullopt, "1", GmailBody{0, "att", std::nullopt}, {}}));
  EXPECT_EQ((*thread.messages)[1], (GmailMessageFull{"m2", {}, {}, {}, {}, {}}));
}

TEST(GmailRecords, ListsLabelsAndAttachments) {
  // No key is required at the top of a list answer, so an empty object is a valid page with no
  // messages and no next token.
  EXPECT_EQ(read_both_ways<GmailListResponse>("{}"), (GmailListResponse{}));
  EXPECT_EQ(read_both_ways<GmailListResponse>(
                R"({"nextPageToken":"p2","resultSizeEstimate":2,"messages":[{"id":"a","threadId":"t"},{"id":"b"}]})"),
            (GmailListResponse{std::vector<GmailMessageStub>{{"a", "t"}, {"b", std::nullopt}}, "p2"}));

  EXPECT_EQ(read_both_ways<GmailLabelListResponse>("{}"), (GmailLabelListResponse{}));
  EXPECT_EQ(read_both_ways<GmailLabelListResponse>(R"({"labels":null})"), (GmailLabelListResponse{}));
  // Only the snake-case `well_known_name` is read. The camel-case spelling on the second label
  // counts as an unknown key, so that label ends up without the value.
  EXPECT_EQ(read_both_ways<GmailLabelListResponse>(
                R"({"labels":[{"id":"INBOX","name":"Inbox","type":"system","well_known_name":"inbox"},)"
                R"({"id":"L1","name":"Work","wellKnownName":"work"}]})"),
            (GmailLabelListResponse{std::vector<GmailLabel>{{"INBOX", "Inbox", "inbox"}, {"L1", "Work", std::nullopt}}}));

  // Missing data and empty data stay apart: the first is no value, the second an empty string.
  EXPECT_EQ(read_both_ways<GmailAttachmentResponse>(R"({"size":3})"), (GmailAttachmentResponse{3, std::nullopt}));
  EXPECT_EQ(read_both_ways<GmailAttachmentResponse>(R"({"size":3,"data":"","attachmentId":"x"})"),
            (GmailAttachmentResponse{3, ""}));
}

// Zero, negative numbers and the largest signed value are all accepted as they stand, since the
// reader checks the type and not whether a size makes sense. Null reads as no value.
TEST(GmailRecords, SizesAreSigned64BitIntegers) {
  for (const auto& [text, size] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {R"({"size":0})", 0},
           {R"({"size":-1})", -1},
           {R"({"size":9223372036854775807})", INT64_MAX},
           {R"({"size":null})", std::nullopt}}) {
    EXPECT_EQ(read_both_ways<GmailBody>(text).size, size) << text;
  }
  // One above the signed maximum is an "invalid value", because it is an integer that does not
  // fit. A number with a fraction or exponent is an "invalid type" even when it is whole, and 1e3
  // is echoed as 1000.0. The column is the last character of the number: eight characters before
  // it plus 19 digits give 27.
  const BadRead bad[] = {
      {R"({"size":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27", ""},
      {R"({"size":12.0})", "invalid type: floating point `12.0`, expected i64 at line 1 column 12", ""},
      {R"({"size":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 11", ""},
      {R"({"size":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 11", ""},
  };
  expect_read_failures<GmailAttachmentResponse>(bad);
}

// Nothing partial is returned: a fault at any depth fails the full answer with a single error.
TEST(GmailRecords, BadBodiesFailWhole) {
  // A missing field is reported at the closing brace of the object that lacks it, a duplicate at
  // the end of the repeated key, and trailing text at its first non-blank character, so
  // `{"id":"t"} x` gives column 12. A wrong map is reported before its opening brace, at 21. Keys
  // match by exact case, which is why `ID` does not count as `id`. Null is refused for a required
  // string although optional keys accept it.
  const BadRead threads[] = {
      {"{}", "missing field `id` at line 1 column 2", ""},
      {R"({"ID":"t","threadid":"t"})", "missing field `id` at line 1 column 25", ""},
      {R"({"id":"t","id":"u"})", "duplicate field `id` at line 1 column 14", ""},
      {R"({"id":"t"} x)", "trailing characters at line 1 column 12", ""},
      {R"({"id":"t"})" "{}", "trailing characters at line 1 column 11", ""},
      {"", "EOF while parsing a value at line 1 column 0", ""},
      {R"({"id":"t")", "EOF while parsing an object at line 1 column 9", ""},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10", ""},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7", ""},
      {R"({"id":"t","messages":{}})", "invalid type: map, expected a sequence at line 1 column 21", ""},
      // One bad message, header or part fails the thread.
      {R"({"id":"t","messages":[{"id":"m1"},{"threadId":"t"}]})", "missing field `id` at line 1 column 50", ""},
      {R"({"id":"t","messages":[{"id":"m","internalDate":1700}]})",
       "invalid type: integer `1700`, expected a string at line 1 column 51", ""},
      {R"({"id":"t","messages":[{"id":"m","payload":{"headers":[{"name":"To"}]}}]})",
       "missing field `value` at line 1 column 67", ""},
      {R"({"id":"t","messages":[{"id":"m","payload":{"headers":[{"name":"To","value":null}]}}]})",
       "invalid type: null, expected a string at line 1 column 79", ""},
      {R"({"id":"t","messages":[{"id":"m","payload":{"parts":[{"mimeType":"text/plain"}]}}]})",
       "missing field `filename` at line 1 column 77", ""},
      {R"({"id":"t","messages":[{"id":"m","payload":{"parts":[{"filename":"","parts":[{"partId":"0.1"}]}]}}]})",
       "missing field `filename` at line 1 column 92", ""},
  };
  expect_read_failures<GmailThreadResponse>(threads);

  // A list entry needs its id, while its thread id may be absent.
  const BadRead others[] = {
      {R"({"messages":[{"threadId":"t"}]})", "missing field `id` at line 1 column 29", ""},
  };
  expect_read_failures<GmailListResponse>(others);
  // A label needs both id and name; either one missing loses the whole list.
  const BadRead labels[] = {
      {R"({"labels":[{"id":"L"}]})", "missing field `name` at line 1 column 21", ""},
      {R"({"labels":[{"name":"Work"}]})", "missing field `id` at line 1 column 26", ""},
  };
  expect_read_failures<GmailLabelListResponse>(labels);
}

}  // namespace
