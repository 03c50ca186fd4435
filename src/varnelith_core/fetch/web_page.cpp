// One GET on the program's HTTP client, which checks every hop; the title by a plain search, not an
// HTML parse.
#include "varnelith_core/fetch/web_page.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "context_pack/text.hpp"
#include "utils/http.hpp"
#include "utils/text.hpp"
#include "utils/text_encoding.hpp"
#include "utils/url.hpp"
#include "utils/zip.hpp"

namespace vl::core {
namespace {

namespace http = utils::http;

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

// The encoding an XML declaration at the very start names (`<?xml version="1.0"
// encoding="ISO-8859-1"?>`, XML 1.0 §4.3.3), lower case; "" when there is none.
std::string xml_declared_charset(std::string_view body) {
  constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
  constexpr std::string_view blanks = " \t\r\n";
  if (body.starts_with(utf8_bom)) body.remove_prefix(utf8_bom.size());
  if (!body.starts_with("<?xml")) return {};
  const std::string_view declaration = body.substr(0, body.find("?>"));
  std::size_t k = declaration.find("encoding");
  if (k == std::string_view::npos) return {};
  k = declaration.find_first_not_of(blanks, k + std::string_view("encoding").size());
  if (k == std::string_view::npos || declaration[k] != '=') return {};
  k = declaration.find_first_not_of(blanks, k + 1);
  if (k == std::string_view::npos || (declaration[k] != '"' && declaration[k] != '\'')) return {};
  const std::size_t end = declaration.find(declaration[k], k + 1);
  if (end == std::string_view::npos) return {};
  return text::ascii_lower(declaration.substr(k + 1, end - k - 1));
}

// The body in the charset that the Content-Type header names; when it names none, in the one its
// XML declaration names, else the one the page declares in a <meta>; else UTF-8. A page cannot be
// UTF-16 by its own word (its declaration was read as ASCII), so that claim means UTF-8, as in
// browsers.
std::string page_text(const http::Response& response) {
  if (!text::header_parameter(response.content_type, "charset").empty()) return http::body_text(response);
  std::string charset = xml_declared_charset(response.body);
  if (charset.empty()) charset = meta_charset(response.body);
  if (!charset.empty() && charset != "utf-8" && charset != "utf8" && !charset.starts_with("utf-16")) {
    if (auto decoded = text::decode_charset(response.body, charset)) return std::move(*decoded);
  }
  return text::decode_utf8_lossy(response.body);
}

std::string media_type_of(std::string_view content_type) {
  return text::ascii_lower(text::trim(content_type.substr(0, content_type.find(';'))));
}

// The kind of a ZIP package by its entries; unsupported when it is neither a book nor a document.
WebContentKind package_kind(std::string_view body) {
  auto archive = utils::ZipArchive::open_memory(std::string(body));
  if (!archive) return WebContentKind::unsupported;
  if (archive->find("META-INF/container.xml")) return WebContentKind::epub;
  if (archive->find("word/document.xml")) return WebContentKind::docx;
  return WebContentKind::unsupported;
}

WebContentKind kind_of_media_type(std::string_view type) {
  constexpr std::string_view docx_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (type == "application/pdf" || type == "application/x-pdf") return WebContentKind::pdf;
  if (type == docx_type) return WebContentKind::docx;
  if (type == "application/epub+zip") return WebContentKind::epub;
  if (type == "text/html" || type == "application/xhtml+xml") return WebContentKind::html;
  if (type.starts_with("text/") || type == "application/json" || type == "application/xml" ||
      type.ends_with("+xml") || type.ends_with("+json")) {
    return WebContentKind::text;
  }
  return WebContentKind::unsupported;
}

}  // namespace

WebContentKind web_content_kind(std::string_view content_type, std::string_view body) {
  constexpr std::size_t sniffed_bytes = 1024;
  const std::string_view head = body.substr(0, std::min(body.size(), sniffed_bytes));
  // 1. What the bytes prove.
  if (text::trim(head).starts_with("%PDF-")) return WebContentKind::pdf;
  if (body.starts_with("PK\x03\x04")) return package_kind(body);
  // 2. The label. Octet streams and a missing label say nothing.
  const std::string type = media_type_of(content_type);
  const std::string charset = text::ascii_lower(text::header_parameter(content_type, "charset"));
  const bool wide = charset.starts_with("utf-16") || charset.starts_with("utf-32") || head.starts_with("\xFF\xFE") ||
                    head.starts_with("\xFE\xFF");
  const bool binary = !wide && head.find('\0') != std::string_view::npos;
  if (!type.empty() && type != "application/octet-stream") {
    const WebContentKind labelled = kind_of_media_type(type);
    const bool textual = labelled == WebContentKind::html || labelled == WebContentKind::text;
    return textual && binary ? WebContentKind::unsupported : labelled;
  }
  // 3. No usable label: markup is a page, other text is text.
  if (binary) return WebContentKind::unsupported;
  std::string_view start = head;
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  return text::trim(start).starts_with('<') ? WebContentKind::html : WebContentKind::text;
}

PageOutcome fetch_page(std::string_view address, const WebPageLimits& limits) {
  auto parsed = utils::parse_url(address);
  if (!parsed.ok()) return {PageOutcome::Kind::no_answer, 0, parsed.error().text};
  // Checked here, by the parser the rest of the program uses, not left to the client's own reading
  // of the address: "mailto:a@host" is no web address, whatever the client would make of it.
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return {PageOutcome::Kind::no_answer, 0, "only http and https are fetched"};
  }
  if (!parsed->username.empty() || !parsed->password.empty()) {
    return {PageOutcome::Kind::no_answer, 0, "an address with a user name or password is refused"};
  }
  http::Request request{http::Method::get, parsed->serialize(), {}, {}};
  if (!limits.user_agent.empty()) request.headers.emplace_back("User-Agent", limits.user_agent);
  http::Limits bounds;
  bounds.connect_timeout = limits.connect_timeout;
  bounds.total_timeout = limits.total_timeout;
  bounds.stall_time = limits.stall_time;
  bounds.max_body_bytes = limits.max_body_bytes;
  bounds.max_redirects = limits.max_redirects;
  bounds.refuse_url_credentials = true;
  bounds.address_table = limits.address_table;
  bounds.interrupted = limits.interrupted;
  bounds.server_error_retries = limits.server_error_retries;
  bounds.hosts = limits.hosts;
  const http::Outcome outcome = http::perform(request, bounds);

