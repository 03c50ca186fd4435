// The failures of remote items.
#include "commands/pack_build/remote/remote_failures.hpp"

#include "commands/accounts/account_refresh.hpp"
#include "commands/pack_build/processing/item_failures.hpp"

namespace vl::commands::build {

bool account_disconnected(const BuildRun& run, const WatchedAccount& account) {
  // Without endpoints or a token cache nothing is known of the account, so the answer is false and
  // the failure is judged by `gone` alone.
  return run.request.endpoints && run.request.endpoints->tokens &&
         run.request.endpoints->tokens->disconnected(account.first, account.second);
}

void record_remote_failure(BuildRun& run, const std::string& key, std::string name, std::string reason, bool gone,
                           const std::optional<WatchedAccount>& account) {
  // Asked before `gone`: an item answered with 404 whose account is also disconnected counts as
  // failed, not as removed at its source, and the caller's `reason` gives way to the fixed text.
  if (account && account_disconnected(run, *account)) {
    record_failed_item(run, key, std::move(name), std::string(account_disconnected_text));
    return;
  }
  if (gone) {
    record_removed_item(run, key, std::move(name), std::move(reason));
    return;
  }
  record_failed_remote_item(run, key, std::move(name), std::move(reason));
}

}  // namespace vl::commands::build
