// The account store `accounts.db` in the application-data folder: one table of connected Google
// accounts and one of Microsoft accounts. Every operation opens the file, does one job and
// closes it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "json/result.hpp"

namespace vl::utils {

inline constexpr std::string_view accounts_db_file_name = "accounts.db";
// How long an operation waits for another connection's lock.
inline constexpr int accounts_db_busy_timeout_ms = 5000;

// Creates `google_accounts`, then `microsoft_accounts`, when absent. Failures: the folder's own
// text, "Failed to open storage database: {}", "Failed to create google_accounts table: {}",
// "Failed to create microsoft_accounts table: {}".
Result<void> init_account_tables();

struct AccountCounts {
  std::int64_t google = 0;
  std::int64_t microsoft = 0;
};

// Rows of both tables. Failures: the folder's own text, "Failed to open storage database: {}",
// "Failed to count google_accounts: {}", "Failed to count microsoft_accounts: {}".
Result<AccountCounts> count_connected_accounts();

}  // namespace vl::utils
