// The Gmail commands against a fake Gmail API: exact request targets, threads and messages turned
// into replies, the listing's metadata fetches (five at a time, answered in list order) and every
// call's error texts; an expired token renewed once before the call.
#include "commands/google/gmail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "commands/account_fixture.hpp"
#include "commands/local/local_ai.hpp"
#include "commands/mail/mail_thread_counts.hpp"
#include "json/writer.hpp"
#include "store/metadata.hpp"
#include "utils/base64.hpp"

namespace {

using namespace std::chrono_literals;
using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using Recorded = FakeHttpServer::Recorded;
namespace commands = vl::commands;

// Routes are registered under this prefix without a query string, yet they answer targets such as
// "/threads/t1?format=full". So the fake server matches on the path alone, and the tests check the
// query separately through the recorded target.
constexpr const char* root = "/gmail/v1/users/me";

// Message bodies travel in the URL-safe base64 alphabet, with "-" and "_" in place of "+" and "/".
// Encoding fixtures with the standard alphabet would no longer exercise the decoder that real
// bodies need.
std::string b64(const std::string& text) { return vl::utils::base64_encode(text, vl::utils::Base64Alphabet::url_safe); }

// A full message with headers, an HTML body and one attachment nested in a multipart part.
std::string full_message(const std::string& id, const std::string& subject) {
  // The oddities here are deliberate and several tests rely on them: header names in mixed case
  // ("FROM", "cc"), a second To and a second Subject that must lose to the first, an HTML body two
  // levels down, and a last part with neither a MIME type nor a size.
  return R"({"id":")" + id + R"(","threadId":"t1","snippet":"snip )" + id +
         R"(","internalDate":"1700000000000","labelIds":["INBOX","UNREAD"],"payload":{"mimeType":"multipart/mixed",)"
         R"("headers":[{"name":"FROM","value":"Ada <ada@example.com>"},{"name":"To","value":"bob@example.com"},)"
         R"({"name":"To","value":"second@example.com"},{"name":"Subject","value":")" +
         subject + R"("},{"name":"Subject","value":"later"},{"name":"Date","value":"Tue, 14 Nov 2023 22:13:20 +0000"},)"
         R"({"name":"cc","value":"carol@example.com"}],)"
         R"("parts":[{"filename":"","mimeType":"multipart/alternative","parts":[)"
         R"({"filename":"","mimeType":"text/html","body":{"size":9,"data":")" +
         b64("<p>Hi " + id + "</p>") +
         R"("}}]},{"filename":"notes.pdf","mimeType":"application/pdf","body":{"size":1234,"attachmentId":"att-)" + id +
         R"("}},{"filename":"blob","body":{"attachmentId":"att-raw"}}]}})";
}

