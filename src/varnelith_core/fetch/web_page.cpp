// One GET per page on the program's HTTP client; the title by a plain search, not an HTML parse.
#include "varnelith_core/fetch/web_page.hpp"

#include <variant>

#include "utils/http.hpp"
#include "utils/text.hpp"

namespace vl::core {

Result<WebPageFetch> HttpWebPageFetcher::fetch_web_page(std::string_view url) {
  namespace http = utils::http;
  http::Limits limits;
  limits.connect_timeout = limits_.connect_timeout;
  limits.stall_time = limits_.stall_time;
  limits.max_body_bytes = limits_.max_body_bytes;
  limits.max_redirects = limits_.max_redirects;
  limits.total_timeout = limits_.total_timeout;
  limits.interrupted = limits_.interrupted;
  const http::Outcome outcome = http::get(std::string(url), limits);
  if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
    // A head that arrived with an error status is reported as that status, whatever the body did.
    const long status = failure->head_status.value_or(0);
    if (status != 0 && !http::is_success(status)) {
      return fail("Failed to fetch {}: HTTP {}", url, http::status_text(status));
    }
    if (status != 0) return fail("failed to read response body: {}", failure->message);
    return fail("Failed to fetch {}: {}", url, failure->message);
  }
  const auto& response = std::get<http::Response>(outcome);
  if (!http::is_success(response.status)) {
    return fail("Failed to fetch {}: HTTP {}", url, http::status_text(response.status));
  }
  WebPageFetch page;
  page.html = http::body_text(response);
  page.title = find_page_title(page.html);
  return page;
}

std::optional<std::string> find_page_title(std::string_view html) {
  constexpr std::string_view open = "<title>";
  constexpr std::string_view close = "</title>";
  // Only A-Z are lowered, so byte positions in the copy are those of the text.
  const std::string lowered = text::ascii_lower(html);
  const std::size_t start = lowered.find(open);
  const std::size_t end = lowered.find(close);
  if (start == std::string::npos || end == std::string::npos || end <= start + open.size()) return std::nullopt;
  return std::string(text::trim(html.substr(start + open.size(), end - start - open.size())));
}

}  // namespace vl::core