  if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
    if (failure->kind == http::FailureKind::body_too_large) return {PageOutcome::Kind::too_large, 0, failure->message};
    // The client's own words for a connection ("Failed to connect to … port 9 after 0 ms") say
    // nothing the user can act on.
    if (!failure->head_status && failure->kind == http::FailureKind::connect) {
      return {PageOutcome::Kind::no_answer, 0, "the site could not be reached"};
    }
    if (!failure->head_status) return {PageOutcome::Kind::no_answer, 0, failure->message};
    // A head that arrived with an error status is reported as that status, whatever the body did.
    const long status = *failure->head_status;
    if (!http::is_success(status)) return {PageOutcome::Kind::status, status, {}};
    return {PageOutcome::Kind::unread_body, status, failure->message};
  }
  const auto& response = std::get<http::Response>(outcome);
  if (!http::is_success(response.status)) return {PageOutcome::Kind::status, response.status, {}};
  PageOutcome page{PageOutcome::Kind::page, response.status, {}};
  page.content = web_content_kind(response.content_type, response.body);
  page.media_type = media_type_of(response.content_type);
  switch (page.content) {
    case WebContentKind::html:
    case WebContentKind::text: page.text = page_text(response); break;
    case WebContentKind::pdf:
    case WebContentKind::docx:
    case WebContentKind::epub: page.bytes = response.body; break;
    case WebContentKind::unsupported: break;
  }
  return page;
}

Result<WebPageFetch> HttpWebPageFetcher::fetch_web_page(std::string_view address) {
  const std::string url = shown_address(address);
  PageOutcome outcome = fetch_page(address, limits_);
  switch (outcome.kind) {
    case PageOutcome::Kind::no_answer:
    case PageOutcome::Kind::too_large: return fail("Failed to fetch {}: {}", url, outcome.text);
    case PageOutcome::Kind::status: {
      Error error = fail("Failed to fetch {}: HTTP {}", url, http::status_text(outcome.status));
      if (http::is_gone(outcome.status)) error.kind = ErrorKind::gone;
      return error;
    }
    case PageOutcome::Kind::unread_body: return fail("failed to read response body: {}", outcome.text);
    case PageOutcome::Kind::page: break;
  }
  WebPageFetch page;
  page.html = std::move(outcome.text);
  if (outcome.content == WebContentKind::html) page.title = find_page_title(page.html);
  page.kind = outcome.content;
  page.media_type = std::move(outcome.media_type);
  page.bytes = std::move(outcome.bytes);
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
  return context_pack::collapse_white_space(html.substr(start + open.size(), end - start - open.size()));
}

}  // namespace vl::core