// Each test starts with account g1, whose token has an hour left. That is long enough that no
// renewal is sent, so the request counts and the "Bearer gtoken" checks below see Gmail calls
// alone.
class Gmail : public vl::test::AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    add_google("g1", "gtoken", "r", in_seconds(3600));
  }
  // ASSERT cannot be used in a function that returns a value, so a failed reply is recorded with
  // EXPECT and a null JSON value is handed back in its place.
  vl::json::Value call_ok(const vl::commands::Reply& reply) {
    EXPECT_TRUE(reply.ok()) << reply.error().text;
    return reply.ok() ? *reply : vl::json::Value();
  }
  // Comparing the written JSON as one string also pins down key order, explicit nulls and the
  // absence of extra keys, which lookups by key would miss.
  std::string compact(const vl::commands::Reply& reply) { return vl::json::write_compact(call_ok(reply)); }
  // An unexpected success yields an empty string, so the caller's comparison with an error text
  // fails as well.
  std::string error_of(const vl::commands::Reply& reply) {
    EXPECT_FALSE(reply.ok());
    return reply.ok() ? std::string() : reply.error().text;
  }
  // The last flag selects search mode: when true, the label is left out of the request and a query
  // becomes mandatory. Absent and false both mean an ordinary listing of the label.
  vl::commands::Reply list(const std::string& label, std::optional<std::string> page_token,
                           std::optional<std::string> query, std::optional<bool> omit) {
    return commands::list_gmail_messages(ctx_, "g1", label, std::move(page_token), std::move(query), omit);
  }
  // Answers every metadata request with a small message whose subject is its id.
  void answer_metadata(std::chrono::milliseconds delay = 0ms) {
    // These ids match the ones stubs() produces, so a listing that uses this helper must ask for
    // at most five stubs. A sixth would find no route and be dropped from the page.
    for (const char* id : {"m1", "m2", "m3", "m4", "m5"}) {
      server_.on("GET", std::string(root) + "/messages/" + id,
                 Reply{.status = 200,
                       .body = R"({"id":")" + std::string(id) + R"(","threadId":"th-)" + id +
                               R"(","payload":{"headers":[{"name":"Subject","value":"S )" + id + R"("}]}})",
                       .delay = delay});
    }
  }
  // Builds the list answer for ids m1 to mN. The thread id is the same dummy in all stubs, so a
  // test can tell whether a listed message took its thread id from here or from the metadata
  // answer. With n = 2 the list is m1, m2, followed by the token "page-2".
  static std::string stubs(int n) {
    std::string out = R"({"messages":[)";
    for (int k = 1; k <= n; ++k) {
      if (k > 1) out += ",";
      out += R"({"id":"m)" + std::to_string(k) + R"(","threadId":"stub-thread"})";
    }
    return out + R"(],"nextPageToken":"page-2"})";
  }
};

TEST_F(Gmail, ThreadOfThreeMessagesWithAttachments) {
  // The id "th/1?x" holds a slash and a question mark. Unless they are sent as %2F and %3F they
  // would split the path and start a query, and this route would not match. The third message has
  // nothing but an id and a date with a plus sign.
  server_.on("GET", std::string(root) + "/threads/th%2F1%3Fx",
             Reply{200, R"({"id":"t-response","messages":[)" + full_message("a", "First") + "," +
                            full_message("b", "Second") + "," + R"({"id":"c","internalDate":"+42"}]})"});
  const auto thread = commands::fetch_gmail_thread(endpoints_, "g1", "th/1?x");
  ASSERT_TRUE(thread.ok()) << thread.error().text;
  // This copy is taken before the command below fetches the same thread again, so exactly one
  // request is expected in it.
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, std::string(root) + "/threads/th%2F1%3Fx?format=full");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer gtoken");

  EXPECT_EQ(thread->thread_id, "t-response");  // the response's id, not the argument
  ASSERT_EQ(thread->messages.size(), 3u);
  const auto& a = thread->messages[0];
  EXPECT_EQ(a.from, "Ada <ada@example.com>");
  EXPECT_EQ(a.to, "bob@example.com");
  EXPECT_EQ(a.cc, "carol@example.com");
  EXPECT_EQ(a.subject, "First");
  EXPECT_EQ(a.internal_date, 1700000000000);
  // The body is found by descending through multipart/mixed and multipart/alternative to the
  // text/html part, then decoded from base64.
  EXPECT_EQ(a.body, "<p>Hi a</p>");
  // A part counts as an attachment when it has a filename. The multipart/alternative and HTML
  // parts carry an empty one and are left out, which leaves two of the four parts.
  ASSERT_EQ(a.attachments.size(), 2u);
  EXPECT_EQ(a.attachments[0], (vl::model::AttachmentInfo{"att-a", "notes.pdf", "application/pdf", 1234}));
  // Without a mimeType the attachment falls back to application/octet-stream, while a missing size
  // stays empty rather than becoming 0.
  EXPECT_EQ(a.attachments[1], (vl::model::AttachmentInfo{"att-raw", "blob", "application/octet-stream", {}}));
  EXPECT_EQ(thread->messages[1].subject, "Second");
  const auto& c = thread->messages[2];  // no payload: nothing but nulls and empties
  EXPECT_EQ(c.internal_date, 42);
  EXPECT_FALSE(c.from || c.to || c.cc || c.subject || c.date || c.thread_id || c.snippet);
  EXPECT_TRUE(c.body.empty());
  EXPECT_TRUE(c.attachments.empty());

  // The command answers the same thread in its JSON form: eleven keys per message, no label ids.
  const auto reply = compact(commands::get_gmail_thread(ctx_, "g1", "th/1?x"));
  EXPECT_TRUE(reply.starts_with(R"({"thread_id":"t-response","messages":[{"id":"a","thread_id":"t1",)"
                                R"("from":"Ada <ada@example.com>","to":"bob@example.com","cc":"carol@example.com",)"
                                R"("subject":"First","date":"Tue, 14 Nov 2023 22:13:20 +0000",)"
                                R"("internal_date":1700000000000,"snippet":"snip a","body":"<p>Hi a</p>",)"
                                R"("attachments":[{"id":"att-a","filename":"notes.pdf","mime_type":"application/pdf",)"
                                R"("size":1234},)"))
      << reply;
  // Missing fields are written as explicit nulls, while the body becomes an empty string and the
  // attachments an empty array, so a reader of the JSON finds the same keys on a bare message as
  // on a full one.
  EXPECT_NE(reply.find(R"({"id":"c","thread_id":null,"from":null,"to":null,"cc":null,"subject":null,"date":null,)"
                       R"("internal_date":42,"snippet":null,"body":"","attachments":[]})"),
            std::string::npos)
      << reply;
  EXPECT_EQ(reply.find("label_ids"), std::string::npos);
}

