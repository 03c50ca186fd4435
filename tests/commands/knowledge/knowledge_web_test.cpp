// Web sources: adding by normalised address, listing, deleting, and the Open Graph refresh
// against a fake page server on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include "commands/knowledge/web_sources.hpp"
#include "commands/knowledge_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/address_cases.hpp"

namespace vl {
namespace {

namespace k = commands::knowledge;
using test::FakeHttpServer;

class WebSources : public test::KnowledgeCommands {
 protected:
  json::Value add(std::string_view url) { return ok("upsert_online_source", project_args("\"url\":" + test::quoted(url))); }
  std::string refresh(const json::Value& source) {
    return invoke("refresh_online_source_metadata",
                  project_args("\"sourceId\":" + test::quoted(source.find("id")->as_string())));
  }
  json::Value only_source() {
    const json::Value list = ok("list_online_sources", project_args());
    EXPECT_EQ(list.as_array().size(), 1u);
    return list.as_array().empty() ? json::Value() : list.as_array()[0];
  }
  // The stored row after two refreshes of one page that is served `first`, then `second`.
  json::Value after_two_refreshes(FakeHttpServer::Reply first, FakeHttpServer::Reply second) {
    server_.on_sequence("GET", "/page", {std::move(first), std::move(second)});
    const json::Value source = add(server_.base_url() + "/page");
    EXPECT_EQ(refresh(source), "ok:null");
    EXPECT_EQ(refresh(source), "ok:null");
    return only_source();
  }
  static std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : "<null>";
  }
  FakeHttpServer server_;
};

TEST_F(WebSources, ANewSourceStartsWithoutMetadata) {
  EXPECT_EQ(invoke("list_online_sources", project_args()), "ok:[]");
  const std::string reply = invoke("upsert_online_source", project_args(R"("url":"https://Example.COM")"));
  ASSERT_EQ(reply.rfind("ok:", 0), 0u) << reply;
  EXPECT_NE(reply.find(R"(","url":"https://Example.COM","normalized_url":"https://example.com/","created_at":")"),
            std::string::npos);
  EXPECT_NE(reply.find(R"("og_title":null,"og_author":null,"og_description":null,"og_image_url":null,)"
                       R"("paywall_status":"unknown","last_fetch_status":"never","last_error":null})"),
            std::string::npos);
  const json::Value source = *json::parse(reply.substr(3));
  EXPECT_EQ(source.find("id")->as_string().size(), 36u);
  EXPECT_EQ(text_of(source, "created_at"), text_of(source, "updated_at"));
  EXPECT_TRUE(text_of(source, "created_at").ends_with("+00:00"));
}

TEST_F(WebSources, TheSamePageAddedAgainKeepsItsRow) {
  const json::Value first = add("https://EXAMPLE.com");
  add("https://other.example/");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const json::Value again = add("https://example.com/#section");
  EXPECT_EQ(text_of(again, "id"), text_of(first, "id"));
  EXPECT_EQ(text_of(again, "created_at"), text_of(first, "created_at"));
  EXPECT_EQ(text_of(again, "url"), "https://example.com/#section");
  const json::Value list = ok("list_online_sources", project_args());
  ASSERT_EQ(list.as_array().size(), 2u);
  EXPECT_EQ(text_of(list.as_array()[0], "id"), text_of(first, "id"));  // moved to the top
  EXPECT_EQ(text_of(list.as_array()[0], "url"), "https://example.com/#section");
}

TEST_F(WebSources, AddressesNormaliseByTheUrlStandard) {
  struct Case {
    std::string_view input, normalized;
  };
  const Case cases[] = {
      {"http://example.com:80/a/../b?q=1#frag", "http://example.com/b?q=1"},
      {"  https://b\xC3\xBC" "cher.example/Path/?Q=A ", "https://xn--bcher-kva.example/Path/?Q=A"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(add(c.input), "normalized_url"), c.normalized) << c.input;
  // A trailing "/" or another query is another page.
  EXPECT_NE(text_of(add("https://example.com/x"), "id"), text_of(add("https://example.com/x/"), "id"));
  EXPECT_NE(text_of(add("https://example.com/x?a"), "id"), text_of(add("https://example.com/x?b"), "id"));
}

TEST_F(WebSources, BadAddressesAreRefusedWithTheParsersReason) {
  struct Case {
    std::string_view input, error;
  };
  const Case cases[] = {
      {"example.com", "Invalid URL: relative URL without a base"},
      {"", "Invalid URL: relative URL without a base"},
      {"http://", "Invalid URL: empty host"},
      {"http://h:99999/", "Invalid URL: invalid port number"},
      {"http://1.2.3.256/", "Invalid URL: invalid IPv4 address"},
      {"http://[1::2::3]/", "Invalid URL: invalid IPv6 address"},
      {"http://a b/", "Invalid URL: invalid domain character"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invoke("upsert_online_source", project_args("\"url\":" + test::quoted(c.input))), "err:" + std::string(c.error))
        << c.input;
  }
  EXPECT_EQ(invoke("list_online_sources", project_args()), "ok:[]");
}

TEST_F(WebSources, DeleteAnswersWhetherARowWent) {
  const json::Value source = add("https://example.com/");
  EXPECT_EQ(invoke("delete_online_source", project_args(R"("sourceId":"nope")")), "ok:false");
  EXPECT_EQ(invoke("delete_online_source", project_args("\"sourceId\":" + test::quoted(text_of(source, "id")))),
            "ok:true");
  EXPECT_EQ(invoke("list_online_sources", project_args()), "ok:[]");
}

TEST_F(WebSources, RefreshStoresOpenGraphData) {
  server_.on("GET", "/page",
             FakeHttpServer::Reply{200,
                                   R"(<html><head><meta property="og:title" content="  Hello  ">)"
                                   R"(<meta content="A page" property="og:description">)"
                                   R"(<meta name='author' content='Ann'><meta property="article:author" content="Bea">)"
                                   R"(<meta property="og:image" content="/img/a.png"></head></html>)",
                                   "text/html; charset=utf-8"});
  const json::Value source = add(server_.base_url() + "/page#x");
  EXPECT_EQ(refresh(source), "ok:null");
  const json::Value stored = only_source();
  EXPECT_EQ(text_of(stored, "og_title"), "Hello");
  EXPECT_EQ(text_of(stored, "og_description"), "A page");
  EXPECT_EQ(text_of(stored, "og_author"), "Bea");
  EXPECT_EQ(text_of(stored, "og_image_url"), server_.base_url() + "/img/a.png");
  EXPECT_EQ(text_of(stored, "last_fetch_status"), "ok");
  EXPECT_EQ(text_of(stored, "last_error"), "<null>");
  EXPECT_EQ(text_of(stored, "paywall_status"), "unknown");
  const auto seen = server_.requests_to("/page");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("User-Agent"), k::refresh_user_agent());
  EXPECT_TRUE(k::refresh_user_agent().starts_with("Varnelith/1.0 (+"));
}

TEST_F(WebSources, ANotFoundPageIsRecordedAndKeepsTheOldMetadata) {
  const json::Value stored =
      after_two_refreshes({200, R"(<meta property="og:title" content="Old">)", "text/html"}, {404, "gone", "text/html"});
  EXPECT_EQ(text_of(stored, "last_fetch_status"), "failed");
  EXPECT_EQ(text_of(stored, "last_error"), "HTTP 404 Not Found");
  EXPECT_EQ(text_of(stored, "og_title"), "Old");
}

TEST_F(WebSources, APageWithoutMetaTagsClearsTheColumns) {
  const json::Value stored =
      after_two_refreshes({200, R"(<meta property="og:title" content="Old">)", "text/html"}, {200, "<p>none</p>", "text/html"});
  EXPECT_EQ(text_of(stored, "last_fetch_status"), "ok");
  EXPECT_EQ(text_of(stored, "og_title"), "<null>");
}

TEST_F(WebSources, ABodyThatCannotBeReadIsAFailedFetchThatKeepsTheMetadata) {
  const json::Value stored =
      after_two_refreshes({200, R"(<meta property="og:title" content="Kept">)", "text/html"}, {.drop = true});
  EXPECT_EQ(text_of(stored, "last_fetch_status"), "failed");
  EXPECT_EQ(text_of(stored, "last_error").rfind("Failed to read response body: ", 0), 0u) << text_of(stored, "last_error");
  EXPECT_EQ(text_of(stored, "og_title"), "Kept");
}

TEST_F(WebSources, ABodyAboveTheCapIsAFailedFetch) {
  server_.on("GET", "/big", FakeHttpServer::Reply{200, std::string(2048, 'x'), "text/html"});
  const json::Value source = add(server_.base_url() + "/big");
  k::RefreshLimits limits;
  limits.max_body_bytes = 1024;
  ASSERT_TRUE(k::refresh_online_source_metadata_body(project_, text_of(source, "id"), limits).ok());
  EXPECT_EQ(text_of(only_source(), "last_error"), "Failed to read response body: response body larger than 1024 bytes");
}

TEST_F(WebSources, RefreshesThatGetNoResponseWriteNothing) {
  server_.on("GET", "/loop", FakeHttpServer::Reply{302, "", "text/html", {{"Location", "/loop"}}});
  server_.on("GET", "/slow", FakeHttpServer::Reply{.status = 200, .body = "late", .delay = std::chrono::milliseconds(400)});
  const json::Value loop = add(server_.base_url() + "/loop");
  EXPECT_EQ(refresh(loop).rfind("err:Failed to fetch URL: ", 0), 0u);
  EXPECT_EQ(server_.requests_to("/loop").size(), 11u);  // the first and ten redirects

  // Not read as an address with a user name: nothing is sent to the host after "@".
  const json::Value mail = add("mailto:someone@" + server_.base_url().substr(7) + "/loop");
  EXPECT_EQ(refresh(mail), "err:Failed to fetch URL: only http and https are fetched");
  const json::Value credentials = add("http://user:pw@" + server_.base_url().substr(7) + "/page");
  EXPECT_EQ(refresh(credentials), "err:Failed to fetch URL: an address with a user name or password is refused");
  EXPECT_EQ(server_.requests_to("/page").size(), 0u);

  const json::Value slow = add(server_.base_url() + "/slow");
  k::RefreshLimits limits;
  limits.total = std::chrono::milliseconds(100);
  auto timed_out = k::refresh_online_source_metadata_body(project_, text_of(slow, "id"), limits);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().text.rfind("Failed to fetch URL: ", 0), 0u);

  const json::Value list = ok("list_online_sources", project_args());
  for (const auto& s : list.as_array()) EXPECT_EQ(text_of(s, "last_fetch_status"), "never");
  EXPECT_EQ(invoke("refresh_online_source_metadata", project_args(R"("sourceId":"nope")")),
            "err:Failed to read online source: Query returned no rows");
}

TEST_F(WebSources, PagesAreDecodedByTheirCharset) {
  server_.on("GET", "/latin", FakeHttpServer::Reply{200, "<meta property=\"og:title\" content=\"Caf\xE9\">",
                                                    "text/html; charset=ISO-8859-1"});
  ASSERT_EQ(refresh(add(server_.base_url() + "/latin")), "ok:null");
  EXPECT_EQ(text_of(only_source(), "og_title"), "Caf\xC3\xA9");
  // Without a charset in the header, the page's own <meta> is honoured, as in a build.
  server_.on("GET", "/meta", FakeHttpServer::Reply{200, "<meta charset=\"windows-1252\"><meta property=\"og:title\" "
                                                   "content=\"\x80 Caf\xE9\">", "text/html"});
  ok("delete_online_source", project_args("\"sourceId\":" + test::quoted(text_of(only_source(), "id"))));
  ASSERT_EQ(refresh(add(server_.base_url() + "/meta")), "ok:null");
  EXPECT_EQ(text_of(only_source(), "og_title"), "\xE2\x82\xAC Caf\xC3\xA9");
}

// A Latin-1 page that declares its encoding only in its XML declaration; a title broken over
// lines is stored as one line.
TEST_F(WebSources, AnXmlDeclarationNamesTheEncodingAndATitleIsOneLine) {
  server_.on("GET", "/xhtml",
             FakeHttpServer::Reply{200,
                                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<html><head>"
                                   "<meta property=\"og:title\" content=\"Caf\xE9\n   cr\xE8me\r\n br\xFB" "l\xE9" "e\">",
                                   "application/xhtml+xml"});
  ASSERT_EQ(refresh(add(server_.base_url() + "/xhtml")), "ok:null");
  EXPECT_EQ(text_of(only_source(), "og_title"), "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e");
}

// A PDF holds no meta tags: none is looked for in its bytes, and the fetch counts as done.
TEST_F(WebSources, ADocumentSourceIsFetchedWithoutMetadata) {
  server_.on("GET", "/paper.pdf",
             FakeHttpServer::Reply{200, "%PDF-1.7\n<meta property=\"og:title\" content=\"junk\">\n%%EOF", "text/html"});
  ASSERT_EQ(refresh(add(server_.base_url() + "/paper.pdf")), "ok:null");
  EXPECT_EQ(text_of(only_source(), "last_fetch_status"), "ok");
  EXPECT_EQ(text_of(only_source(), "og_title"), "<null>");
}

// Every non-public range, in every form, from a public first address and from a non-public one:
// the refresh fails and stores nothing of what an internal page would say.
TEST_F(WebSources, RefreshFollowsNoRedirectIntoANonPublicAddress) {
  FakeHttpServer internal;
  internal.on("GET", "/secret",
              FakeHttpServer::Reply{200, R"(<meta property="og:title" content="internal token">)", "text/html"});
  FakeHttpServer public_host{std::string(test::public_test_host)};
  FakeHttpServer& lan = server_;  // 127.0.0.1 at another port: a non-public first address
  k::RefreshLimits limits;
  limits.address_table = test::table_with_public_test_host();
  const auto cases = test::non_public_redirects(internal.port());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].range + ": " + cases[n].location);
    if (!test::refused_before_connect(cases[n].location, limits.address_table)) {
      ADD_FAILURE() << "the table counts the target as public; not fetched";
      continue;
    }
    const std::string path = "/go/" + std::to_string(n);
    for (FakeHttpServer* first : {&public_host, &lan}) {
      first->on("GET", path, FakeHttpServer::Reply{302, "", "text/html", {{"Location", cases[n].location}}});
      const json::Value source = add(first->base_url() + path);
      auto refreshed = k::refresh_online_source_metadata_body(project_, text_of(source, "id"), limits);
      ASSERT_FALSE(refreshed.ok());
      EXPECT_EQ(refreshed.error().text.rfind("Failed to fetch URL: redirect to ", 0), 0u) << refreshed.error().text;
      EXPECT_NE(refreshed.error().text.find(" refused: connection to the non-public address "), std::string::npos);
    }
  }
  EXPECT_EQ(internal.request_count(), 0u);
  const json::Value refused = ok("list_online_sources", project_args());
  for (const auto& s : refused.as_array()) {
    EXPECT_EQ(text_of(s, "last_fetch_status"), "never");
    EXPECT_EQ(text_of(s, "og_title"), "<null>");
  }

  // Public to public, and a local wiki within its own host and port, refresh as usual.
  public_host.on("GET", "/page", FakeHttpServer::Reply{200, R"(<meta property="og:title" content="Public">)", "text/html"});
  public_host.on("GET", "/hop", FakeHttpServer::Reply{302, "", "text/html", {{"Location", "/page"}}});
  lan.on("GET", "/", FakeHttpServer::Reply{302, "", "text/html", {{"Location", "/home"}}});
  lan.on("GET", "/home", FakeHttpServer::Reply{200, R"(<meta property="og:title" content="Wiki">)", "text/html"});
  for (const auto& [url, title] : {std::pair{public_host.base_url() + "/hop", "Public"},
                                   std::pair{lan.base_url() + "/", "Wiki"}}) {
    const json::Value source = add(url);
    ASSERT_TRUE(k::refresh_online_source_metadata_body(project_, text_of(source, "id"), limits).ok());
    const json::Value list = ok("list_online_sources", project_args());
    for (const auto& s : list.as_array()) {
      if (text_of(s, "id") == text_of(source, "id")) {
        EXPECT_EQ(text_of(s, "og_title"), title);
      }
    }
  }
}

