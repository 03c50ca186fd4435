// The watch over a build's accounts.
#include "commands/pack_build/remote/account_watch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "utils/log.hpp"

namespace vl::commands::build {

AccountWatch::AccountWatch(std::shared_ptr<utils::AccountTokenCache> cache, std::vector<WatchedAccount> accounts)
    : cache_(std::move(cache)), accounts_(std::move(accounts)) {
  // Sorting puts equal accounts side by side, as std::unique needs, so ten items of one account
  // cost one lookup a round.
  std::sort(accounts_.begin(), accounts_.end());
  accounts_.erase(std::unique(accounts_.begin(), accounts_.end()), accounts_.end());
  if (!cache_ || accounts_.empty()) return;
  cache_->look_for_disconnects();
  thread_ = std::thread([this] { watch(); });
}

AccountWatch::~AccountWatch() {
  {
    // Set under the mutex, so the flag cannot change between the watcher's test of it and its
    // sleep, which would lose the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AccountWatch::watch() {
  std::unique_lock lock(mutex_);
  // False after 100 ms without a stop starts a round; true ends the thread.
  while (!stop_.wait_for(lock, account_watch_interval, [this] { return stopping_; })) {
    // Released during the store lookups, so the destructor can set the flag meanwhile; its join
    // still waits for the round to finish.
    lock.unlock();
    for (const auto& [kind, id] : accounts_) {
      if (cache_->disconnected(kind, id)) continue;
      // A store that cannot be read says nothing of the account.
      if (auto exists = utils::account_row_exists(kind, id); exists && !*exists) {
        cache_->mark_disconnected(kind, id);
        utils::log_warning(fmt::format("[varnelith] Account {} was disconnected during the build; its requests stop",
                                       utils::account_log_id(id)));
      }
    }
    lock.lock();
  }
}

}  // namespace vl::commands::build
