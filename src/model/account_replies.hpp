// The connected account as the front end sees it; tokens never leave the core. Written only,
// compact; `microsoft_onenote_ready` is left out when absent (Google accounts).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

struct ConnectedAccount {
  std::string account_id;  // the account store's id; passed back as `accountId`
  std::string email;
  std::string provider;      // "google" or "microsoft"
  std::string connected_at;  // as the account store keeps it
  std::vector<std::string> scopes;
  std::optional<bool> microsoft_onenote_ready;  // Microsoft accounts only
  // The account is kept but must be signed in again (its stored tokens cannot be opened, or the
  // provider refused to renew them), with the reason shown beside it; absent while usable.
  bool needs_reconnect = false;
  std::optional<std::string> reconnect_reason;
  friend bool operator==(const ConnectedAccount&, const ConnectedAccount&) = default;
};

// The scope that lets the program read OneNote pages.
inline constexpr std::string_view onenote_read_scope = "Notes.Read";

// True when one scope is exactly "Notes.Read", ASCII letter case ignored; a longer scope that only
// ends with it does not count.
bool has_notes_read_scope(const std::vector<std::string>& scopes);

}  // namespace vl::model

VL_RECORD(vl::model::ConnectedAccount,
          vl::json::field("account_id", &vl::model::ConnectedAccount::account_id, vl::json::Presence::required),
          vl::json::field("email", &vl::model::ConnectedAccount::email, vl::json::Presence::required),
          vl::json::field("provider", &vl::model::ConnectedAccount::provider, vl::json::Presence::required),
          vl::json::field("connected_at", &vl::model::ConnectedAccount::connected_at, vl::json::Presence::required),
          vl::json::field("scopes", &vl::model::ConnectedAccount::scopes, vl::json::Presence::required),
          vl::json::field("microsoft_onenote_ready", &vl::model::ConnectedAccount::microsoft_onenote_ready,
                          vl::json::Presence::optional, vl::json::omit_when_empty),
          vl::json::field("needs_reconnect", &vl::model::ConnectedAccount::needs_reconnect,
                          vl::json::Presence::default_value),
          vl::json::field("reconnect_reason", &vl::model::ConnectedAccount::reconnect_reason,
                          vl::json::Presence::optional, vl::json::omit_when_empty))