TEST_F(Gmail, InternalDateOnlyAsAWholeSignedDecimal) {
  // A sign is accepted but needs digits after it, and no surrounding blanks are trimmed. The
  // twenty-digit value exceeds the 64-bit maximum of 9223372036854775807 and gives no date instead
  // of a wrapped one. The lowest value is compared with INT64_MIN because C++ reads its literal as
  // a minus applied to a number that is already too large.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"42", 42}, {"+42", 42}, {"-7", -7}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {" 42", std::nullopt}, {"42 ", std::nullopt}, {"4.2", std::nullopt}, {"12345678901234567890", std::nullopt},
      {"9223372036854775807", 9223372036854775807}, {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    vl::model::GmailMessageFull message;
    message.id = "x";
    message.internal_date = text;
    // The thread view and the single-message view convert the date separately, so both are held to
    // the same table.
    EXPECT_EQ(commands::gmail_message_detail(message).internal_date, expected);
    EXPECT_EQ(commands::gmail_message_summary(message).internal_date, expected);
  }
}

TEST_F(Gmail, ThreadWithoutMessagesAndThreadErrors) {
  const std::string path = std::string(root) + "/threads/t1";
  // A null list counts as an empty one. Registering the same path again later in this test
  // replaces the reply, which is how one route walks through all the cases.
  server_.on("GET", path, Reply{200, R"({"id":"t1","messages":null})"});
  EXPECT_EQ(compact(commands::get_gmail_thread(ctx_, "g1", "t1")), R"({"thread_id":"t1","messages":[]})");

  server_.on("GET", path, Reply{404, R"({"error":{"code":404,"message":"Requested entity was not found."}})"});
  EXPECT_EQ(error_of(commands::get_gmail_thread(ctx_, "g1", "t1")),
            R"(Get thread failed: 404 Not Found - {"error":{"code":404,"message":"Requested entity was not found."}})");
  // A status with no standard reason phrase still needs text in that place, so the placeholder
  // stands between the number and the body.
  server_.on("GET", path, Reply{599, "odd"});
  EXPECT_EQ(error_of(commands::get_gmail_thread(ctx_, "g1", "t1")), "Get thread failed: 599 <unknown status code> - odd");
  // A 401 is reported, not retried.
  server_.on("GET", path, Reply{401, "expired"});
  EXPECT_EQ(error_of(commands::get_gmail_thread(ctx_, "g1", "t1")), "Get thread failed: 401 Unauthorized - expired");
  // Four calls have been made so far, answered 200, 404, 599 and 401. Four requests in total show
  // that none of the failures caused a second attempt.
  EXPECT_EQ(server_.requests_to(path).size(), 4u);

  // One message without an id fails the whole thread; so does a bare number as internalDate.
  for (const char* body : {R"({"id":"t1","messages":[{"id":"a"},{"threadId":"t1"}]})",
                           R"({"id":"t1","messages":[{"id":"a","internalDate":1}]})", "not json"}) {
    SCOPED_TRACE(body);
    server_.on("GET", path, Reply{200, body});
    // Only the common prefix is compared, because the rest of the text depends on where and why
    // each body stops parsing.
    const auto text = error_of(commands::get_gmail_thread(ctx_, "g1", "t1"));
    EXPECT_TRUE(text.starts_with("Failed to parse thread: error decoding response body: ")) << text;
  }
  // The connection is lost while the answer is being read, so the error carries the parse prefix
  // and not "Failed to get thread: ", which belongs to requests that got no response.
  server_.on("GET", path, Reply{.status = 200, .drop = true});
  const auto lost = error_of(commands::get_gmail_thread(ctx_, "g1", "t1"));
  EXPECT_TRUE(lost.starts_with("Failed to parse thread: ")) << lost;

  // The token step's errors pass unchanged, with no request sent.
  const std::size_t before = server_.request_count();
  EXPECT_EQ(error_of(commands::get_gmail_thread(ctx_, "nobody", "t1")), "No tokens found for account: nobody");
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(Gmail, NoResponseGivesEachCallsSendText) {
  vl::utils::RemoteEndpoints closed = endpoints_;
  {
    // The address has to be read while this server is alive. Leaving the block then closes its
    // port, so connecting to it is refused quickly instead of waiting for a timeout.
    FakeHttpServer gone;  // a port that nothing listens on once this server ends
    closed.gmail = gone.base_url();
  }
  ctx_.endpoints = closed;
  // The text must be longer than the prefix, so an error that drops the underlying cause fails
  // here too. The cause itself is not compared, since its wording belongs to the network layer.
  auto starts = [&](const vl::commands::Reply& reply, const std::string& prefix) {
    const auto text = error_of(reply);
    EXPECT_TRUE(text.starts_with(prefix) && text.size() > prefix.size()) << text;
  };
  starts(commands::get_gmail_thread(ctx_, "g1", "t1"), "Failed to get thread: ");
  starts(commands::list_gmail_labels(ctx_, "g1"), "Failed to fetch labels: ");
  starts(commands::get_gmail_message(ctx_, "g1", "m1"), "Failed to get message: ");
  starts(list("INBOX", std::nullopt, std::nullopt, std::nullopt), "Failed to list messages: ");
}

TEST_F(Gmail, ExpiredTokenRenewedOnceBeforeTheCall) {
  // Thirty seconds are still left on this token, yet it is renewed. Tokens close to expiry are
  // treated as expired so that they do not run out during the call.
  add_google("g2", "old", "r2", in_seconds(30));
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{200, R"({"access_token":"new","expires_in":3600})"});
  server_.on("GET", std::string(root) + "/labels", Reply{200, R"({"labels":[]})"});
  ASSERT_TRUE(commands::list_gmail_labels(ctx_, "g2").ok());
  const auto seen = server_.requests();
  // One renewal followed by one labels call. A third entry would mean that the token was renewed
  // twice or the call repeated.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/functions/v1/google-oauth-token-refresh");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer new");
  // The listing renews once too, and its metadata requests carry the renewed token.
  add_google("g3", "old", "r3", in_seconds(-5));
  server_.on("GET", std::string(root) + "/messages", Reply{200, stubs(2)});
  answer_metadata();
  ASSERT_TRUE(commands::list_gmail_messages(ctx_, "g3", "INBOX", std::nullopt, std::nullopt, std::nullopt).ok());
  // The count covers the whole test: one renewal for g2 above and one for g3. The g3 listing sends
  // three Gmail requests, the list and two metadata fetches, and they share a single renewal.
  EXPECT_EQ(server_.requests_to("/functions/v1/google-oauth-token-refresh").size(), 2u);
  for (const auto& r : server_.requests()) {
    // The prefix takes in the list request as well as the metadata requests and leaves out the
    // earlier labels call and the renewals.
    if (r.path.starts_with(std::string(root) + "/messages")) {
      EXPECT_EQ(r.header("Authorization"), "Bearer new");
    }
  }
}

