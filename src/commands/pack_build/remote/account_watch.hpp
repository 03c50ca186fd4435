// The accounts a build's remote items use, watched while they are fetched: one disconnected meanwhile
// (its row removed from the account store, by this program or another) is told to the command's
// token cache, which ends the account's requests in flight and fails its calls that follow.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "utils/account_token_cache.hpp"
#include "utils/secure_storage.hpp"

namespace vl::commands::build {

// How often the store is looked at: a request in flight stops within this and the HTTP client's
// own look at its interruption (a fraction of a second).
inline constexpr std::chrono::milliseconds account_watch_interval{100};

using WatchedAccount = std::pair<utils::AccountKind, std::string>;

class AccountWatch {
 public:
  // Nothing is watched without a cache or accounts.
  AccountWatch(std::shared_ptr<utils::AccountTokenCache> cache, std::vector<WatchedAccount> accounts);
  AccountWatch(const AccountWatch&) = delete;
  AccountWatch& operator=(const AccountWatch&) = delete;
  ~AccountWatch();

 private:
  void watch();
  std::shared_ptr<utils::AccountTokenCache> cache_;
  std::vector<WatchedAccount> accounts_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vl::commands::build
