// The attachment download of pack builds: Gmail bodies, the two Graph ways, fresh tokens first.
#include "commands/mail/mail_attachments.hpp"

#include "commands/account_fixture.hpp"
#include "commands/microsoft/graph_request.hpp"
#include "fakes/fake_ollama.hpp"
#include "utils/base64.hpp"

namespace {

using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using vl::commands::fetch_mail_attachment_bytes;
using vl::utils::Base64Alphabet;
using vl::utils::base64_encode;

constexpr const char* gmail_path = "/gmail/v1/users/me/messages/msg1/attachments/att1";
constexpr const char* graph_path = "/v1.0/me/messages/msg1/attachments/att1";

// The fixture holds one Google and one Microsoft account, and the two helpers ask for the same
// message and attachment id through them. A test changes an account by adding it again under the
// same id, which replaces its token and expiry for the next call.
class Attachments : public vl::test::AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    // An hour is far outside the margin in which a token counts as due, so a test that does not
    // replace the account sees its first token in the request and no refresh call.
    add_google("g1", "gtoken", "r", in_seconds(3600));
    add_microsoft("m1", "mtoken", "r", in_seconds(3600));
  }
  // No size is passed because the size matters to the Graph way alone; Gmail has one endpoint for
  // an attachment of any length.
  vl::Result<std::string> gmail(std::string_view message = "msg1") {
    return fetch_mail_attachment_bytes(endpoints_, "google", "g1", message, "att1", std::nullopt);
  }
  vl::Result<std::string> graph(std::optional<std::int64_t> size) {
    return fetch_mail_attachment_bytes(endpoints_, "microsoft", "m1", "msg1", "att1", size);
  }
  // The data is pasted into the JSON without escaping, so a case can carry a JSON escape of its
  // own. The size stays 1 whatever the data holds, so a decoded result shows that the two need not
  // agree.
  static std::string gmail_reply(const std::string& data) { return R"({"size":1,"data":")" + data + R"("})"; }
};

TEST_F(Attachments, GmailDataDecodesUrlSafeThenStandardStrictly) {
  // The first three bytes split into the six-bit values 62, 63, 63, 62, which read "-__-" in the
  // URL-safe alphabet and "+//+" in the standard one. Without such bytes both encodings would be
  // the same text and the second attempt would go untested. Nine bytes also need no padding, so
  // padding plays no part in these two cases.
  const std::string bytes = "\xfb\xff\xfe hello";
  struct Case {
    std::string data;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {base64_encode(bytes, Base64Alphabet::url_safe), bytes},
      {base64_encode(bytes, Base64Alphabet::standard), bytes},
      {"aGk", std::nullopt},  // "hi" without its "="
      {"aGk=\\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // Setting the same method and path again replaces the former reply, which is how the loop
    // feeds one route with several answers.
    server_.on("GET", gmail_path, Reply{200, gmail_reply(c.data)});
    auto got = gmail();
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << got.error().text;
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error().text, "Failed to decode Gmail attachment data");
    }
  }
  const auto seen = server_.requests_to(gmail_path);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer gtoken");
}

TEST_F(Attachments, GmailFailures) {
  server_.on("GET", gmail_path, Reply{404, R"({"error":{"code":404}})"});
  EXPECT_EQ(gmail().error().text, R"(Gmail attachment HTTP 404 Not Found: {"error":{"code":404}})");
  server_.on("GET", gmail_path, Reply{200, R"({"size":3})"});
  EXPECT_EQ(gmail().error().text, "Gmail attachment response missing data");
  server_.on("GET", gmail_path, Reply{200, R"({"data":5})"});
  // A number in place of the text is a parse failure, kept apart from the absent member above,
  // which parses but leaves nothing to decode.
  EXPECT_TRUE(gmail().error().text.starts_with("Failed to parse Gmail attachment: ")) << gmail().error().text;
  server_.on("GET", gmail_path, Reply{.drop = true});
  EXPECT_TRUE(gmail().error().text.starts_with("Gmail attachment request failed: "));
  // Ids go into the path percent-encoded.
  server_.on("GET", "/gmail/v1/users/me/messages/a%2Fb%20c/attachments/att1", Reply{200, gmail_reply("eA==")});
  // "eA==" is "x". The slash in the id has to become %2F, or it would add a path segment and miss
  // the route set above.
  EXPECT_EQ(*gmail("a/b c"), "x");
  // Only the exact provider name selects Graph.
  EXPECT_EQ(*fetch_mail_attachment_bytes(endpoints_, "Microsoft", "g1", "a/b c", "att1", 5'000'000), "x");
}

