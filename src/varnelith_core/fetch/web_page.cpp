// One GET per hop on the program's HTTP client; the title by a plain search, not an HTML parse.
#include "varnelith_core/fetch/web_page.hpp"

#include <utility>
#include <variant>

#include "utils/http.hpp"
#include "utils/text.hpp"
#include "utils/text_encoding.hpp"
#include "utils/url.hpp"

namespace vl::core {
namespace {

namespace http = utils::http;
using Clock = std::chrono::steady_clock;

// The answers the client would follow: 304 and a 3xx without a Location end the fetch as a status.
bool is_followed_redirect(const http::Response& response) {
  return response.status >= 300 && response.status <= 399 && response.status != 304 && !response.redirect_url.empty();
}

bool is_web_address(std::string_view url) {
  auto parsed = utils::parse_url(url);
  return parsed.ok() && (parsed->scheme == "http" || parsed->scheme == "https");
}

// The address as failure texts show it: a user name or password in it is left out, so that no
// secret reaches a text that may be logged or stored.
std::string shown_address(std::string_view url) {
  auto parsed = utils::parse_url(url);
  if (!parsed.ok() || (parsed->username.empty() && parsed->password.empty())) return std::string(url);
  parsed->username.clear();
  parsed->password.clear();
  return parsed->serialize();
}

// The charset a page declares in a <meta> element near its start (<meta charset="x"> or the
// content of a Content-Type http-equiv), lower case; "" when none. Only the first bytes are looked
// at, as browsers do, so a long page costs nothing.
std::string meta_charset(std::string_view body) {
  constexpr std::size_t prescan_bytes = 1024;
  constexpr std::string_view key = "charset";
  constexpr std::string_view blanks = " \t\r\n";
  const std::string head = text::ascii_lower(body.substr(0, prescan_bytes));
  for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 1)) {
    const std::string_view tag = std::string_view(head).substr(at, head.find('>', at) - at);
    std::size_t k = tag.find(key);
    if (k == std::string_view::npos) continue;
    k = tag.find_first_not_of(blanks, k + key.size());
    if (k == std::string_view::npos || tag[k] != '=') continue;
    k = tag.find_first_not_of(blanks, k + 1);
    if (k == std::string_view::npos) continue;
    if (tag[k] == '"' || tag[k] == '\'') ++k;
    const std::size_t end = tag.find_first_of("\"'; \t\r\n/", k);
    const std::string_view name = tag.substr(k, end == std::string_view::npos ? std::string_view::npos : end - k);
    if (!name.empty()) return std::string(name);
  }
  return {};
}

// The body in the charset that the Content-Type header names; when it names none, in the one the
// page declares in a <meta>; else UTF-8. A page cannot be UTF-16 by its own word (its declaration
// was read as ASCII), so that claim means UTF-8, as in browsers.
std::string page_text(const http::Response& response) {
  if (!text::header_parameter(response.content_type, "charset").empty()) return http::body_text(response);
  const std::string charset = meta_charset(response.body);
  if (!charset.empty() && charset != "utf-8" && charset != "utf8" && !charset.starts_with("utf-16")) {
    if (auto decoded = text::decode_charset(response.body, charset)) return std::move(*decoded);
  }
  return text::decode_utf8_lossy(response.body);
}

}  // namespace

Result<WebPageFetch> HttpWebPageFetcher::fetch_web_page(std::string_view address) {
  const std::string url = shown_address(address);
  const Clock::time_point deadline = Clock::now() + limits_.total_timeout;
  std::string hop(address);
  // The hop before this one answered from a public address: this one may go to public ones only.
  bool from_public = false;
  for (long redirects = 0;; ++redirects) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return fail("Failed to fetch {}: no page within {} ms", url, limits_.total_timeout.count());
    }
    http::Limits limits;
    limits.connect_timeout = limits_.connect_timeout;
    limits.total_timeout = remaining;
    limits.stall_time = limits_.stall_time;
    limits.max_body_bytes = limits_.max_body_bytes;
    limits.max_redirects = 0;
    limits.refuse_url_credentials = true;
    limits.public_addresses_only = from_public;
    limits.is_public = limits_.is_public;
    limits.interrupted = limits_.interrupted;
    const http::Outcome outcome = http::get(hop, limits);

    if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
      if (failure->kind == http::FailureKind::refused_address) {
        return fail("Failed to fetch {}: redirect from a public host to {} refused: {}", url, hop, failure->message);
      }
      if (failure->kind == http::FailureKind::body_too_large) return fail("Failed to fetch {}: {}", url, failure->message);
      // A head that arrived with an error status is reported as that status, whatever the body did.
      const long status = failure->head_status.value_or(0);
      if (status != 0 && !http::is_success(status)) {
        return fail("Failed to fetch {}: HTTP {}", url, http::status_text(status));
      }
      if (status != 0) return fail("failed to read response body: {}", failure->message);
      return fail("Failed to fetch {}: {}", url, failure->message);
    }
    const auto& response = std::get<http::Response>(outcome);
    if (is_followed_redirect(response)) {
      if (redirects == limits_.max_redirects) {
        return fail("Failed to fetch {}: more than {} redirects", url, limits_.max_redirects);
      }
      if (!is_web_address(response.redirect_url)) {
        return fail("Failed to fetch {}: redirect to {} refused: only http and https are fetched", url,
                    response.redirect_url);
      }
      from_public = http::is_public_under(limits, response.remote_address);
      hop = response.redirect_url;
      continue;
    }
    if (!http::is_success(response.status)) {
      return fail("Failed to fetch {}: HTTP {}", url, http::status_text(response.status));
    }
    WebPageFetch page;
    page.html = page_text(response);
    page.title = find_page_title(page.html);
    return page;
  }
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
