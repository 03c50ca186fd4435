// Graph GETs with the bearer token and the Graph error texts.
#include "commands/graph_request.hpp"

#include <fmt/format.h>

#include "json/unicode.hpp"
#include "utils/endpoints.hpp"
#include "utils/log.hpp"

namespace vl::commands {
namespace {

namespace http = utils::http;

// Compared with the byte size of the body, not with a character count. The marker that
// truncate_graph_error_body appends comes on top of this limit.
constexpr std::size_t graph_error_body_bytes = 4000;

// Holds whatever status the server answered with, so a 404 arrives here as an Answer and not as a
// failure. The two getters below decide what counts as success.
struct Answer {
  long status;
  std::string body;
};

Result<Answer> send(std::string_view access_token, const std::string& url,
                    const std::vector<std::pair<std::string, std::string>>& extra_headers,
                    const http::Limits& limits) {
  // Checked before the request is built, so the bearer token is not put into a request for a
  // refused address.
  if (auto allowed = utils::check_remote_address(url); !allowed.ok()) {
    return fail("Microsoft Graph request failed: {}", allowed.error().text);
  }
  http::Request request{http::Method::get, url, {{"Authorization", "Bearer " + std::string(access_token)}}, {}};
  // Extra headers are appended after Authorization and do not replace an entry of the same name.
  for (const auto& header : extra_headers) request.headers.push_back(header);
  auto outcome = http::perform(request, limits);
  if (auto* failure = std::get_if<http::Failure>(&outcome)) {
    if (failure->kind == http::FailureKind::body_too_large) {
      return fail("Microsoft Graph read body: {}", failure->message);
    }
    return fail("Microsoft Graph request failed: {}", failure->message);
  }
  auto& response = std::get<http::Response>(outcome);
  return Answer{response.status, std::move(response.body)};
}

void log_graph_error(long status, const std::string& url, std::string_view body) {
  utils::log_error(fmt::format("Microsoft Graph HTTP {} URL={} body={}", http::status_text(status), url, body));
}

}  // namespace

// Sets the body limit alone; the other limits keep the defaults of http::Limits.
http::Limits graph_limits(std::uint64_t max_body_bytes) {
  http::Limits limits;
  limits.max_body_bytes = max_body_bytes;
  return limits;
}

Result<std::string> graph_send_get(std::string_view access_token, const std::string& url,
                                   const std::vector<std::pair<std::string, std::string>>& extra_headers,
                                   const http::Limits& limits) {
  VL_TRY(Answer answer, send(access_token, url, extra_headers, limits));
  if (!http::is_success(answer.status)) {
    log_graph_error(answer.status, url, answer.body);
    return fail("Microsoft Graph HTTP {}: {}", http::status_text(answer.status), truncate_graph_error_body(answer.body));
  }
  // The body is a member of a local, so a plain return would copy it.
  return std::move(answer.body);
}

Result<std::string> graph_get(std::string_view access_token, const std::string& url, const http::Limits& limits) {
  return graph_send_get(access_token, url, {}, limits);
}

// Works like graph_get but turns a 403 into its own permission text. The status is tested after
// logging, so a 403 reaches the log as well.
Result<std::string> graph_get_bytes(std::string_view access_token, const std::string& url,
                                    const http::Limits& limits) {
  VL_TRY(Answer answer, send(access_token, url, {}, limits));
  if (!http::is_success(answer.status)) {
    log_graph_error(answer.status, url, answer.body);
    if (answer.status == 403) return fail("Permission denied (403). {}", truncate_graph_error_body(answer.body));
    return fail("Microsoft Graph HTTP {}: {}", http::status_text(answer.status), truncate_graph_error_body(answer.body));
  }
  return std::move(answer.body);
}

// A body of exactly 4000 bytes comes back whole; one of 4001 is cut. If a three-byte character
// starts at offset 3999, the cut falls at 3999, so the character is dropped whole and the text
// stays valid UTF-8.
std::string truncate_graph_error_body(std::string_view body) {
  if (body.size() <= graph_error_body_bytes) return std::string(body);
  // Back off to the start of the character that the limit falls into.
  const std::size_t cut = unicode::floor_char_boundary(body, graph_error_body_bytes);
  return std::string(body.substr(0, cut)) + "\u2026 (truncated)";
}

}  // namespace vl::commands