TEST_F(Attachments, GmailTokenIsRenewedWithinAMinuteOfItsExpiry) {
  // Thirty seconds are left, so the token still works but is inside the minute before expiry and
  // must be replaced before the download goes out.
  add_google("g1", "stale", "r", in_seconds(30));
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{200, R"({"access_token":"fresh","expires_in":3600})"});
  server_.on("GET", gmail_path, Reply{200, gmail_reply("eA==")});
  ASSERT_TRUE(gmail().ok());
  EXPECT_EQ(server_.requests_to(gmail_path).back().header("Authorization"), "Bearer fresh");

  // An unreadable expiry ends a Gmail download with an error, while the Graph way takes it as
  // expired and refreshes. The count of one below is the refresh from the first half of the test.
  add_google("g1", "stale", "r", "next week");
  EXPECT_TRUE(gmail().error().text.starts_with("Failed to parse expiry: "));
  EXPECT_EQ(server_.requests_to("/functions/v1/google-oauth-token-refresh").size(), 1u);
}

TEST_F(Attachments, GraphSizeDecidesTheWay) {
  const std::string small = "small attachment";
  // The content has line breaks before it and a line break and a space after it; these must be
  // trimmed before decoding. A break inside the text is an error, as the next test shows.
  server_.on("GET", graph_path, Reply{200, R"({"contentBytes":"\r\n)" + base64_encode(small) + R"(\n ","size":16})"});
  server_.on("GET", std::string(graph_path) + "/$value", Reply{200, "raw bytes", "application/octet-stream"});

  // The limit is 3 * 1024 * 1024 = 3,145,728 bytes and belongs to the JSON way; one byte more
  // takes the raw way. An unknown size starts with JSON, since that answer also brings the size.
  EXPECT_EQ(*graph(3'145'728), small);
  EXPECT_EQ(*graph(std::nullopt), small);
  EXPECT_EQ(*graph(3'145'729), "raw bytes");
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, std::string(graph_path) + "?$select=contentBytes,size");
  EXPECT_EQ(seen[2].target, std::string(graph_path) + "/$value");
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer mtoken");
}

TEST_F(Attachments, GraphAnswersWithoutContent) {
  server_.on("GET", std::string(graph_path) + "/$value", Reply{200, "raw"});
  // The size was unknown, so JSON was asked first. Its null content together with 5,000,000 bytes,
  // over the limit, leads to a second request for the raw bytes. With 1,000 bytes there is no such
  // way out and the missing content is the error.
  server_.on("GET", graph_path, Reply{200, R"({"contentBytes":null,"size":5000000})"});
  EXPECT_EQ(*graph(std::nullopt), "raw");
  server_.on("GET", graph_path, Reply{200, R"({"size":1000})"});
  EXPECT_EQ(graph(std::nullopt).error().text, "Microsoft file attachment missing contentBytes");
  // Without the break, "YWJj" would decode to "abc".
  server_.on("GET", graph_path, Reply{200, R"({"contentBytes":"YW\nJj"})"});
  EXPECT_TRUE(graph(std::nullopt).error().text.starts_with("Decode attachment contentBytes: "));
  server_.on("GET", graph_path, Reply{200, R"({"contentBytes":1})"});
  EXPECT_TRUE(graph(std::nullopt).error().text.starts_with("Parse file attachment: "));
}

