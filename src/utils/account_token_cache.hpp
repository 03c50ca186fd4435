// The account tokens one command has read (a pack build is one command), kept in memory with their
// expiry: the account store is read once per account and its `last_used_at` written once, however
// many requests the command sends. A renewal puts the new tokens here as it writes them.
// Safe from any thread; the requests of a build run on several.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/secure_storage.hpp"

namespace vl::utils {

class AccountTokenCache {
 public:
  std::optional<StoredTokens> find(AccountKind kind, std::string_view account_id) const;
  void put(AccountKind kind, std::string_view account_id, StoredTokens tokens);
  // True the first time it is asked for an account: that read records the time of use.
  bool first_use(AccountKind kind, std::string_view account_id);
  // A service refused `access_token` and it was renewed because of that: a second refusal of the
  // token that renewal gave is not answered with another renewal.
  void note_renewed_after_refusal(AccountKind kind, std::string_view account_id, std::string_view new_token);
  bool renewed_after_refusal(AccountKind kind, std::string_view account_id, std::string_view access_token) const;
  // The account cannot be used in this command (its renewal failed or timed out, its tokens
  // cannot be read): every later call of the account fails at once with `text` instead of asking
  // the provider again.
  void note_unusable(AccountKind kind, std::string_view account_id, std::string text);
  std::optional<std::string> unusable(AccountKind kind, std::string_view account_id) const;
  // The account was disconnected while the command ran: its requests stop and its calls fail.
  void mark_disconnected(AccountKind kind, std::string_view account_id);
  bool disconnected(AccountKind kind, std::string_view account_id) const;
  // Set for a work that must stop once an account goes (a build): every use of an account looks
  // at the store first, so no request leaves with the token of an account already disconnected.
  void look_for_disconnects() { look_for_disconnects_ = true; }
  bool looks_for_disconnects() const { return look_for_disconnects_; }

 private:
  struct Entry {
    std::optional<StoredTokens> tokens;
    bool used = false;
    std::optional<std::string> renewed_token;
    std::optional<std::string> unusable;
    bool disconnected = false;
  };
  static std::string key(AccountKind kind, std::string_view account_id);
  mutable std::mutex mutex_;
  std::atomic<bool> look_for_disconnects_{false};
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vl::utils
