// The account store's start-up operations: table creation and row counts.
#include "utils/secure_storage.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"
#include "utils/database.hpp"

namespace {

namespace fs = std::filesystem;
using vl::utils::count_connected_accounts;
using vl::utils::init_account_tables;

class AccountStore : public vl::test::AppDataTest {
 protected:
  fs::path db_path() const { return app_dir() / "accounts.db"; }
  vl::db::Connection open() const {
    auto c = vl::db::Connection::open(db_path(), vl::db::OpenMode::read_write);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
};

TEST_F(AccountStore, FreshFolderGetsBothTablesWithTheirColumns) {
  ASSERT_TRUE(init_account_tables().ok());
  EXPECT_TRUE(fs::is_directory(app_dir() / "projects"));
  EXPECT_TRUE(fs::is_directory(app_dir() / "logs"));

  auto db = open();
  for (std::string_view table : {"google_accounts", "microsoft_accounts"}) {
    SCOPED_TRACE(table);
    auto st = db.prepare(fmt::format("SELECT name, type, \"notnull\", pk FROM pragma_table_info('{}')", table));
    ASSERT_TRUE(st.ok());
    std::string columns;
    while (*st->step()) {
      columns += fmt::format("{} {} {} {};", *st->text(0), *st->text(1), *st->int64(2), *st->int64(3));
    }
    EXPECT_EQ(columns,
              "account_id TEXT 0 1;email TEXT 1 0;access_token_encrypted TEXT 1 0;refresh_token_encrypted TEXT 1 0;"
              "expires_at TEXT 1 0;scopes_json TEXT 1 0;created_at TEXT 1 0;last_used_at TEXT 0 0;");
  }
  auto counts = count_connected_accounts();
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->google, 0);
  EXPECT_EQ(counts->microsoft, 0);
}

TEST_F(AccountStore, CountsRowsAndKeepsThemAcrossStarts) {
  ASSERT_TRUE(init_account_tables().ok());
  {
    auto db = open();
    auto insert = [](std::string_view table) {
      return fmt::format("INSERT INTO {} VALUES (?1, 'a@example.com', 'x', 'y', '2026-01-01T00:00:00+00:00', "
                         "'[]', 'now', NULL)",
                         table);
    };
    for (const char* id : {"g1", "g2", "g3"}) ASSERT_TRUE(db.execute(insert("google_accounts"), {id}).ok());
    ASSERT_TRUE(db.execute(insert("microsoft_accounts"), {"m1"}).ok());
  }
  ASSERT_TRUE(init_account_tables().ok());
  auto counts = count_connected_accounts();
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->google, 3);
  EXPECT_EQ(counts->microsoft, 1);
}

TEST_F(AccountStore, ReportsEachFailureWithItsText) {
  env_.unset("APPDATA");
  const std::string no_app_data = "APPDATA environment variable not set; cannot store app data.";
  EXPECT_EQ(init_account_tables().error().text, no_app_data);
  EXPECT_EQ(count_connected_accounts().error().text, no_app_data);
  env_.set("APPDATA", app_data_.string());

  // Not a database: the open is lazy, so the first statement fails.
  vl::test::write_file(db_path(), std::string(4096, 'z'));
  EXPECT_EQ(init_account_tables().error().text, "Failed to create google_accounts table: file is not a database");
  fs::remove(db_path());

  fs::create_directories(db_path());
  EXPECT_EQ(init_account_tables().error().text, "Failed to open storage database: unable to open database file");
  fs::remove(db_path());

  // Only one table: the second count fails after the first succeeded.
  {
    auto db = vl::db::Connection::open(db_path(), vl::db::OpenMode::read_write_create);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute("CREATE TABLE google_accounts (account_id TEXT)").ok());
  }
  const auto text = count_connected_accounts().error().text;
  EXPECT_TRUE(text.starts_with("Failed to count microsoft_accounts: no such table: microsoft_accounts")) << text;
}

}  // namespace
