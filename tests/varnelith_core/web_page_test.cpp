// The web page fetch: the page text and title from a fake page server on 127.0.0.1.
#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "support/address_cases.hpp"
#include "support/docx_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_files.hpp"
#include "support/zip_fixture.hpp"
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
      // A title is one line: breaks and runs of blanks inside it are one space.
      {"<title>\n  First line\r\n\tsecond  line\n</title>", "First line second line"},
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
      // An XML declaration names the encoding of a page that the header leaves open.
      {"/xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<html><p>Caf\xE9</p></html>", "application/xhtml+xml",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<html><p>Caf\xC3\xA9</p></html>"},
      {"/xml-single", "<?xml version='1.0' encoding = 'windows-1252' ?><p>\x80</p>", "text/html",
       "<?xml version='1.0' encoding = 'windows-1252' ?><p>\xE2\x82\xAC</p>"},
      {"/xml-and-header", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p>Caf\xC3\xA9</p>", "text/html; charset=utf-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p>Caf\xC3\xA9</p>"},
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

// Bytes of a ZIP package with these entries, as a server would send them.
std::string zip_bytes(const std::vector<test::ZipPart>& parts) {
  const test::TempDir dir;
  test::write_zip(dir.path() / "package.zip", parts);
  return test::read_file(dir.path() / "package.zip");
}

TEST(WebContentKind, GoesByTheBytesThatProveAKindThenByTheLabel) {
  using Kind = core::WebContentKind;
  const std::string pdf = test::build_pdf({{test::text_lines({"x"})}});
  const std::string docx = zip_bytes(test::docx::docx_parts(test::docx::document(test::docx::para("x"))));
  const std::string epub = zip_bytes({{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", "<container/>"}});
  const std::string other_zip = zip_bytes({{"readme.txt", "x"}});
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    std::string_view name, content_type;
    std::string body;
    Kind kind;
  };
  const Case cases[] = {
      {"pdf", "application/pdf", pdf, Kind::pdf},
      {"pdf labelled as a page", "text/html; charset=utf-8", pdf, Kind::pdf},
      {"pdf without a label", "", pdf, Kind::pdf},
      {"pdf label on an error page", "application/pdf", "<html>not here</html>", Kind::pdf},
      {"docx as an octet stream", "application/octet-stream", docx, Kind::docx},
      {"docx labelled", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", docx, Kind::docx},
      {"epub labelled as a zip", "application/zip", epub, Kind::epub},
      {"another zip", "application/zip", other_zip, Kind::unsupported},
      {"page", "Text/HTML; charset=utf-8", "<p>x</p>", Kind::html},
      {"xhtml", "application/xhtml+xml", "<p>x</p>", Kind::html},
      {"unlabelled page", "", "\xEF\xBB\xBF  <!doctype html><p>x</p>", Kind::html},
      {"plain text", "text/plain", "<just text>", Kind::text},
      {"markdown", "text/markdown", "# x", Kind::text},
      {"json", "application/json", "{}", Kind::text},
      {"unlabelled text", "", "just words", Kind::text},
      {"image", "image/png", png, Kind::unsupported},
      {"image labelled as a page", "text/html", png, Kind::unsupported},
      {"image without a label", "application/octet-stream", png, Kind::unsupported},
      {"utf-16 page keeps its label", "text/html; charset=utf-16le", std::string("<\0p\0>\0", 6), Kind::html},
      {"audio", "audio/mpeg", "ID3", Kind::unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::web_content_kind(c.content_type, c.body), c.kind);
  }
}

// A PDF that the server calls a PDF, or a page, reaches the converter as the bytes it is.
TEST(WebPageFetch, KeepsTheBytesOfADocument) {
  FakeHttpServer server;
  const std::string pdf = test::build_pdf({{test::text_lines({"Datum plane"})}});
  server.on("GET", "/paper.pdf", FakeHttpServer::Reply{200, pdf, "application/pdf"});
  server.on("GET", "/mislabelled", FakeHttpServer::Reply{200, pdf, "text/html"});
  server.on("GET", "/photo", FakeHttpServer::Reply{200, std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"});
  core::HttpWebPageFetcher fetcher;
  for (const std::string path : {"/paper.pdf", "/mislabelled"}) {
    SCOPED_TRACE(path);
    auto page = fetcher.fetch_web_page(server.base_url() + path);
    ASSERT_TRUE(page.ok()) << page.error().text;
    EXPECT_EQ(page->kind, core::WebContentKind::pdf);
    EXPECT_EQ(page->bytes, pdf);
    EXPECT_EQ(page->html, "");
    EXPECT_EQ(page->title, std::nullopt);
  }
  auto photo = fetcher.fetch_web_page(server.base_url() + "/photo");
  ASSERT_TRUE(photo.ok());
  EXPECT_EQ(photo->kind, core::WebContentKind::unsupported);
  EXPECT_EQ(photo->media_type, "image/png");
  EXPECT_EQ(photo->bytes, "");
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

TEST(WebPageFetch, RefusesRedirectsOutOfTheWeb) {
  FakeHttpServer server;
  const std::string port = server.base_url().substr(server.base_url().rfind(':'));
  struct Case {
    std::string location;
    std::string error;  // after "Failed to fetch {url}: "
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/x", "redirect to ftp://127.0.0.1/x refused: only http and https are fetched"},
      {"file:///etc/passwd", "redirect to file:///etc/passwd refused: only http and https are fetched"},
      {"mailto:someone@127.0.0.1" + port, "redirect to mailto:someone@127.0.0.1" + port +
                                               " refused: only http and https are fetched"},
      {"http://user:secret@127.0.0.1" + port + "/r", "redirect to http://127.0.0.1" + port +
                                                         "/r refused: an address with a user name or password is refused"},
  };
  core::HttpWebPageFetcher fetcher;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const std::string path = "/go/" + std::to_string(k);
    server.on("GET", path, redirect_to(cases[k].location));
    SCOPED_TRACE(cases[k].location);
    EXPECT_EQ(fetcher.fetch_web_page(server.base_url() + path).error().text,
              "Failed to fetch " + server.base_url() + path + ": " + cases[k].error);
  }
  EXPECT_TRUE(server.requests_to("/r").empty());
}

// Every non-public range, in every form, from a public first address and from a non-public one.
TEST(WebPageFetch, NoRedirectReachesANonPublicAddress) {
  FakeHttpServer internal;  // on 127.0.0.1: what no redirect may reach
  internal.on("GET", "/secret", FakeHttpServer::Reply{200, "<title>internal token</title>", "text/html"});
  FakeHttpServer public_host{std::string(test::public_test_host)};
  FakeHttpServer lan;  // a non-public first address: 127.0.0.1 at another port
  core::WebPageLimits limits;
  limits.address_table = test::table_with_public_test_host();
  core::HttpWebPageFetcher fetcher(limits);
  const auto cases = test::non_public_redirects(internal.port());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].range + ": " + cases[k].location);
    if (!test::refused_before_connect(cases[k].location, limits.address_table)) {
      ADD_FAILURE() << "the table counts the target as public; not fetched";
      continue;
    }
    const std::string path = "/go/" + std::to_string(k);
    for (FakeHttpServer* first : {&public_host, &lan}) {
      first->on("GET", path, redirect_to(cases[k].location));
      const auto page = fetcher.fetch_web_page(first->base_url() + path);
      ASSERT_FALSE(page.ok());
      const std::string& text = page.error().text;
      EXPECT_EQ(text.rfind("Failed to fetch " + first->base_url() + path + ": redirect to ", 0), 0u) << text;
      EXPECT_NE(text.find(" refused: connection to the non-public address "), std::string::npos) << text;
    }
  }
  EXPECT_EQ(internal.request_count(), 0u);

  // Public to public, and from a non-public first address to a public one, are plain redirects.
  public_host.on("GET", "/page", FakeHttpServer::Reply{200, "<title>public page</title>", "text/html"});
  public_host.on("GET", "/hop", redirect_to("/page"));
  lan.on("GET", "/out", redirect_to(public_host.base_url() + "/page"));
  EXPECT_EQ(fetcher.fetch_web_page(public_host.base_url() + "/hop")->title, "public page");
  EXPECT_EQ(fetcher.fetch_web_page(lan.base_url() + "/out")->title, "public page");
  // A local wiki may redirect within itself: the very host and port that were entered...
  lan.on("GET", "/", redirect_to("/home"));
  lan.on("GET", "/home", FakeHttpServer::Reply{200, "<title>wiki home</title>", "text/html"});
  EXPECT_EQ(fetcher.fetch_web_page(lan.base_url() + "/")->title, "wiki home");
  // ...but not to another name for it.
  const std::string by_name = "http://localhost:" + std::to_string(lan.port()) + "/home";
  lan.on("GET", "/renamed", redirect_to(by_name));
  EXPECT_EQ(fetcher.fetch_web_page(lan.base_url() + "/renamed").error().text.rfind(
                "Failed to fetch " + lan.base_url() + "/renamed: redirect to " + by_name + " refused: ", 0),
            0u);
  EXPECT_EQ(lan.requests_to("/home").size(), 1u);
  // The address as entered is fetched: that is the user's choice.
  EXPECT_EQ(fetcher.fetch_web_page(internal.base_url() + "/secret")->title, "internal token");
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
  // Only web addresses, read by the program's own parser: "mailto:x@host" is not taken for a web
  // address with a user name.
  const std::string mail = "mailto:someone@" + server.base_url().substr(7) + "/full";
  for (std::string_view url : {std::string_view("ftp://127.0.0.1/x"), std::string_view("file:///etc/hostname"),
                               std::string_view(mail)}) {
    EXPECT_EQ(fetcher.fetch_web_page(url).error().text,
              "Failed to fetch " + std::string(url) + ": only http and https are fetched") << url;
  }
  EXPECT_EQ(fetcher.fetch_web_page("not a url").error().text, "Failed to fetch not a url: relative URL without a base");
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
