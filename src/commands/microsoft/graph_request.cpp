// Graph GETs with the bearer token and the Graph error texts.
#include "commands/microsoft/graph_request.hpp"

#include <optional>

#include <fmt/format.h>

#include "json/unicode.hpp"
#include "utils/endpoints.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"

namespace vl::commands {
namespace {

namespace http = utils::http;

// Sends GETs to Microsoft Graph and turns each outcome into a body or an error text. build_get
// prepares the request, received sorts out transport failures, and text_answer or graph_get_bytes
// then judges the status. No state is kept between calls, so the caller supplies the token and the
// limits each time. Page links are not checked on this path: a caller that follows one must pass
// it through check_graph_page_link first.
constexpr std::size_t graph_error_body_bytes = 4000;
constexpr std::string_view no_body = "(no body)";

// The address check comes first, so a refused address never gets a request with the token in it.
// Extra headers are added after Authorization and do not replace it.
Result<http::Request> build_get(std::string_view access_token, const std::string& url,
                                const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  if (auto allowed = utils::check_remote_address(url); !allowed.ok()) {
    return fail("Microsoft Graph request failed: {}", allowed.error().text);
  }
  http::Request request{http::Method::get, url, {{"Authorization", "Bearer " + std::string(access_token)}}, {}};
  for (const auto& header : extra_headers) request.headers.push_back(header);
  return request;
}

// With body_lost_ok, a 403 whose body broke off still reaches graph_get_bytes as a 403 and ends as
// "Permission denied (403). (no body)". Without it the same answer is a read failure and its
// status is lost.
Result<http::Response> received(http::Outcome outcome, bool body_lost_ok) {
  if (auto* failure = std::get_if<http::Failure>(&outcome)) {
    // 1. No response head: the request failed. 2. A head and no whole body: the body is what
    // could not be read; an error answer of the bytes operation then stands as "(no body)".
    if (!failure->head_status) return fail("Microsoft Graph request failed: {}", failure->message);
    if (body_lost_ok && !http::is_success(*failure->head_status)) {
      return http::Response{*failure->head_status, std::string(no_body), {}, {}, {}};
    }
    return fail("Microsoft Graph read body: {}", failure->message);
  }
  return std::move(std::get<http::Response>(outcome));
}

// This line keeps the address and the whole body, while the error returned to the caller has the
// body cut and no address.
std::string graph_error_line(long status, const std::string& url, std::string_view body) {
  return fmt::format("Microsoft Graph HTTP {} URL={} body={}", http::status_text(status), url, body);
}

// An error answer's text; of the kind `gone` for an item that is not there.
Error status_failure(long status, std::string_view body) {
  Error error = fail("Microsoft Graph HTTP {}: {}", http::status_text(status), truncate_graph_error_body(body));
  // The text is the same for a gone item as for other statuses; only the kind lets a caller tell
  // it apart.
  if (http::is_gone(status)) error.kind = ErrorKind::gone;
  return error;
}

// The body text of a success; for any other status the line and the error text.
Result<std::string> text_answer(Result<http::Response> received_answer, const std::string& url) {
  VL_TRY(http::Response answer, std::move(received_answer));
  // Read before the status is judged, because an error answer needs its text as much as a success
  // does.
  std::string body = http::body_text(answer);
  if (!http::is_success(answer.status)) {
    return utils::reported(graph_error_line(answer.status, url, body), status_failure(answer.status, body));
  }
  return body;
}

}  // namespace

// Only the body cap is changed; the timeouts stay at the defaults of http::Limits.
http::Limits graph_limits(std::uint64_t max_body_bytes) {
  http::Limits limits;
  limits.max_body_bytes = max_body_bytes;
  return limits;
}

Result<std::string> graph_send_get(std::string_view access_token, const std::string& url,
                                   const std::vector<std::pair<std::string, std::string>>& extra_headers,
                                   const http::Limits& limits) {
  VL_TRY(http::Request request, build_get(access_token, url, extra_headers));
  return text_answer(received(http::perform(request, limits), false), url);
}

Result<std::string> graph_get(std::string_view access_token, const std::string& url, const http::Limits& limits) {
  return graph_send_get(access_token, url, {}, limits);
}

// Does not go through text_answer, because that would read the content as text in some charset.
// Only an error body is turned into text here.
Result<std::string> graph_get_bytes(std::string_view access_token, const std::string& url,
                                    const http::Limits& limits) {
  VL_TRY(http::Request request, build_get(access_token, url, {}));
  VL_TRY(http::Response answer, received(http::perform(request, limits), true));
  if (!http::is_success(answer.status)) {
    const std::string body = http::body_text(answer);
    const std::string line = graph_error_line(answer.status, url, body);
    // A 403 has its own wording and skips status_failure, so its text does not begin with
    // "Microsoft Graph HTTP" as other statuses do.
    if (answer.status == 403) {
      return utils::reported(line, fail("Permission denied (403). {}", truncate_graph_error_body(body)));
    }
    return utils::reported(line, status_failure(answer.status, body));
  }
  return std::move(answer.body);
}

Result<std::pair<std::string, std::string>> graph_get_both(std::string_view access_token, const std::string& first_url,
                                                           const std::string& second_url,
                                                           const http::Limits& limits) {
  // Both requests are built before either is sent, so a refused second address means that nothing
  // goes out.
  VL_TRY(http::Request first, build_get(access_token, first_url, {}));
  VL_TRY(http::Request second, build_get(access_token, second_url, {}));
  const http::Request requests[] = {std::move(first), std::move(second)};
  // Each answer is stored by its request's index, so the pair keeps the order of the arguments
  // whichever answer arrives first.
  std::optional<std::string> bodies[2];
  std::optional<Error> failure;
  http::perform_together(requests, limits, [&](std::size_t k, http::Outcome outcome) {
    auto body = text_answer(received(std::move(outcome), false), requests[k].url);
    if (!body.ok()) {
      // The error is kept outside the callback, since the callback itself can only say whether to
      // go on; false abandons the other request.
      failure = body.error();
      return false;
    }
    bodies[k] = std::move(*body);
    return true;
  });
  // Must come before the slots are read: after a failure at least one of them is empty. Reading
  // both relies on the callback having run for each request.
  if (failure) return std::move(*failure);
  return std::pair{std::move(*bodies[0]), std::move(*bodies[1])};
}

// The marker is added after the cut, so the result can exceed 4000 bytes. If a two-byte character
// starts at offset 3999, the limit falls inside it and the cut moves back to 3999.
std::string truncate_graph_error_body(std::string_view body) {
  if (body.size() <= graph_error_body_bytes) return std::string(body);
  // Back off to the start of the character that the limit falls into.
  const std::size_t cut = unicode::floor_char_boundary(body, graph_error_body_bytes);
  return std::string(body.substr(0, cut)) + "\u2026 (truncated)";
}

namespace {

// The scheme and authority of an absolute address as written: "https://host:1" of
// "https://host:1/v1.0/x"; none without "://".
std::optional<std::string_view> origin_text(std::string_view url) {
  const auto scheme_end = url.find("://");
  // An address that starts with "://" has an empty scheme and counts as having no origin.
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  // The search starts after the "://", or its own slashes would end the authority at once. With
  // nothing after the authority the whole address is the origin.
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, authority_end == std::string_view::npos ? url.size() : authority_end);
}

// Some URL parsers read a backslash as a slash and drop or trim control characters, so such bytes
// could make the host differ from the one that origin_text cuts out.
bool is_plain_link_byte(unsigned char c) { return c > 0x20 && c < 0x7F && c != '\\'; }

}  // namespace

Result<void> check_graph_page_link(std::string_view link, std::string_view graph_base) {
  auto refuse = [&] {
    return fail("Refusing the Microsoft Graph page link {}: not an address of {}", link, graph_base);
  };
  // Runs before the origins are cut out, so that the comparison below works on plain characters
  // only.
  for (const char c : link) {
    if (!is_plain_link_byte(static_cast<unsigned char>(c))) return refuse();
  }
  const auto link_origin = origin_text(link);
  const auto base_origin = origin_text(graph_base);
  // "@" can only be user information here: the authority ends at the first "/", "?" or "#".
  if (!link_origin || !base_origin || link_origin->find('@') != std::string_view::npos ||
      text::ascii_lower(*link_origin) != text::ascii_lower(*base_origin)) {
    return refuse();
  }
  // The origin comparison says nothing about the rest of the link, so the whole of it must also
  // parse.
  if (!utils::parse_url(link).ok()) return refuse();
  return {};
}

}  // namespace vl::commands