TEST_F(Gmail, LabelsAsTheServiceListsThem) {
  // Zeta stands before Alpha to show that the service's order is kept without sorting. The
  // well-known name is read in its snake_case spelling alone, so the camelCase key on the last
  // label is ignored, as is the type.
  server_.on("GET", std::string(root) + "/labels",
             Reply{200, R"({"labels":[{"id":"INBOX","name":"Inbox","type":"system"},)"
                        R"({"id":"Label_2","name":"Zeta","well_known_name":"archive"},)"
                        R"({"id":"Label_1","name":"Alpha","wellKnownName":"skipped"}]})"});
  EXPECT_EQ(compact(commands::list_gmail_labels(ctx_, "g1")),
            R"([{"id":"INBOX","name":"Inbox"},{"id":"Label_2","name":"Zeta","well_known_name":"archive"},)"
            R"({"id":"Label_1","name":"Alpha"}])");
  EXPECT_EQ(server_.requests()[0].target, std::string(root) + "/labels");
  server_.on("GET", std::string(root) + "/labels", Reply{200, "{}"});
  EXPECT_EQ(compact(commands::list_gmail_labels(ctx_, "g1")), "[]");
  server_.on("GET", std::string(root) + "/labels", Reply{500, "down"});
  EXPECT_EQ(error_of(commands::list_gmail_labels(ctx_, "g1")), "Labels request failed: 500 Internal Server Error - down");
  // A label without a name fails the whole list. The column points at the brace that closes the
  // incomplete object: in this body the inner object opens at column 12, its id value ends at
  // column 20, and the brace is column 21.
  server_.on("GET", std::string(root) + "/labels", Reply{200, R"({"labels":[{"id":"x"}]})"});
  EXPECT_EQ(error_of(commands::list_gmail_labels(ctx_, "g1")),
            "Failed to parse labels: error decoding response body: missing field `name` at line 1 column 21");
}

