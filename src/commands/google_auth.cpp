// Google sign-in and account commands.
#include "commands/google_auth.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "commands/account_refresh.hpp"
#include "model/account_replies.hpp"
#include "utils/log.hpp"
#include "utils/secure_storage.hpp"
#include "utils/time.hpp"

namespace vl::commands {
namespace {

using utils::AccountKind;

// A listed account's token needs renewing when its expiry has come or cannot be read.
bool needs_refresh(std::string_view expires_at) {
  // The empty result is tested first, so an unreadable expiry is never dereferenced. A token that
  // expires at 12:00:00 is still used at 11:59:59 and is renewed from 12:00:00 on.
  const auto expiry = utils::parse_rfc3339(expires_at);
  return !expiry || std::chrono::system_clock::now() >= *expiry;
}

// The accounts of one provider that can be used now. Only a token that can never be decrypted
// removes an account; a missing row or a busy or unreadable store leaves it out of this reply.
void gather_accounts(Context& ctx, AccountKind kind, const std::vector<utils::StoredAccountInfo>& rows,
                     const std::optional<std::string>& session_token, std::vector<model::ConnectedAccount>& out) {
  const bool google = kind == AccountKind::google;
  for (const auto& row : rows) {
    // The out parameter tells why a read failed, which the error text alone does not; the decision
    // to delete rests on it.
    utils::TokenReadFault fault = utils::TokenReadFault::none;
    auto tokens = utils::get_account_tokens(kind, row.account_id, &fault);
    if (!tokens.ok()) {
      // This test guards the deletion below. Widening it to other faults would disconnect accounts
      // over a store that is only busy for a moment.
      if (fault != utils::TokenReadFault::undecryptable) continue;
      // The reference points into tokens, so it holds only within this pass of the loop, which is
      // all the log lines need.
      const std::string& e = tokens.error().text;
      if (google) {
        utils::log_line(fmt::format("[google_auth] decrypt failed for account_id={}: {}",
                                    utils::account_log_id(row.account_id), e));
        utils::log_line(fmt::format("[oauth] account {} token retrieval failed; disconnecting: {}", row.account_id, e));
        // The deletion is recorded before the row goes. The result of the delete itself is
        // ignored: if it fails, the account is still left out of this reply and the next listing
        // comes across the row again.
        utils::log_google_token_deletion(row.account_id, "retrieve_tokens_failed", std::nullopt, e);
        (void)utils::delete_google_account(row.account_id);
      } else {
        utils::log_line(fmt::format("[microsoft_auth] decrypt failed for account_id={}: {}",
                                    utils::account_log_id(row.account_id), e));
        utils::log_line(
            fmt::format("[oauth] Microsoft account {} token retrieval failed; removing: {}", row.account_id, e));
        (void)utils::delete_microsoft_account(row.account_id);
      }
      continue;
    }
    if (needs_refresh(tokens->expires_at)) {
      // Only the Google renewal takes the session token. A failed renewal of either kind skips the
      // account but keeps its row, so a later call can try again.
      if (google) {
        auto refreshed = refresh_google_access_token(ctx.endpoints, row.account_id, session_token);
        if (!refreshed.ok()) {
          utils::log_line(fmt::format("[google_auth] account {} skipped after refresh failure: {}",
                                      utils::account_log_id(row.account_id), refreshed.error().text));
          continue;
        }
      } else if (!refresh_microsoft_access_token(ctx.endpoints, row.account_id).ok()) {
        continue;
      }
    }
    // The tokens are read once more because a renewal may have replaced them since the first read.
    // Here a failure of any kind only leaves the account out; nothing is deleted.
    if (!utils::get_account_tokens(kind, row.account_id).ok()) continue;
    model::ConnectedAccount account{row.account_id, row.email, google ? "google" : "microsoft", row.created_at,
                                    row.scopes, std::nullopt};
    // Stays unset for a Google account, so that not applicable can be told from false; for
    // Microsoft it follows from the scopes stored in the row.
    if (!google) account.microsoft_onenote_ready = model::has_notes_read_scope(row.scopes);
    out.push_back(std::move(account));
  }
}

}  // namespace

Reply initiate_google_oauth(Context&) { return not_built("initiate_google_oauth"); }
Reply consume_google_oauth_pkce_verifier(Context&, std::string) { return not_built("consume_google_oauth_pkce_verifier"); }
Reply store_google_oauth_tokens(Context&, std::string, std::string, std::int64_t, std::string) {
  return not_built("store_google_oauth_tokens");
}
Reply refresh_google_token(Context& ctx, std::string account_id, std::optional<std::string> session_token) {
  // The new token is not part of the reply; the caller learns only whether the renewal worked.
  VL_TRY_VOID(refresh_google_access_token(ctx.endpoints, account_id, session_token));
  return json::Value();
}

Reply disconnect_google_account(Context&, std::string account_id) {
  // Only the stored row goes; the grant is not revoked at Google.
  utils::log_google_token_deletion(account_id, "user_disconnect", std::nullopt, std::nullopt);
  // Unlike the clean-up during a listing, a failed delete is passed to the caller here, since
  // removing the row is the whole purpose of the command.
  VL_TRY_VOID(utils::delete_google_account(account_id));
  return json::Value();
}
Reply ensure_supabase_oauth_listener(Context&) { return not_built("ensure_supabase_oauth_listener"); }
Reply get_connected_accounts(Context& ctx, std::optional<std::string> session_token) {
  std::vector<model::ConnectedAccount> accounts;
  // Each provider's rows are read just before they are gathered, and both add to the same vector,
  // so Google accounts come first in the reply. If either list cannot be read, the whole command
  // fails, even when accounts of the other provider were already gathered.
  VL_TRY(auto google_rows, utils::list_google_accounts());
  gather_accounts(ctx, AccountKind::google, google_rows, session_token, accounts);
  VL_TRY(auto microsoft_rows, utils::list_microsoft_accounts());
  gather_accounts(ctx, AccountKind::microsoft, microsoft_rows, session_token, accounts);
  utils::log_line(fmt::format("[google_auth] returning {} google accounts to JS", accounts.size()));
  return json::to_value(accounts);
}
Reply open_url(Context&, std::string) { return not_built("open_url"); }
Reply get_google_oauth_config_resolution(Context&) { return not_built("get_google_oauth_config_resolution"); }
Reply oauth_debug_dump_google_credential_file(Context&) { return not_built("oauth_debug_dump_google_credential_file"); }
Reply oauth_debug_build_token_exchange_curl(Context&, std::string, std::string, std::optional<bool>) {
  return not_built("oauth_debug_build_token_exchange_curl");
}

}  // namespace vl::commands