TEST_F(Attachments, GraphErrorsCarryACutBody) {
  const std::string body(5000, 'e');
  server_.on("GET", graph_path, Reply{404, body});
  testing::internal::CaptureStderr();
  // The caller's text keeps 4,000 of the 5,000 bytes plus the marker, while the diagnostic line
  // below carries the whole body.
  EXPECT_EQ(graph(std::nullopt).error().text, "Microsoft Graph HTTP 404 Not Found: " + std::string(4000, 'e') + "\u2026 (truncated)");
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(line, "[ERROR] Microsoft Graph HTTP 404 Not Found URL=" + server_.base_url() + graph_path +
                      "?$select=contentBytes,size body=" + body + "\n");
  server_.on("GET", std::string(graph_path) + "/$value", Reply{403, "denied"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(graph(4'000'000).error().text, "Permission denied (403). denied");
  (void)testing::internal::GetCapturedStderr();
  // The change is made on a copy, so the fixture's endpoints still lead to the fake server.
  auto ep = endpoints_;
  ep.graph = vl::test::unused_local_url();
  EXPECT_TRUE(fetch_mail_attachment_bytes(ep, "microsoft", "m1", "msg1", "att1", std::nullopt)
                  .error()
                  .text.starts_with("Microsoft Graph request failed: "));
}

TEST_F(Attachments, GraphTokenIsRenewedOnceExpiredOrUnreadable) {
  server_.on("POST", "/common/oauth2/v2.0/token", Reply{200, R"({"access_token":"fresh","expires_in":3600})"});
  server_.on("GET", std::string(graph_path) + "/$value", Reply{200, "raw"});
  // Both expiries must lead to a refresh: one is a second in the past, the other cannot be read as
  // a time.
  for (const std::string& expiry : {in_seconds(-1), std::string("not a time")}) {
    add_microsoft("m1", "stale", "r", expiry);
    ASSERT_TRUE(graph(4'000'000).ok());
    EXPECT_EQ(server_.requests_to(std::string(graph_path) + "/$value").back().header("Authorization"), "Bearer fresh");
  }
  add_microsoft("m1", "stale", "r", in_seconds(-1));
  // A refused refresh stops the call before the download and tells the user to reconnect, but the
  // account row must survive with its reason set.
  server_.on("POST", "/common/oauth2/v2.0/token", Reply{400, "invalid_grant"});
  EXPECT_EQ(graph(4'000'000).error().text, "Microsoft refresh failed: invalid_grant. Please reconnect this account.");
  // Refused: kept, and marked as needing reconnection.
  EXPECT_TRUE(has_microsoft("m1"));
  EXPECT_TRUE(vl::utils::list_microsoft_accounts()->front().reconnect_reason);
}

TEST_F(Attachments, NoRequestRunsPastTheDeadline) {
  using namespace std::chrono_literals;
  // The answers take 2 s, the deadline falls after 300 ms and the check allows 1.5 s. A call that
  // waited for its answer would therefore fail the check, while a slow machine has over a second
  // to spare.
  server_.on("GET", gmail_path, Reply{.status = 200, .body = gmail_reply(base64_encode("late")), .delay = 2s});
  server_.on("GET", graph_path, Reply{.status = 200, .body = R"({"contentBytes":"eA=="})", .delay = 2s});
  for (const char* provider : {"google", "microsoft"}) {
    SCOPED_TRACE(provider);
    const auto started = std::chrono::steady_clock::now();
    // The provider is a char pointer, so one side is made a std::string; otherwise the pointers
    // would be compared and not the text.
    auto bytes = fetch_mail_attachment_bytes(endpoints_, provider, provider == std::string("google") ? "g1" : "m1",
                                             "msg1", "att1", std::nullopt, started + 300ms);
    EXPECT_FALSE(bytes.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  }
  // A deadline already passed sends nothing.
  const std::size_t sent = server_.requests().size();
  EXPECT_EQ(fetch_mail_attachment_bytes(endpoints_, "google", "g1", "msg1", "att1", std::nullopt,
                                        std::chrono::steady_clock::now() - 1ms)
                .error()
                .text,
            vl::commands::attachment_deadline_error);
  EXPECT_EQ(server_.requests().size(), sent);
}

TEST(GraphErrorBody, CutsAtBytesWithoutSplittingACharacter) {
  using vl::commands::truncate_graph_error_body;
  EXPECT_EQ(truncate_graph_error_body(std::string(4000, 'a')), std::string(4000, 'a'));
  // The two-byte character fills bytes 4,000 and 4,001, so a cut at 4,000 would leave half of it.
  // The cut moves back to 3,999.
  std::string mixed = std::string(3999, 'a') + "\u00e9" + "tail";
  EXPECT_EQ(truncate_graph_error_body(mixed), std::string(3999, 'a') + "\u2026 (truncated)");
}

}  // namespace
