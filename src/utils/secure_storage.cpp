// The account store's tables and counts.
#include "utils/secure_storage.hpp"

#include "utils/app_dirs.hpp"
#include "utils/database.hpp"

namespace vl::utils {
namespace {

// Both tables have the same eight columns; the tokens are stored encrypted.
constexpr std::string_view create_google_sql =
    "CREATE TABLE IF NOT EXISTS google_accounts ("
    "account_id TEXT PRIMARY KEY, email TEXT NOT NULL, access_token_encrypted TEXT NOT NULL, "
    "refresh_token_encrypted TEXT NOT NULL, expires_at TEXT NOT NULL, scopes_json TEXT NOT NULL, "
    "created_at TEXT NOT NULL, last_used_at TEXT)";
constexpr std::string_view create_microsoft_sql =
    "CREATE TABLE IF NOT EXISTS microsoft_accounts ("
    "account_id TEXT PRIMARY KEY, email TEXT NOT NULL, access_token_encrypted TEXT NOT NULL, "
    "refresh_token_encrypted TEXT NOT NULL, expires_at TEXT NOT NULL, scopes_json TEXT NOT NULL, "
    "created_at TEXT NOT NULL, last_used_at TEXT)";

Result<db::Connection> open_accounts_db() {
  VL_TRY(std::filesystem::path dir, ensure_app_support_dir());
  auto connection = db::Connection::open(dir / accounts_db_file_name, db::OpenMode::read_write_create);
  if (!connection.ok()) return fail("Failed to open storage database: {}", connection.error().text);
  if (auto busy = connection->set_busy_timeout(accounts_db_busy_timeout_ms); !busy.ok()) {
    return fail("Failed to open storage database: {}", busy.error().text);
  }
  return connection;
}

Result<std::int64_t> count_rows(db::Connection& connection, std::string_view sql) {
  return db::query_single_row(connection, sql, {}, [](const db::Statement& row) { return row.int64(0); });
}

}  // namespace

Result<void> init_account_tables() {
  VL_TRY(db::Connection connection, open_accounts_db());
  if (auto r = connection.execute(create_google_sql); !r.ok()) {
    return fail("Failed to create google_accounts table: {}", r.error().text);
  }
  if (auto r = connection.execute(create_microsoft_sql); !r.ok()) {
    return fail("Failed to create microsoft_accounts table: {}", r.error().text);
  }
  return {};
}

Result<AccountCounts> count_connected_accounts() {
  VL_TRY(db::Connection connection, open_accounts_db());
  AccountCounts counts;
  auto google = count_rows(connection, "SELECT COUNT(*) FROM google_accounts");
  if (!google.ok()) return fail("Failed to count google_accounts: {}", google.error().text);
  counts.google = *google;
  auto microsoft = count_rows(connection, "SELECT COUNT(*) FROM microsoft_accounts");
  if (!microsoft.ok()) return fail("Failed to count microsoft_accounts: {}", microsoft.error().text);
  counts.microsoft = *microsoft;
  return counts;
}

}  // namespace vl::utils
