// The web page fetch: the page text and title from a fake page server on 127.0.0.1.
#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "varnelith_core/fetch/web_page.hpp"

namespace vl {
namespace {

using test::FakeHttpServer;

TEST(WebPageTitle, IsFoundByThePlainSearch) {
  struct Case {
    std::string_view html;
    std::optional<std::string_view> title;
  };
  const Case cases[] = {
      {"<HTML><TITLE>  Two Words </Title>", "Two Words"},
      {"<title></title>", std::nullopt},
      {"<title>   </title>", ""},
      {"<title lang=\"en\">x</title>", std::nullopt},
      {"<svg></title></svg><title>late</title>", std::nullopt},
      {"<title>A &amp; B</title>", "A &amp; B"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const auto title = core::find_page_title(c.html);
    EXPECT_EQ(title, c.title ? std::optional<std::string>(std::string(*c.title)) : std::nullopt);
  }
}

TEST(WebPageFetch, GivesTheDecodedPageAndItsTitle) {
  FakeHttpServer server;
  server.on("GET", "/p", FakeHttpServer::Reply{200, "<title>Caf\xE9</title>body", "text/html; charset=windows-1252"});
  server.on("GET", "/empty", FakeHttpServer::Reply{200, "", "text/html"});
  core::HttpWebPageFetcher fetcher;
  auto page = fetcher.fetch_web_page(server.base_url() + "/p");
  ASSERT_TRUE(page.ok()) << page.error().text;
  EXPECT_EQ(page->html, "<title>Caf\xC3\xA9</title>body");
  EXPECT_EQ(page->title, "Caf\xC3\xA9");
  auto empty = fetcher.fetch_web_page(server.base_url() + "/empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->html, "");
  EXPECT_EQ(empty->title, std::nullopt);
  // The program adds no header of its own.
  EXPECT_FALSE(server.requests_to("/p")[0].has_header("Authorization"));
}

TEST(WebPageFetch, NamesWhatWentWrong) {
  FakeHttpServer server;
  server.on("GET", "/gone", FakeHttpServer::Reply{404, "no", "text/html"});
  server.on("GET", "/cut", FakeHttpServer::Reply{.drop = true});
  server.on("GET", "/big", FakeHttpServer::Reply{200, std::string(64, 'x'), "text/html"});
  core::WebPageLimits limits;
  limits.max_body_bytes = 32;
  core::HttpWebPageFetcher fetcher(limits);
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/gone").error().text,
            "Failed to fetch " + server.base_url() + "/gone: HTTP 404 Not Found");
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/cut").error().text.rfind("failed to read response body: ", 0), 0u);
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/big").error().text,
            "failed to read response body: response body larger than 32 bytes");
  for (std::string_view url : {"ftp://127.0.0.1/x", "file:///etc/hostname", "not a url"}) {
    EXPECT_EQ(fetcher.fetch_web_page(url).error().text.rfind("Failed to fetch " + std::string(url) + ": ", 0), 0u) << url;
  }
}

}  // namespace
}  // namespace vl
