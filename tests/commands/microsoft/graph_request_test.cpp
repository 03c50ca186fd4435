// The Graph request frame against the fake peer: the request it sends, each error class with its
// exact text and diagnostic line, the error-body cut, charsets, and the page-link check.
#include "commands/microsoft/graph_request.hpp"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"

namespace {

using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using namespace vl::commands;

// These tests need no account store: the request functions take the token and a full URL as
// arguments, so a bare fake server is enough.
class GraphFrame : public testing::Test {
 protected:
  std::string url(const std::string& path) const { return server_.base_url() + path; }
  FakeHttpServer server_;
};

TEST_F(GraphFrame, SendsTheBearerThenTheExtraHeaders) {
  // The route is set by path alone and the request below adds a query, so the query does not
  // decide which reply is sent. The recorded target still holds it and is compared in full.
  server_.on("GET", "/v1.0/me", Reply{200, R"({"id":"1"})"});
  auto body = graph_send_get("tok", url("/v1.0/me?$select=id"), {{"Prefer", "a"}, {"X-Two", "b"}}, graph_limits());
  ASSERT_TRUE(body.ok()) << body.error().text;
  EXPECT_EQ(*body, R"({"id":"1"})");
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1.0/me?$select=id");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Prefer"), "a");
  EXPECT_EQ(seen[0].header("X-Two"), "b");
  EXPECT_TRUE(seen[0].body.empty());
  // Empty successes.
  server_.on("GET", "/empty", Reply{200, ""});
  // An empty body is a success with empty text, for 200 as for 204. A caller that needs JSON has
  // to meet the empty text in its own parser.
  EXPECT_EQ(*graph_get("tok", url("/empty"), graph_limits()), "");
  server_.on("GET", "/none", Reply{204, ""});
  EXPECT_EQ(*graph_get("tok", url("/none"), graph_limits()), "");
  EXPECT_EQ(*graph_get_bytes("tok", url("/none"), graph_limits()), "");
}

TEST_F(GraphFrame, ErrorAnswersCarryTheStatusAndTheBody) {
  const std::string error_body = R"({"error":{"code":"ErrorItemNotFound","message":"The specified object was not found."}})";
  struct Case {
    int status;
    std::string status_text;
  };
  // 599 has no standard reason phrase, so it shows the placeholder that stands in the text for
  // such a status.
  const Case cases[] = {{404, "404 Not Found"},          {403, "403 Forbidden"},
                        {401, "401 Unauthorized"},       {429, "429 Too Many Requests"},
                        {503, "503 Service Unavailable"}, {599, "599 <unknown status code>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_.on("GET", "/v1.0/me/drive/items/x", Reply{c.status, error_body});
    const std::string target = url("/v1.0/me/drive/items/x?$select=id");
    // The line is compared as a whole, from the level to the final line feed, and holds the full
    // URL with its query. It is the same for both operations, even for a 403, where their error
    // texts differ.
    const std::string line = "[ERROR] Microsoft Graph HTTP " + c.status_text + " URL=" + target + " body=" + error_body + "\n";
    const std::string text_error = "Microsoft Graph HTTP " + c.status_text + ": " + error_body;
    // Only the bytes operation tells a 403 apart.
    const std::string bytes_error = c.status == 403 ? "Permission denied (403). " + error_body : text_error;
    for (const bool bytes : {false, true}) {
      // The server's counter runs on through the loops, so the number before the call is needed to
      // count this call's requests alone. It also covers 429 and 503, the statuses a client might
      // be expected to retry.
      const std::size_t before = server_.request_count();
      // The capture begins right before the call and ends right after it, so the text holds this
      // request's line and no output from another case.
      testing::internal::CaptureStderr();
      auto got = bytes ? graph_get_bytes("tok", target, graph_limits()) : graph_get("tok", target, graph_limits());
      EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text, bytes ? bytes_error : text_error);
      EXPECT_EQ(server_.request_count() - before, 1u);  // never retried
    }
  }
}

TEST_F(GraphFrame, LongErrorBodiesAreCutOnACharacterBoundary) {
  const std::string ellipsis = "\u2026 (truncated)";
  struct Case {
    std::string body;
    // The whole expected text, including the marker where the body is cut. The marker comes on top
    // of the 4,000 bytes, so a cut text is longer than the limit.
    std::string kept;
  };
  const std::string a3999(3999, 'a');
  // The limit counts bytes, not characters. After 3,998 letters the three-byte sign fills bytes
  // 3,999 to 4,001 and is dropped whole; after 3,997 letters it ends on byte 4,000 and stays. A
  // body of exactly 4,000 bytes gets no marker.
  const Case cases[] = {
      {std::string(4000, 'a'), std::string(4000, 'a')},
      {std::string(4001, 'a'), std::string(4000, 'a') + ellipsis},
      {std::string(5000, 'a'), std::string(4000, 'a') + ellipsis},
      // 4,001 bytes whose byte 4,000 is the second of "é": the cut moves back before it.
      {a3999 + "\u00e9", a3999 + ellipsis},
      // A three-byte character over the limit, and one that ends exactly on it.
      {std::string(3998, 'a') + "\u20ac" + "z", std::string(3998, 'a') + ellipsis},
      {std::string(3997, 'a') + "\u20ac" + "z", std::string(3997, 'a') + "\u20ac" + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.size());
    EXPECT_EQ(truncate_graph_error_body(c.body), c.kept);
    // Each body goes through the cut function by itself and then through a real 500 answer, which
    // shows that the request code uses the same cut for its error text.
    server_.on("GET", "/big", Reply{500, c.body, "text/plain; charset=utf-8"});
    testing::internal::CaptureStderr();
    auto got = graph_get("tok", url("/big"), graph_limits());
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.error().text, "Microsoft Graph HTTP 500 Internal Server Error: " + c.kept);
    EXPECT_NE(line.find(" body=" + c.body + "\n"), std::string::npos);  // the whole body in the line
  }
}

