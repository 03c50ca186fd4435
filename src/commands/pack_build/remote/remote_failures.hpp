// How the failure of a thread, cloud file or page is recorded: by what it says of the item.
#pragma once

#include <optional>
#include <string>

#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/remote/account_watch.hpp"

namespace vl::commands::build {

// 1. The item's account was disconnected during the build: it fails as "account disconnected"
//    and its earlier document is not kept. 2. Its source answered that it is gone (404, 410): it
//    leaves the pack, named as removed at the source. 3. Otherwise (a passing failure) the
//    document of the last build stands in for it.
void record_remote_failure(BuildRun& run, const std::string& key, std::string name, std::string reason, bool gone,
                           const std::optional<WatchedAccount>& account);

// Whether the build's token cache knows the account as disconnected.
bool account_disconnected(const BuildRun& run, const WatchedAccount& account);

}  // namespace vl::commands::build
