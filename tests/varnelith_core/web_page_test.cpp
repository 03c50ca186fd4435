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

TEST(WebPageFetch, DecodesByTheHeaderElseByTheMetaElseAsUtf8) {
  FakeHttpServer server;
  struct Case {
    std::string path;
    std::string body;
    std::string content_type;
    std::string html;
  };
  const Case cases[] = {
      {"/header", "<title>Caf\xE9</title>body", "text/html; charset=windows-1252", "<title>Caf\xC3\xA9</title>body"},
      {"/meta", "<head><META Charset='ISO-8859-1'><title>Caf\xE9</title>", "text/html",
       "<head><META Charset='ISO-8859-1'><title>Caf\xC3\xA9</title>"},
      {"/equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\x80",
       "text/html", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\xE2\x82\xAC"},
      // The header wins over the page's own word.
      {"/both", "<meta charset=\"windows-1252\">Caf\xC3\xA9", "text/html; charset=utf-8",
       "<meta charset=\"windows-1252\">Caf\xC3\xA9"},
      // A declaration past the first kilobyte is not looked for.
      {"/late", std::string(1100, ' ') + "<meta charset=\"windows-1252\">\xE9", "text/html",
       std::string(1100, ' ') + "<meta charset=\"windows-1252\">\xEF\xBF\xBD"},
      {"/utf16", "<meta charset=\"utf-16\">Caf\xC3\xA9", "text/html", "<meta charset=\"utf-16\">Caf\xC3\xA9"},
      {"/unknown", "<meta charset=\"no-such-set\">\xE9", "text/html", "<meta charset=\"no-such-set\">\xEF\xBF\xBD"},
      {"/plain", "Caf\xE9", "text/html", "Caf\xEF\xBF\xBD"},
      {"/empty", "", "text/html", ""},
  };
  for (const Case& c : cases) server.on("GET", c.path, FakeHttpServer::Reply{200, c.body, c.content_type});
  core::HttpWebPageFetcher fetcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto page = fetcher.fetch_web_page(server.base_url() + c.path);
    ASSERT_TRUE(page.ok()) << page.error().text;
    EXPECT_EQ(page->html, c.html);
  }
  auto titled = fetcher.fetch_web_page(server.base_url() + "/header");
  EXPECT_EQ(titled->title, "Caf\xC3\xA9");
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/empty")->title, std::nullopt);
  // The program adds no header, cookie or credential of its own.
  for (const auto& request : server.requests()) {
    EXPECT_FALSE(request.has_header("Authorization"));
    EXPECT_FALSE(request.has_header("Cookie"));
  }
}

FakeHttpServer::Reply redirect_to(std::string location, int status = 302) {
  return FakeHttpServer::Reply{status, "", "text/html", {{"Location", std::move(location)}}};
}

TEST(WebPageFetch, FollowsRedirectsUpToTen) {
  FakeHttpServer server;
  // /r/k is k redirects away from the page at /r/0.
  server.on("GET", "/r/0", FakeHttpServer::Reply{200, "<title>end</title>", "text/html"});
  for (int k = 1; k <= 11; ++k) {
    // Relative, absolute and each kind of redirect status along the way.
    const int statuses[] = {301, 302, 303, 307, 308};
    const std::string target = "/r/" + std::to_string(k - 1);
    server.on("GET", "/r/" + std::to_string(k), redirect_to(k % 2 ? target : server.base_url() + target, statuses[k % 5]));
  }
  server.on("GET", "/no-location", FakeHttpServer::Reply{302, "", "text/html"});
  core::HttpWebPageFetcher fetcher;
  auto page = fetcher.fetch_web_page(server.base_url() + "/r/10");
  ASSERT_TRUE(page.ok()) << page.error().text;
  EXPECT_EQ(page->title, "end");
  EXPECT_EQ(server.requests_to("/r/0").size(), 1u);
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/r/11").error().text,
            "Failed to fetch " + server.base_url() + "/r/11: more than 10 redirects");
  EXPECT_EQ(server.requests_to("/r/0").size(), 1u);
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/no-location").error().text,
            "Failed to fetch " + server.base_url() + "/no-location: HTTP 302 Found");
}

