// The download of one web page for the pack build: the page text and its title. Knows nothing of
// projects, sources or accounts; the build holds a WebPageFetcher, so tests can hand it a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::core {

struct WebPageFetch {
  std::string html;                  // the whole body as UTF-8 text
  std::optional<std::string> title;  // trimmed text of the first <title> element; none without one
};

// Bounds of one download. A page and every address it redirects to are outside input.
struct WebPageLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::seconds stall_time{60};  // no byte for this long ends the download
  // The whole download, every redirect included: a server that trickles a byte now and then
  // passes the stall guard but not this.
  std::chrono::milliseconds total_timeout{300'000};
  std::uint64_t max_body_bytes = std::uint64_t{32} << 20;
  long max_redirects = 10;
  // Which addresses count as public (none: the real ranges); tests let their server on 127.0.0.1
  // play a public host.
  std::function<bool(std::string_view address)> is_public;
  std::function<bool()> interrupted;  // true ends the download at once (a build's cancel)
};

class WebPageFetcher {
 public:
  virtual ~WebPageFetcher() = default;
  // Failures: "Failed to fetch {url}: {reason}" (the client's description, a body over the cap,
  // too many redirects, a redirect refused), "Failed to fetch {url}: HTTP {status}" ("404 Not
  // Found"), "failed to read response body: {e}".
  virtual Result<WebPageFetch> fetch_web_page(std::string_view url) = 0;
};

// The program's one fetcher, on the HTTP client. It follows redirects itself so that every hop is
// checked: http and https only, no credentials in the address, and no way from a public host into
// a loopback, link-local or private address. It sends no header, cookie or credential of its own.
class HttpWebPageFetcher final : public WebPageFetcher {
 public:
  explicit HttpWebPageFetcher(WebPageLimits limits = {}) : limits_(std::move(limits)) {}
  Result<WebPageFetch> fetch_web_page(std::string_view url) override;

 private:
  WebPageLimits limits_;
};

// The title as the fetch finds it: "<title>" and "</title>" matched without regard to ASCII case,
// the first of each searched from the start; attributes on the tag hide it.
std::optional<std::string> find_page_title(std::string_view html);

}  // namespace vl::core
