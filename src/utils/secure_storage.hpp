// The account store `accounts.db` in the application-data folder: one table of connected Google
// accounts and one of Microsoft accounts, with both tokens of each encrypted (token_cipher.hpp).
// Every operation opens the file, does one job and closes it again. The file and the key file
// beside it are private to their owner (0600) in a folder that is private too (0700).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace vl::utils {

inline constexpr std::string_view accounts_db_file_name = "accounts.db";
// How long an operation waits for another connection's lock.
inline constexpr int accounts_db_busy_timeout_ms = 5000;

enum class AccountKind { google, microsoft };

// The decrypted tokens of one account with the stored expiry text, not parsed.
struct StoredTokens {
  std::string access_token;
  std::string refresh_token;
  std::string expires_at;
  friend bool operator==(const StoredTokens&, const StoredTokens&) = default;
};

// One listed account without its tokens.
struct StoredAccountInfo {
  std::string account_id;
  std::string email;
  std::vector<std::string> scopes;  // empty when the stored text is not a JSON array of strings
  std::string created_at;           // time of the last store of the row
  std::optional<std::string> last_used_at;
  // Why the account must be signed in again; none while it is usable.
  std::optional<std::string> reconnect_reason;
  friend bool operator==(const StoredAccountInfo&, const StoredAccountInfo&) = default;
};

// Creates `google_accounts`, then `microsoft_accounts` and the reconnection marks, when absent.
// Every operation below does the same on its way in, so a store is usable from whichever entry
// point opens it first. A file that is no database or a damaged one is set aside beside itself
// ("accounts.db.unreadable-{time}") and a new store started, so the user can sign in again.
// Failures: the folder's own text, "Failed to open storage database: {}", "Failed to create
// google_accounts table: {}", "Failed to create microsoft_accounts table: {}".
Result<void> init_account_tables();

struct AccountCounts {
  std::int64_t google = 0;
  std::int64_t microsoft = 0;
};

// Rows of both tables. Failures: the folder's own text, "Failed to open storage database: {}",
// "Failed to count google_accounts: {}", "Failed to count microsoft_accounts: {}".
Result<AccountCounts> count_connected_accounts();

// Writes the row whole (INSERT OR REPLACE): `created_at` and `last_used_at` become now, and the
// row comes after all others in the table's natural order. Nothing is written when encryption
// fails. Failures: the cipher's texts, "Failed to serialize scopes: {}", "Failed to store tokens:
// {}" (Google) or "Failed to store Microsoft tokens: {}".
Result<void> store_google_tokens(std::string_view account_id, std::string_view email, std::string_view access_token,
                                 std::string_view refresh_token, std::string_view expires_at,
                                 const std::vector<std::string>& scopes);
Result<void> store_microsoft_tokens(std::string_view account_id, std::string_view email,
                                    std::string_view access_token, std::string_view refresh_token,
                                    std::string_view expires_at, const std::vector<std::string>& scopes);

// Replaces the tokens and expiry of a row that still exists, keeping its e-mail address and
// scopes, as one transaction: a renewal never brings back an account that was disconnected while
// it ran. False when there is no row (nothing is written). Failures as for the store.
Result<bool> replace_tokens_if_present(AccountKind kind, std::string_view account_id, std::string_view access_token,
                                       std::string_view refresh_token, std::string_view expires_at);

// Why a token read failed: only `undecryptable` means the row can never be read again.
enum class TokenReadFault { none, missing, store, undecryptable };

// The tokens of the account; stamps `last_used_at` (a failure of that is ignored). A row that
// only the earlier derived key opens is re-encrypted with the data key on the way. Failures:
// "Failed to prepare statement: {}", "No tokens found for account: {id}" / "No Microsoft tokens
// found for account: {id}", "Failed to retrieve tokens: {}" / "Failed to read Microsoft tokens:
// {}", the token key's texts, and the decryption texts.
Result<StoredTokens> get_google_tokens(std::string_view account_id, TokenReadFault* fault = nullptr);
Result<StoredTokens> get_microsoft_tokens(std::string_view account_id, TokenReadFault* fault = nullptr);
// Whether a token read records the time of use; a cache that serves many calls from one read
// records it once.
enum class StampUse { no, yes };
Result<StoredTokens> get_account_tokens(AccountKind kind, std::string_view account_id,
                                        TokenReadFault* fault = nullptr, StampUse stamp = StampUse::yes);

// Whether the account has a row, without reading its tokens: a cheap look for a work that must
// stop once the account is disconnected.
Result<bool> account_row_exists(AccountKind kind, std::string_view account_id);

// Sets `last_used_at` of the account to now; nothing when there is no row.
Result<void> record_account_use(AccountKind kind, std::string_view account_id);

// Marks a stored account as needing reconnection, with the reason shown to the user; a later
// store of its tokens (a sign-in or a refresh) clears it, as does its deletion. False when there
// is no such row. The account is never deleted for this: the user decides.
Result<bool> mark_needs_reconnect(AccountKind kind, std::string_view account_id, std::string_view reason);

// Every row in the table's natural order. Failures: "Failed to prepare statement: {}", "Failed
// to query accounts: {}" / "Failed to query Microsoft accounts: {}", "Failed to read account: {}"
// / "Failed to read Microsoft account: {}"; no partial list.
Result<std::vector<StoredAccountInfo>> list_google_accounts();
Result<std::vector<StoredAccountInfo>> list_microsoft_accounts();

// Succeeds whether or not a row matched; the account's reconnection mark goes with it. Failures: "Failed to delete tokens: {}" (Google),
// "Failed to delete Microsoft account: {}".
Result<void> delete_google_account(std::string_view account_id);
Result<void> delete_microsoft_account(std::string_view account_id);

// The encrypted text form under the store's data key; "Encryption failed: {}" or the key's text.
Result<std::string> encrypt_token(std::string_view token);
// The token; the decryption texts, or the key's text.
Result<std::string> decrypt_token(std::string_view encrypted);

// An account id as diagnostic lines show it: its first 8 bytes, or the whole id when it is not
// longer or the cut would split a character.
std::string account_log_id(std::string_view account_id);

// Trims Unicode white space; longer than `max_chars` characters keeps that many and adds
// "…(truncated)".
std::string truncate_error_body(std::string_view text, std::size_t max_chars);

// Prints "[google_auth] delete_tokens account_id={} trigger={} http_status={} google_error_body={}"
// on standard error, before a Google account's row is deleted; deletes nothing itself.
void log_google_token_deletion(std::string_view account_id, std::string_view trigger,
                               std::optional<std::uint16_t> http_status, std::optional<std::string_view> error_body);

}  // namespace vl::utils