TEST_F(GraphFrame, FailuresWithoutAWholeAnswer) {
  // Nothing listens there: no response, no line.
  auto closed = std::make_unique<FakeHttpServer>();
  // The address has to be read while the server exists. Destroying the server then leaves a local
  // port where a connection is refused.
  const std::string gone = closed->base_url() + "/v1.0/me";
  closed.reset();
  testing::internal::CaptureStderr();
  auto refused = graph_get("tok", gone, graph_limits());
  // The diagnostic line belongs to answers with an error status; a connection that yields no
  // status writes nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(refused.error().text.starts_with("Microsoft Graph request failed: ")) << refused.error().text;
  // An address the program may not send a token to.
  EXPECT_EQ(graph_get("tok", "http://example.invalid/v1.0/me", graph_limits()).error().text,
            "Microsoft Graph request failed: Refusing the address http://example.invalid/v1.0/me: only https, or "
            "http to 127.0.0.1 or localhost");

  // The head arrives and the connection drops before the body.
  server_.on("GET", "/drop", Reply{.drop = true});
  // A head has been received here, so the failure is named as one of reading the body and not as a
  // failed request.
  auto dropped = graph_get("tok", url("/drop"), graph_limits());
  EXPECT_TRUE(dropped.error().text.starts_with("Microsoft Graph read body: ")) << dropped.error().text;
  EXPECT_TRUE(graph_get_bytes("tok", url("/drop"), graph_limits()).error().text.starts_with("Microsoft Graph read body: "));
  // The same for an error answer: the bytes operation reports "(no body)".
  server_.on("GET", "/drop-403", Reply{.status = 403, .drop = true});
  // For the text operation the failed read wins and the 403 is not reported. The bytes operation
  // keeps the status and puts a fixed text where the body would be.
  EXPECT_TRUE(graph_get("tok", url("/drop-403"), graph_limits()).error().text.starts_with("Microsoft Graph read body: "));
  testing::internal::CaptureStderr();
  EXPECT_EQ(graph_get_bytes("tok", url("/drop-403"), graph_limits()).error().text, "Permission denied (403). (no body)");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(" body=(no body)\n"), std::string::npos);

  // A body over the cap is that call's read error.
  server_.on("GET", "/huge", Reply{200, std::string(2048, 'x')});
  // The cap is inclusive: 2,048 bytes fail under a cap of 2,047 and pass under 2,048. An oversized
  // body is an error and is not cut to fit.
  EXPECT_EQ(graph_get("tok", url("/huge"), graph_limits(2047)).error().text,
            "Microsoft Graph read body: response body larger than 2047 bytes");
  EXPECT_EQ(graph_get("tok", url("/huge"), graph_limits(2048)).value().size(), 2048u);
}

TEST_F(GraphFrame, BodiesAreReadInTheirCharset) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  // In the first case the single byte E9 becomes a two-byte UTF-8 character, and in the second the
  // byte 80 becomes the euro sign, with the charset name in quotes. A missing or unknown charset
  // is read as UTF-8, where a broken byte turns into U+FFFD. Some literals are split because a
  // following "b" would otherwise be taken as part of the hex escape.
  const Case cases[] = {
      {"application/json; charset=iso-8859-1", "\"caf\xe9\"", "\"caf\u00e9\""},
      {"text/plain; charset=\"windows-1252\"", "\x80", "\u20ac"},
      {"application/json; charset=utf-8", "\"caf\xc3\xa9\"", "\"caf\u00e9\""},
      {"application/json", "\"a\xff" "b\"", "\"a\ufffd" "b\""},
      {"application/json; charset=no-such-charset", "\"a\xff\"", "\"a\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    server_.on("GET", "/text", Reply{200, c.body, c.content_type});
    EXPECT_EQ(*graph_get("tok", url("/text"), graph_limits()), c.text);
    // Raw bytes stay as sent.
    EXPECT_EQ(*graph_get_bytes("tok", url("/text"), graph_limits()), c.body);
  }
}

