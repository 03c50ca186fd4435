// The answers of the identity services as the account code reads them: the Microsoft token
// endpoint (exchange and refresh forms), Graph's "/v1.0/me", the hosted backend's Google token
// refresh and the People API. Read strictly by name from the whole body; they are never written.
// read_identity_reply also serves other answers that may carry secrets or content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

// The token endpoint's answer to the exchange of an authorization code.
struct MicrosoftTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_in = 0;  // seconds from the moment the answer is read; may be negative
  std::optional<std::string> scope;  // granted scopes separated by blanks
};

// The same endpoint's answer to a refresh-token grant: the exchange form without `scope`, which
// is skipped as an unknown key. A record of the same name, for its own reader.
namespace token_refresh {
struct MicrosoftTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_in = 0;
};
}  // namespace token_refresh

struct GraphMe {
  std::string id;
  std::optional<std::string> mail;
  std::optional<std::string> userPrincipalName;
};

// The hosted backend's answer to a Google token refresh; it carries no refresh token.
struct RefreshResponse {
  std::string access_token;
  std::int64_t expires_in = 0;
};

struct EmailAddress {
  std::string value;
};

struct PeopleResponse {
  std::vector<EmailAddress> emailAddresses;
};

// Reads a record from a whole answer body. A failure is the reader's message and position; a
// string value that the reader would quote (it may be a token) is replaced by its type.
template <class T>
Result<T> read_identity_reply(std::string_view body);

std::string without_quoted_values(std::string_view message);

// The reading used by the Microsoft token refresh.
inline Result<token_refresh::MicrosoftTokenResponse> parse_microsoft_token_response(std::string_view body) {
  return read_identity_reply<token_refresh::MicrosoftTokenResponse>(body);
}

}  // namespace vl::model

#define VL_ID_FIELD(T, key, presence) vl::json::field(#key, &T::key, vl::json::Presence::presence)
VL_RECORD(vl::model::MicrosoftTokenResponse,
          VL_ID_FIELD(vl::model::MicrosoftTokenResponse, access_token, required),
          VL_ID_FIELD(vl::model::MicrosoftTokenResponse, refresh_token, optional),
          VL_ID_FIELD(vl::model::MicrosoftTokenResponse, expires_in, required),
          VL_ID_FIELD(vl::model::MicrosoftTokenResponse, scope, optional))
VL_RECORD(vl::model::token_refresh::MicrosoftTokenResponse,
          VL_ID_FIELD(vl::model::token_refresh::MicrosoftTokenResponse, access_token, required),
          VL_ID_FIELD(vl::model::token_refresh::MicrosoftTokenResponse, refresh_token, optional),
          VL_ID_FIELD(vl::model::token_refresh::MicrosoftTokenResponse, expires_in, required))
VL_RECORD(vl::model::GraphMe,
          VL_ID_FIELD(vl::model::GraphMe, id, required),
          VL_ID_FIELD(vl::model::GraphMe, mail, optional),
          VL_ID_FIELD(vl::model::GraphMe, userPrincipalName, optional))
VL_RECORD(vl::model::RefreshResponse,
          VL_ID_FIELD(vl::model::RefreshResponse, access_token, required),
          VL_ID_FIELD(vl::model::RefreshResponse, expires_in, required))
VL_RECORD(vl::model::EmailAddress, VL_ID_FIELD(vl::model::EmailAddress, value, required))
VL_RECORD(vl::model::PeopleResponse, VL_ID_FIELD(vl::model::PeopleResponse, emailAddresses, required))
#undef VL_ID_FIELD

namespace vl::model {
template <class T>
Result<T> read_identity_reply(std::string_view body) {
  auto record = json::read_text<T>(body);
  if (!record.ok()) return fail_text(without_quoted_values(record.error().text));
  return record;
}
}  // namespace vl::model