TEST(WebPageFetch, RefusesRedirectsOutOfTheWebAndIntoLocalAddresses) {
  FakeHttpServer server;
  const std::string port = server.base_url().substr(server.base_url().rfind(':'));
  struct Case {
    std::string location;
    std::string error;  // after "Failed to fetch {url}: "
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/x", "redirect to ftp://127.0.0.1/x refused: only http and https are fetched"},
      {"file:///etc/passwd", "redirect to file:///etc/passwd refused: only http and https are fetched"},
      {"http://user:secret@127.0.0.1" + port + "/r",
       "an address with a user name or password is refused"},
      {"http://10.1.2.3/x",
       "redirect from a public host to http://10.1.2.3/x refused: connection to the non-public address 10.1.2.3 refused"},
      {"http://192.168.0.1/", "redirect from a public host to http://192.168.0.1/ refused: connection to the "
                              "non-public address 192.168.0.1 refused"},
      {"http://169.254.169.254/latest", "redirect from a public host to http://169.254.169.254/latest refused: "
                                        "connection to the non-public address 169.254.169.254 refused"},
      {"http://127.0.0.2" + port + "/", "redirect from a public host to http://127.0.0.2" + port +
                                            "/ refused: connection to the non-public address 127.0.0.2 refused"},
      {"http://[::1]" + port + "/", "redirect from a public host to http://[::1]" + port +
                                        "/ refused: connection to the non-public address ::1 refused"},
  };
  // The server plays a public host: only its own address counts as public.
  core::WebPageLimits limits;
  limits.is_public = [](std::string_view address) { return address == "127.0.0.1"; };
  core::HttpWebPageFetcher fetcher(limits);
  server.on("GET", "/page", FakeHttpServer::Reply{200, "<title>ok</title>", "text/html"});
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const std::string path = "/go/" + std::to_string(k);
    server.on("GET", path, redirect_to(cases[k].location));
    SCOPED_TRACE(cases[k].location);
    EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + path).error().text,
              "Failed to fetch " + server.base_url() + path + ": " + cases[k].error);
  }
  EXPECT_TRUE(server.requests_to("/r").empty());
  // From a public host to a public one is a plain redirect.
  server.on("GET", "/public", redirect_to("/page"));
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/public")->title, "ok");
  // A page on a local address may redirect within local addresses: the user chose that host.
  core::HttpWebPageFetcher local;
  server.on("GET", "/local", redirect_to("http://localhost" + port + "/page"));
  auto page = local.fetch_web_page(server.base_url() + "/local");
  ASSERT_TRUE(page.ok()) << page.error().text;
  EXPECT_EQ(page->title, "ok");
}

TEST(WebPageFetch, NamesWhatWentWrong) {
  FakeHttpServer server;
  server.on("GET", "/gone", FakeHttpServer::Reply{404, "no", "text/html"});
  server.on("GET", "/cut", FakeHttpServer::Reply{.drop = true});
  server.on("GET", "/full", FakeHttpServer::Reply{200, std::string(32, 'x'), "text/html"});
  server.on("GET", "/big", FakeHttpServer::Reply{200, std::string(33, 'x'), "text/html"});
  server.on("GET", "/moved-big", redirect_to("/big"));
  core::WebPageLimits limits;
  limits.max_body_bytes = 32;
  core::HttpWebPageFetcher fetcher(limits);
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/gone").error().text,
            "Failed to fetch " + server.base_url() + "/gone: HTTP 404 Not Found");
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/cut").error().text.rfind("failed to read response body: ", 0), 0u);
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/full")->html, std::string(32, 'x'));
  // A body over the cap is a failed fetch, after a redirect as well.
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/big").error().text,
            "Failed to fetch " + server.base_url() + "/big: response body larger than 32 bytes");
  EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + "/moved-big").error().text,
            "Failed to fetch " + server.base_url() + "/moved-big: response body larger than 32 bytes");
  for (std::string_view url : {"ftp://127.0.0.1/x", "file:///etc/hostname", "not a url"}) {
    EXPECT_EQ(fetcher.fetch_web_page(url).error().text.rfind("Failed to fetch " + std::string(url) + ": ", 0), 0u) << url;
  }
  const std::string with_credentials = "http://user:secret@" + server.base_url().substr(7) + "/full";
  EXPECT_EQ(fetcher.fetch_web_page(with_credentials).error().text,
            "Failed to fetch " + server.base_url() + "/full: an address with a user name or password is refused");
  EXPECT_TRUE(server.requests_to("/full").size() == 1u);
  // The default cap is 32 MiB.
  EXPECT_EQ(core::WebPageLimits{}.max_body_bytes, std::uint64_t{32} << 20);
}

TEST(WebPageFetch, ASlowBodyEndsAtTheDeadlineOrTheStallGuard) {
  using namespace std::chrono_literals;
  FakeHttpServer server;
  // A byte every 100 ms passes the stall guard but not a deadline of 400 ms.
  server.on("GET", "/trickle", FakeHttpServer::Reply{.status = 200, .body = std::string(40, 'x'),
                                                     .content_type = "text/html", .byte_pause = 100ms});
  // One byte, then silence.
  server.on("GET", "/stall", FakeHttpServer::Reply{.status = 200, .body = "xy", .content_type = "text/html",
                                                   .byte_pause = 10s});
  server.on("GET", "/late-head", FakeHttpServer::Reply{.status = 200, .body = "x", .content_type = "text/html",
                                                       .delay = 1500ms});
  server.on("GET", "/hop", redirect_to("/trickle"));
  core::WebPageLimits limits;
  limits.total_timeout = 400ms;
  limits.stall_time = 1s;
  core::HttpWebPageFetcher fetcher(limits);
  struct Case {
    std::string path;
    std::string prefix;
  };
  const Case cases[] = {
      {"/trickle", "failed to read response body: "},
      {"/hop", "failed to read response body: "},  // the deadline holds for the whole chain
      {"/late-head", "Failed to fetch " + server.base_url() + "/late-head: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto started = std::chrono::steady_clock::now();
    auto page = fetcher.fetch_web_page(server.base_url() + c.path);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().text.rfind(c.prefix, 0), 0u) << page.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1300ms);
  }
  core::WebPageLimits no_deadline = limits;
  no_deadline.total_timeout = 60s;
  core::HttpWebPageFetcher stalling(no_deadline);
  const auto started = std::chrono::steady_clock::now();
  auto stalled = stalling.fetch_web_page(server.base_url() + "/stall");
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().text.rfind("failed to read response body: ", 0), 0u) << stalled.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

}  // namespace
}  // namespace vl