TEST_F(Gmail, SingleMessageAsASummary) {
  // A space in the id must become %20. A plus sign would be taken literally in a path and name
  // another message.
  server_.on("GET", std::string(root) + "/messages/id%20with%20space", Reply{200, full_message("a", "First")});
  // Unlike the thread view, the summary has label ids but no cc and no body, although the same
  // full message was fetched.
  EXPECT_EQ(compact(commands::get_gmail_message(ctx_, "g1", "id with space")),
            R"({"id":"a","thread_id":"t1","snippet":"snip a","subject":"First","from":"Ada <ada@example.com>",)"
            R"("to":"bob@example.com","date":"Tue, 14 Nov 2023 22:13:20 +0000","internal_date":1700000000000,)"
            R"("label_ids":["INBOX","UNREAD"],"attachments":[)"
            R"({"id":"att-a","filename":"notes.pdf","mime_type":"application/pdf","size":1234},)"
            R"({"id":"att-raw","filename":"blob","mime_type":"application/octet-stream","size":null}]})");
  EXPECT_EQ(server_.requests()[0].target, std::string(root) + "/messages/id%20with%20space?format=full");

  server_.on("GET", std::string(root) + "/messages/bare", Reply{200, R"({"id":"bare"})"});
  EXPECT_EQ(compact(commands::get_gmail_message(ctx_, "g1", "bare")),
            R"({"id":"bare","thread_id":null,"snippet":null,"subject":null,"from":null,"to":null,"date":null,)"
            R"("internal_date":null,"label_ids":[],"attachments":[]})");
  server_.on("GET", std::string(root) + "/messages/bare", Reply{403, "no"});
  EXPECT_EQ(error_of(commands::get_gmail_message(ctx_, "g1", "bare")), "Get message failed: 403 Forbidden - no");
  // The object is complete, and the stray "x" after it is what makes parsing fail. That gives the
  // parser real message content to quote by mistake, which the last check of this test rules out.
  server_.on("GET", std::string(root) + "/messages/bare", Reply{200, R"({"id":"bare","snippet":"private words"} x)"});
  const auto text = error_of(commands::get_gmail_message(ctx_, "g1", "bare"));
  EXPECT_TRUE(text.starts_with("Failed to parse message: error decoding response body: ")) << text;
  EXPECT_EQ(text.find("private words"), std::string::npos);
}

