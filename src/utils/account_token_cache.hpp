// The account tokens one command has read (a pack build is one command), kept in memory with their
// expiry: the account store is read once per account and its `last_used_at` written once, however
// many requests the command sends. A renewal puts the new tokens here as it writes them.
// Safe from any thread; the requests of a build run on several.
#pragma once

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

 private:
  struct Entry {
    std::optional<StoredTokens> tokens;
    bool used = false;
    std::optional<std::string> renewed_token;
  };
  static std::string key(AccountKind kind, std::string_view account_id);
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vl::utils
