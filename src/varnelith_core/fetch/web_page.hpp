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

// Bounds of one download. A page is outside input: its body is capped before it is held.
struct WebPageLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::seconds stall_time{60};  // no byte for this long ends the download
  std::uint64_t max_body_bytes = std::uint64_t{8} << 20;
  long max_redirects = 10;
  std::chrono::milliseconds total_timeout{0};  // the whole download; zero: none
  std::function<bool()> interrupted;           // true ends the download (a build's cancel)
};

class WebPageFetcher {
 public:
  virtual ~WebPageFetcher() = default;
  // Failures: "Failed to fetch {url}: {client's reason}", "Failed to fetch {url}: HTTP {status}"
  // ("404 Not Found"), "failed to read response body: {e}".
  virtual Result<WebPageFetch> fetch_web_page(std::string_view url) = 0;
};

// The program's one fetcher, on the HTTP client (http and https only).
class HttpWebPageFetcher final : public WebPageFetcher {
 public:
  explicit HttpWebPageFetcher(WebPageLimits limits = {}) : limits_(limits) {}
  Result<WebPageFetch> fetch_web_page(std::string_view url) override;

 private:
  WebPageLimits limits_;
};

// The title as the fetch finds it: "<title>" and "</title>" matched without regard to ASCII case,
// the first of each searched from the start; attributes on the tag hide it.
std::optional<std::string> find_page_title(std::string_view html);

}  // namespace vl::core