TEST_F(Gmail, ListRequestTargets) {
  // An empty object lists no messages, so no metadata fetches follow and each case costs exactly
  // one request.
  server_.on("GET", std::string(root) + "/messages", Reply{200, "{}"});
  struct Case {
    std::string label;
    std::optional<std::string> page_token, query;
    std::optional<bool> omit;
    std::string target;
  };
  const std::string m = std::string(root) + "/messages?";
  // Two sets of rules meet in this table. A label listing asks for 50, drops an empty query but
  // passes a blank one on untrimmed, and sends even an empty page token. A search asks for 12,
  // ignores the label, trims the query and puts q before pageToken. Encoding works byte by byte,
  // so the two UTF-8 bytes of the accented letter become %C3%A9, while "~_.-" stay as they are.
  const Case cases[] = {
      {"INBOX", std::nullopt, "", std::nullopt, m + "labelIds=INBOX&maxResults=50&format=metadata"},
      {"INBOX", std::nullopt, std::nullopt, false, m + "labelIds=INBOX&maxResults=50&format=metadata"},
      {"Label 1/x", "tok=1", "from:ada has:attachment", std::nullopt,
       m + "labelIds=Label%201%2Fx&maxResults=50&format=metadata&pageToken=tok%3D1&q=from%3Aada%20has%3Aattachment"},
      {"", "", "  ", std::nullopt, m + "labelIds=&maxResults=50&format=metadata&pageToken=&q=%20%20"},
      {"IGNORED", "p2", "  subject:plan  ", true, m + "maxResults=12&format=metadata&q=subject%3Aplan&pageToken=p2"},
      {"IGNORED", std::nullopt, "caf\xc3\xa9~_.-", true, m + "maxResults=12&format=metadata&q=caf%C3%A9~_.-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::size_t before = server_.request_count();
    // With nothing lost the "incomplete" key is absent altogether, not false.
    EXPECT_EQ(compact(list(c.label, c.page_token, c.query, c.omit)), R"({"messages":[],"next_page_token":null})");
    ASSERT_EQ(server_.request_count(), before + 1);
    EXPECT_EQ(server_.requests().back().target, c.target);
  }
}

TEST_F(Gmail, SearchWithoutQueryFailsAfterTheTokenAndBeforeAnyRequest) {
  // Absent, empty and blank queries are all refused. The ideographic space U+3000 in the last one
  // shows that trimming knows Unicode blanks and not just ASCII ones.
  for (const std::optional<std::string>& query : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                  std::optional<std::string>{" \t\u3000"}}) {
    EXPECT_EQ(error_of(list("INBOX", std::nullopt, query, true)), commands::gmail_search_needs_query_text);
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // The token step comes first.
  EXPECT_EQ(error_of(commands::list_gmail_messages(ctx_, "nobody", "INBOX", std::nullopt, std::nullopt, true)),
            "No tokens found for account: nobody");
}

TEST_F(Gmail, PageKeepsListOrderAndDropsFailedMetadata) {
  server_.on("GET", std::string(root) + "/messages", Reply{200, stubs(5)});
  // Answers come back in reverse order of the list; the third message is gone.
  for (int k = 1; k <= 5; ++k) {
    const std::string id = "m" + std::to_string(k);
    // The delays fall from 75 ms for m1 to 15 ms for m5, so a page filled in order of arrival
    // would come out reversed.
    server_.on("GET", std::string(root) + "/messages/" + id,
               Reply{.status = k == 3 ? 404 : 200,
                     .body = k == 3 ? R"({"error":"gone"})"
                                    : R"({"id":")" + id + R"(","threadId":"th-)" + id + R"(","labelIds":["L"]})",
                     .delay = std::chrono::milliseconds((6 - k) * 15)});
  }
  // The capture encloses just this call, and the text is later compared whole, so any further log
  // line from the listing would fail the test.
  testing::internal::CaptureStderr();
  const auto page = call_ok(list("INBOX", std::nullopt, std::nullopt, std::nullopt));
  const std::string err = testing::internal::GetCapturedStderr();
  const auto& messages = page.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 4u);
  const char* expected[] = {"m1", "m2", "m4", "m5"};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(messages[k].find("id")->as_string(), expected[k]);
    // The thread id comes from the metadata answer, not the stub.
    EXPECT_EQ(messages[k].find("thread_id")->as_string(), std::string("th-") + expected[k]);
  }
  EXPECT_EQ(page.find("next_page_token")->as_string(), "page-2");
  EXPECT_EQ(err,
            "[ERROR] [gmail] metadata fetch failed for message m3: 404 Not Found {\"error\":\"gone\"}\n"
            "[WARN] [gmail] 1 of 5 listed messages could not be loaded\n");
  EXPECT_TRUE(page.find("incomplete")->as_bool());
  for (const auto& r : server_.requests_to(std::string(root) + "/messages/m2")) {
    EXPECT_EQ(r.target, std::string(root) + "/messages/m2?format=metadata");
    EXPECT_EQ(r.header("Authorization"), "Bearer gtoken");
  }
}

