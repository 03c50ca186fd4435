// One authorised GET to a Google API (Gmail, Drive) and the three error texts of each call: no
// response, an error status with the whole body, a body that cannot be read or is not the record.
// The caller takes the token first; nothing here reads the account store.
#pragma once

#include <string>
#include <string_view>

#include "json/result.hpp"
#include "model/identity_replies.hpp"
#include "utils/http.hpp"

namespace vl::commands {

// What one GET brought back, before a call puts its own words around it.
struct GoogleAnswer {
  enum class Kind { body, no_response, error_status, unreadable };
  Kind kind = Kind::no_response;
  long status = 0;
  // body: the raw bytes of a 2xx answer. no_response, unreadable: the client's description.
  // error_status: the body as text in its charset, empty when it could not be read; never cut.
  std::string text;
};

// The bounds of a JSON call: the usual ones with the body capped at utils::http::json_reply_max_bytes.
utils::http::Limits google_json_limits();

GoogleAnswer google_get(std::string_view access_token, const std::string& url);
// The same under the caller's bounds (a download's deadline, cap and cancel flag).
GoogleAnswer google_get(std::string_view access_token, const std::string& url, const utils::http::Limits& limits);

// The words of one call, each followed by its detail: "Failed to get thread: " {e},
// "Get thread failed: " {status} " - " {body}, "Failed to parse thread: " {e}.
struct GoogleCallTexts {
  std::string_view send;
  std::string_view status;
  std::string_view parse;
  // Whether the reader's own message follows "error decoding response body" in the parse text;
  // its quoted values are left out (they may be mail content).
  bool reader_detail = true;
};

inline constexpr std::string_view decode_failure_text = "error decoding response body";

// The call's text for an answer that is not a 2xx body.
std::string google_call_error(const GoogleAnswer& answer, const GoogleCallTexts& texts);
// The same as an error, of the kind `gone` when the service answered that the item is not there.
Error google_call_failure(const GoogleAnswer& answer, const GoogleCallTexts& texts);

// The GET, its 2xx body read by `parse` (body text → Result of the record).
template <class Parse>
auto google_get_parsed(std::string_view access_token, const std::string& url, const GoogleCallTexts& texts,
                       Parse&& parse, const utils::http::Limits& limits = google_json_limits())
    -> decltype(parse(std::string_view{})) {
  GoogleAnswer answer = google_get(access_token, url, limits);
  if (answer.kind != GoogleAnswer::Kind::body) return google_call_failure(answer, texts);
  auto record = parse(std::string_view(answer.text));
  if (!record.ok()) {
    if (!texts.reader_detail) return fail("{}{}", texts.parse, decode_failure_text);
    return fail("{}{}: {}", texts.parse, decode_failure_text, record.error().text);
  }
  return record;
}

// The GET read as the record T; the reader's message keeps no quoted value of the body.
template <class T>
Result<T> google_get_record(std::string_view access_token, const std::string& url, const GoogleCallTexts& texts,
                            const utils::http::Limits& limits = google_json_limits()) {
  return google_get_parsed(
      access_token, url, texts, [](std::string_view body) { return model::read_identity_reply<T>(body); }, limits);
}

}  // namespace vl::commands
