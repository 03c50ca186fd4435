// The download of one web page for the pack build: the page text and its title. Knows nothing of
// projects, sources or accounts; the build holds a WebPageFetcher, so tests can hand it a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "utils/http.hpp"

namespace vl::core {

// What a fetched body is, and so which converter reads it.
enum class WebContentKind { html, text, pdf, docx, epub, unsupported };

struct WebPageFetch {
  std::string html;                  // an HTML or text body as UTF-8 text; empty for the other kinds
  std::optional<std::string> title;  // one line: the first <title> element's text; none without one
  WebContentKind kind = WebContentKind::html;
  std::string media_type;  // of the Content-Type, lower case; "" when the server named none
  std::string bytes;       // a PDF, DOCX or EPUB body as it came
};

// The largest page read, by the build and by the refresh of a source's card alike, so that a page
// the card could not preview is not one the build converts (or the other way round).
inline constexpr std::uint64_t web_page_max_bytes = std::uint64_t{32} << 20;

// Bounds of one download. A page and every address it redirects to are outside input.
struct WebPageLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::seconds stall_time{60};  // no byte for this long ends the download
  // The whole download, every redirect included: a server that trickles a byte now and then
  // passes the stall guard but not this.
  std::chrono::milliseconds total_timeout{300'000};
  std::uint64_t max_body_bytes = web_page_max_bytes;
  long max_redirects = 10;
  // A server error (500, 502, 503) is asked again this often, after a short back-off.
  int server_error_retries = 0;
  // The hosts of the work the download belongs to (a build): one that stalled fails at once.
  std::shared_ptr<utils::http::HostHealth> hosts;
  // Which addresses count as public; tests let a server of theirs on this machine play a public host.
  utils::http::AddressTable address_table = utils::http::non_public_ranges();
  std::function<bool()> interrupted;  // true ends the download at once (a build's cancel)
  std::string user_agent;             // sent when not empty
};

// What one page fetch came to.
struct PageOutcome {
  enum class Kind {
    page,         // a 2xx answer: `text` is the page
    status,       // another final status: `status`
    unread_body,  // a 2xx head whose body could not be read: `text` is the reason
    too_large,    // a body over the cap: `text` is the reason
    no_answer,    // no final answer: `text` is the reason (also a refused address or redirect)
  };
  Kind kind = Kind::no_answer;
  long status = 0;
  std::string text;  // a page of HTML or text: the body decoded
  // Of a page only: what the body is, the Content-Type's media type, and the body as it came
  // when it is a PDF, DOCX or EPUB.
  WebContentKind content = WebContentKind::html;
  std::string media_type;
  std::string bytes;
};

// What a body is: a PDF or a ZIP package of a known kind by its first bytes, whatever the label
// (servers label PDFs text/html); else by the media type of the Content-Type; else, without a
// usable label, HTML or text by its first bytes. A text label on bytes that hold a NUL is not
// believed.
WebContentKind web_content_kind(std::string_view content_type, std::string_view body);

// The program's one way to read a page from outside: http and https only, no user name or password
// in the address, and redirects followed hop by hop, each to http or https and to a public address
// unless it stays on the host and port of `address` (fetched as given: the user chose it). The text
// is decoded by the charset of the Content-Type header, else of the XML declaration, else of a
// <meta> near the start, else as UTF-8.
PageOutcome fetch_page(std::string_view address, const WebPageLimits& limits);

class WebPageFetcher {
 public:
  virtual ~WebPageFetcher() = default;
  // Failures: "Failed to fetch {url}: {reason}" (the client's description, "the site could not
  // be reached" for a connection that failed, a body over the cap, too many redirects, a redirect
  // refused), "Failed to fetch {url}: HTTP {status}" ("404 Not Found"; of the kind `gone` for 404
  // and 410), "failed to read response body: {e}".
  virtual Result<WebPageFetch> fetch_web_page(std::string_view url) = 0;
};

// The build's fetcher, on fetch_page. It sends no header, cookie or credential of its own.
class HttpWebPageFetcher final : public WebPageFetcher {
 public:
  explicit HttpWebPageFetcher(WebPageLimits limits = {}) : limits_(std::move(limits)) {}
  Result<WebPageFetch> fetch_web_page(std::string_view url) override;

 private:
  WebPageLimits limits_;
};

// The title as the fetch finds it: "<title>" and "</title>" matched without regard to ASCII case,
// the first of each searched from the start; attributes on the tag hide it. Its white space runs,
// line breaks among them, are one space: a title is one line.
std::optional<std::string> find_page_title(std::string_view html);

}  // namespace vl::core