TEST_F(Gmail, EveryMetadataFailureStillAnswersThePage) {
  server_.on("GET", std::string(root) + "/messages", Reply{200, stubs(3)});
  // The three failures differ in kind: an HTTP error with an empty body, a valid answer that lacks
  // the required id, and a connection dropped during the answer.
  server_.on("GET", std::string(root) + "/messages/m1", Reply{500, ""});
  server_.on("GET", std::string(root) + "/messages/m2", Reply{200, R"({"threadId":"no id"})"});
  server_.on("GET", std::string(root) + "/messages/m3", Reply{.status = 200, .drop = true});
  testing::internal::CaptureStderr();
  // The page still succeeds and keeps its next-page token, so a reader can move on past a page
  // whose messages could not be loaded.
  EXPECT_EQ(compact(list("INBOX", std::nullopt, std::nullopt, std::nullopt)),
            R"({"messages":[],"next_page_token":"page-2","incomplete":true})");
  const std::string err = testing::internal::GetCapturedStderr();
  // The blank before the line break is expected: the log puts a space between status and body, and
  // this body is empty.
  EXPECT_NE(err.find("[ERROR] [gmail] metadata fetch failed for message m1: 500 Internal Server Error \n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[ERROR] [gmail] metadata parse failed for message m2: error decoding response body: missing "
                     "field `id`"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[ERROR] [gmail] metadata parse failed for message m3: "), std::string::npos) << err;
  // Losing the whole page has its own warning instead of the "1 of 5" form used for a partial
  // loss.
  EXPECT_NE(err.find("[WARN] [gmail] metadata fetch failed for all 3 listed messages; answering an empty page\n"),
            std::string::npos)
      << err;
}

TEST_F(Gmail, AtMostFiveMetadataRequestsOpenAtOnce) {
  // The handlers run at the same time on the server's side, so both counters are touched only
  // under this lock until the listing has returned.
  std::mutex mutex;
  int open = 0, most = 0;
  server_.on("GET", std::string(root) + "/messages", Reply{200, stubs(50)});
  for (int k = 1; k <= 50; ++k) {
    // Appended, not "m" + std::to_string(k): GCC 12 at -O3 draws a false -Wrestrict from that.
    const std::string id = std::string(1, 'm').append(std::to_string(k));
    // The counters are captured by reference because all handlers share them. The id and k are
    // copied, since the loop's own variables are gone by the time a request arrives.
    server_.on("GET", std::string(root) + "/messages/" + id, [&, id, k](const Recorded&) {
      {
        // The lock ends with this inner block, before the sleep. Held through the sleep it would
        // force the handlers to run one after another, and the peak would stay at 1.
        std::lock_guard lock(mutex);
        most = std::max(most, ++open);
      }
      // Uneven waits make the answers finish out of list order, so the order check below means
      // something.
      std::this_thread::sleep_for(std::chrono::milliseconds(k % 3 == 0 ? 12 : 3));
      std::lock_guard lock(mutex);
      // The count goes down before the answer leaves. The client cannot start its next request
      // until then, so a finished request is not counted together with its successor.
      --open;
      return Reply{200, R"({"id":")" + id + R"("})"};
    });
  }
  const auto page = call_ok(list("INBOX", std::nullopt, std::nullopt, std::nullopt));
  const auto& messages = page.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 50u);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(messages[k].find("id")->as_string(), "m" + std::to_string(k + 1));
  EXPECT_LE(most, 5);
  EXPECT_GE(most, 2);  // they do overlap
}

TEST_F(Gmail, ListErrors) {
  const std::string path = std::string(root) + "/messages";
  server_.on("GET", path, Reply{400, "bad q"});
  EXPECT_EQ(error_of(list("INBOX", std::nullopt, std::nullopt, std::nullopt)),
            "List messages failed: 400 Bad Request - bad q");
  // Here the brace that closes the stub without an id sits at column 29, one past the end of the
  // value "x". A single bad stub fails the whole list, unlike a bad metadata answer.
  server_.on("GET", path, Reply{200, R"({"messages":[{"threadId":"x"}]})"});
  EXPECT_EQ(error_of(list("INBOX", std::nullopt, std::nullopt, std::nullopt)),
            "Failed to parse messages list: error decoding response body: missing field `id` at line 1 column 29");
  // No metadata request follows a failed list.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(Gmail, LiveThreadCountsForScansAndSnapshots) {
  server_.on("GET", std::string(root) + "/threads/t1", Reply{200, R"({"id":"t1","messages":[{"id":"a"},{"id":"b"},{"id":"c"}]})"});
  const auto count = commands::live_thread_message_counter(endpoints_);
  // The arguments are the thread's address, its account and its id; the flag is false for Gmail
  // and true for Outlook.
  EXPECT_EQ(*count({"email-thread://google/g1/t1", "g1", "t1"}, false), 3u);
  // No route exists for t2, so the fake server's own 404 with "no route" comes back. A failed
  // count is an error, not zero.
  EXPECT_EQ(count({"email-thread://google/g1/t2", "g1", "t2"}, false).error().text,
            "Get thread failed: 404 Not Found - no route");
  // An Outlook conversation is counted through Graph, with that account's token.
  EXPECT_EQ(count({"email-thread://microsoft/m1/c1", "m1", "c1"}, true).error().text,
            "No Microsoft tokens found for account: m1");

  // The summary scan command counts a selected Gmail thread through it.
  vl::model::ProjectMetadata project;
  project.project_id = "p1";
  project.project_name = "P";
  project.internal_folder_name = "2024-01-01_0000";
  // The selection names account and thread in the same form as above, so the scan ends up at the
  // t1 route and its three messages.
  project.selected_paths = {"email-thread://google/g1/t1"};
  ASSERT_TRUE(vl::store::save_project_metadata("p1", project).ok());
  // Whatever the scan prints is captured and dropped, which keeps it out of the test output.
  testing::internal::CaptureStdout();
  const auto scan = commands::varnelith_summary_scan(ctx_, "p1");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(scan.ok()) << scan.error().text;
  EXPECT_EQ(scan->find("email_message_count")->as_number().as_double(), 3.0);
}

}  // namespace