TEST_F(GraphFrame, TwoRequestsTogether) {
  using namespace std::chrono_literals;
  // Two waits of 500 ms in a row need at least 1,000 ms, so a time under 950 ms is possible only
  // when they overlap.
  server_.on("GET", "/a", Reply{.status = 200, .body = "A", .delay = 500ms});
  server_.on("GET", "/b", Reply{.status = 200, .body = "B", .delay = 500ms});
  const auto start = std::chrono::steady_clock::now();
  auto both = graph_get_both("tok", url("/a"), url("/b"), graph_limits());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(both.ok()) << both.error().text;
  // The pair follows the order of the URLs in the call, not the order in which the answers come.
  EXPECT_EQ(both->first, "A");
  EXPECT_EQ(both->second, "B");
  // Both in flight at once: one after the other would take 1 s at least; the slack is for a loaded machine.
  EXPECT_LT(took, 950ms);
  for (const auto& seen : server_.requests()) EXPECT_EQ(seen.header("Authorization"), "Bearer tok");

  // The second fails while the first still runs: the pair fails at once with the second's error.
  server_.on("GET", "/slow", Reply{.status = 200, .body = "late", .delay = 2000ms});
  server_.on("GET", "/bad", Reply{404, "nope"});
  // The 404 writes its diagnostic line here too; capturing it keeps it out of the test output.
  testing::internal::CaptureStderr();
  const auto start2 = std::chrono::steady_clock::now();
  auto failed = graph_get_both("tok", url("/slow"), url("/bad"), graph_limits());
  const auto took2 = std::chrono::steady_clock::now() - start2;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.error().text, "Microsoft Graph HTTP 404 Not Found: nope");
  EXPECT_LT(took2, 1500ms);
  // An address refused before anything is sent.
  EXPECT_TRUE(graph_get_both("tok", url("/a"), "http://example.invalid/x", graph_limits())
                  .error().text.starts_with("Microsoft Graph request failed: Refusing the address"));
}

TEST(GraphPageLink, OnlyTheGraphOriginIsFollowed) {
  const std::string base = "https://graph.microsoft.com";
  struct Case {
    std::string link;
    bool allowed;
  };
  // Scheme and host match without regard to case, and a bare origin is enough. The port must match
  // as written, so even :443 is refused for a base that names none. User info is refused on either
  // side of the "@", and a host that merely begins with the right name does not match. Spaces,
  // control characters, backslashes and non-ASCII bytes are refused wherever they stand, since URL
  // parsers may disagree on them. Relative links have no origin to compare.
  const Case cases[] = {
      {"https://graph.microsoft.com/v1.0/me/messages?$skip=50", true},
      {"https://GRAPH.Microsoft.com/v1.0/me/messages?$skiptoken=a%20b", true},
      {"HTTPS://graph.microsoft.com/v1.0/me", true},
      {"https://graph.microsoft.com", true},
      {"http://graph.microsoft.com/v1.0/me", false},
      {"https://graph.microsoft.com:443/v1.0/me", false},
      {"https://graph.microsoft.com:8443/v1.0/me", false},
      {"https://graph.microsoft.com.example/v1.0/me", false},
      {"https://evil.example/graph.microsoft.com/v1.0", false},
      {"https://user@graph.microsoft.com/v1.0/me", false},
      {"https://graph.microsoft.com@evil.example/v1.0/me", false},
      {"https://evil.example\\@graph.microsoft.com/v1.0/me", false},
      {"https://graph.microsoft.com/v1.0/me?a=b c", false},
      {"https://graph.microsoft.com/v1.0/me\t", false},
      {"https://graph.microsoft.com/v1.0/me\r\nHost: evil", false},
      {"https://graph.microsoft.com/v1.0/me\x7f", false},
      {"https://graph.microsoft.com\\v1.0", false},
      {"https://gr\xc3\xa4ph.microsoft.com/v1.0", false},
      {"//graph.microsoft.com/v1.0/me", false},
      {"/v1.0/me/messages", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto checked = check_graph_page_link(c.link, base);
    EXPECT_EQ(checked.ok(), c.allowed);
    if (!c.allowed) {
      // The refusal names both the link and the base, so a wrongly configured base can be told
      // from a wrong link.
      EXPECT_EQ(checked.error().text,
                "Refusing the Microsoft Graph page link " + c.link + ": not an address of " + base);
    }
  }
  // A configured base with a port needs that port.
  EXPECT_TRUE(check_graph_page_link("http://127.0.0.1:8080/v1.0/me", "http://127.0.0.1:8080").ok());
  // Another port and a missing port both fail. Plain http is accepted above because the base
  // itself uses it, so the scheme is compared with the base and is not fixed to https.
  EXPECT_FALSE(check_graph_page_link("http://127.0.0.1:8081/v1.0/me", "http://127.0.0.1:8080").ok());
  EXPECT_FALSE(check_graph_page_link("http://127.0.0.1/v1.0/me", "http://127.0.0.1:8080").ok());
}

}  // namespace
