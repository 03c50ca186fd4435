// Google API GETs with the bearer token.
#include "commands/google/google_request.hpp"

#include <fmt/format.h>

#include "utils/endpoints.hpp"

namespace vl::commands {

namespace http = utils::http;

http::Limits google_json_limits() {
  http::Limits limits;
  limits.max_body_bytes = http::json_reply_max_bytes;
  return limits;
}

GoogleAnswer google_get(std::string_view access_token, const std::string& url) {
  return google_get(access_token, url, google_json_limits());
}

GoogleAnswer google_get(std::string_view access_token, const std::string& url, const http::Limits& limits) {
  // The token goes only to https, or to this machine.
  if (auto allowed = utils::check_remote_address(url); !allowed.ok()) {
    return {GoogleAnswer::Kind::no_response, 0, allowed.error().text};
  }
  auto outcome = http::perform({http::Method::get, url, {{"Authorization", "Bearer " + std::string(access_token)}}, {}},
                               limits);
  if (auto* failure = std::get_if<http::Failure>(&outcome)) {
    // 1. No response head: nothing came back. 2. An error status whose body was lost: the body
    // counts as empty. 3. A success whose body was lost or too long: the body could not be read.
    if (!failure->head_status) return {GoogleAnswer::Kind::no_response, 0, std::move(failure->message)};
    if (!http::is_success(*failure->head_status)) return {GoogleAnswer::Kind::error_status, *failure->head_status, {}};
    return {GoogleAnswer::Kind::unreadable, *failure->head_status, std::move(failure->message)};
  }
  auto& response = std::get<http::Response>(outcome);
  if (!http::is_success(response.status)) {
    return {GoogleAnswer::Kind::error_status, response.status, http::body_text(response)};
  }
  return {GoogleAnswer::Kind::body, response.status, std::move(response.body)};
}

std::string google_call_error(const GoogleAnswer& answer, const GoogleCallTexts& texts) {
  switch (answer.kind) {
    case GoogleAnswer::Kind::no_response: return fmt::format("{}{}", texts.send, answer.text);
    case GoogleAnswer::Kind::error_status:
      return fmt::format("{}{} - {}", texts.status, http::status_text(answer.status), answer.text);
    case GoogleAnswer::Kind::unreadable: return fmt::format("{}{}", texts.parse, answer.text);
    case GoogleAnswer::Kind::body: break;
  }
  return fmt::format("{}{}", texts.parse, decode_failure_text);
}

Error google_call_failure(const GoogleAnswer& answer, const GoogleCallTexts& texts) {
  Error error = fail_text(google_call_error(answer, texts));
  if (answer.kind == GoogleAnswer::Kind::error_status && http::is_gone(answer.status)) error.kind = ErrorKind::gone;
  return error;
}

}  // namespace vl::commands