struct MetaCase {
  std::string_view page, key;
  std::optional<std::string_view> value;
};
const MetaCase meta_cases[] = {
    {R"(<meta property="og:title" content="  Hello  ">)", "og:title", "Hello"},
    {R"(<meta name='author' content='Ann'>)", "author", "Ann"},
    {R"(<meta content="First" property="og:title">)", "og:title", "First"},
    // Only the first occurrence of each needle counts.
    {R"(<meta property="og:title" content=""><meta property="og:title" content="Later">)", "og:title", std::nullopt},
    {R"(<meta PROPERTY="og:title" content="x">)", "og:title", std::nullopt},
    {R"(<meta property = "og:title" content="x">)", "og:title", std::nullopt},
    // The name needle after the property needles.
    {R"(<meta property="og:title" content=" "><meta name="og:title" content="Named">)", "og:title", "Named"},
    // An unterminated value runs to the end of the tag; references stay as written.
    {R"(<meta property="og:title" content="A &amp; B>)", "og:title", "A &amp; B"},
};

TEST(OpenGraph, FindsTheContentOfTheFirstMatchingTag) {
  for (const MetaCase& c : meta_cases) {
    SCOPED_TRACE(c.page);
    const auto found = k::parse_open_graph_meta(c.page, c.key);
    EXPECT_EQ(found, c.value ? std::optional<std::string>(std::string(*c.value)) : std::nullopt);
  }
}

TEST(OpenGraph, ImagesAreMadeAbsoluteAgainstThePage) {
  EXPECT_EQ(k::resolve_og_image_url("https://ex.com/a/b", "/img.png"), "https://ex.com/img.png");
  EXPECT_EQ(k::resolve_og_image_url("https://ex.com/a/b", "//cdn.ex/i.png"), "https://cdn.ex/i.png");
  EXPECT_EQ(k::resolve_og_image_url("https://ex.com/a/b", "c.png"), "https://ex.com/a/c.png");
  EXPECT_EQ(k::resolve_og_image_url("https://ex.com/a/b", "http://other/x"), "http://other/x");
  EXPECT_EQ(k::resolve_og_image_url("not a url", "/img.png"), "/img.png");
  EXPECT_EQ(k::resolve_og_image_url("https://ex.com/", "http://[bad"), "http://[bad");
}

}  // namespace
}  // namespace vl
