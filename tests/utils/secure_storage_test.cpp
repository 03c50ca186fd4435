// The account store: tables and counts, encrypted rows, the data key, listing, deletion, and the
// diagnostic helpers.
#include "utils/secure_storage.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "test_env.hpp"
#include "utils/base64.hpp"
#include "utils/database.hpp"
#include "utils/token_cipher.hpp"

namespace {

namespace fs = std::filesystem;
using vl::utils::count_connected_accounts;
using vl::utils::init_account_tables;
using namespace vl::utils;

// Each test starts with its own application folder and with the account tables already created.
// Tests then call the store's functions, and use open() to look at or alter rows behind their
// back.
class AccountStore : public vl::test::AppDataTest {
 protected:
  fs::path db_path() const { return app_dir() / "accounts.db"; }
  void SetUp() override {
    // The base class makes the folders and sets APPDATA, so it has to run before the tables are
    // created.
    AppDataTest::SetUp();
    ASSERT_TRUE(init_account_tables().ok());
  }
  // A second, direct connection to the same file. The mode does not include creation, so the file
  // must already exist. A failed open is recorded with EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  vl::db::Connection open() const {
    auto c = vl::db::Connection::open(db_path(), vl::db::OpenMode::read_write);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
};

TEST_F(AccountStore, FreshFolderGetsBothTablesWithTheirColumns) {
  // SetUp has already done this once, so the call also shows that creating the tables again
  // succeeds.
  ASSERT_TRUE(init_account_tables().ok());
  EXPECT_TRUE(fs::is_directory(app_dir() / "projects"));
  EXPECT_TRUE(fs::is_directory(app_dir() / "logs"));

  auto db = open();
  for (std::string_view table : {"google_accounts", "microsoft_accounts"}) {
    SCOPED_TRACE(table);
    // The name notnull is quoted because it is an SQLite keyword. Each row becomes "name type
    // notnull pk;", so the comparison below fixes the column order too, on which the INSERT
    // statements without column names in these tests depend.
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
    // A table name cannot be bound as a parameter, so it is formatted into the text, while the id
    // stays bound as ?1.
    auto insert = [](std::string_view table) {
      return fmt::format("INSERT INTO {} VALUES (?1, 'a@example.com', 'x', 'y', '2026-01-01T00:00:00+00:00', "
                         "'[]', 'now', NULL)",
                         table);
    };
    for (const char* id : {"g1", "g2", "g3"}) ASSERT_TRUE(db.execute(insert("google_accounts"), {id}).ok());
    ASSERT_TRUE(db.execute(insert("microsoft_accounts"), {"m1"}).ok());
  }
  // The block above has closed its connection, so this is like a new start on an existing file:
  // the rows must survive the creation of the tables.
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
  // APPDATA has to be back before the next steps. db_path() is built from app_data_ and would work
  // without it, but the store's functions read the environment.
  env_.set("APPDATA", app_data_.string());

  fs::remove(db_path());
  // A folder in the place of the database file makes SQLite fail to open it. It stays empty, so
  // the plain remove below is enough to clear it.
  fs::create_directories(db_path());
  EXPECT_EQ(init_account_tables().error().text, "Failed to open storage database: unable to open database file");
  fs::remove(db_path());

  // A store made by someone else with only one of the tables: the other is created on the way in.
  {
    auto db = vl::db::Connection::open(db_path(), vl::db::OpenMode::read_write_create);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute("CREATE TABLE google_accounts (account_id TEXT)").ok());
  }
  // No init call comes before this one: counting itself adds the missing microsoft_accounts table
  // and finds it empty.
  EXPECT_EQ(count_connected_accounts()->microsoft, 0);
}


// The mask drops the file type bits, leaving the permissions to compare with values such as 0600.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Returns the first column of the row whose id is bound as ?1. If the query fails, the failure is
// recorded and an empty string returned, so the caller's own checks still run.
std::string column(vl::db::Connection& db, std::string_view sql, std::string_view id) {
  auto value = vl::db::query_single_row(db, sql, {id}, [](const vl::db::Statement& row) { return row.text(0); });
  EXPECT_TRUE(value.ok()) << sql;
  return value.ok() ? *value : std::string();
}

TEST_F(AccountStore, StoredTokensComeBackByteForByte) {
  const std::vector<std::string> scopes = {"openid", "https://www.googleapis.com/auth/gmail.readonly"};
  // The expiry is kept as text and not parsed or normalised: "Z" does not turn into "+00:00", and
  // "tomorrow" is accepted as it stands.
  for (const char* expiry : {"2030-01-02T03:04:05+00:00", "2030-01-02T03:04:05Z", "tomorrow"}) {
    SCOPED_TRACE(expiry);
    ASSERT_TRUE(store_google_tokens("g1", "a@example.com", "ya29.\u00e9\"x", "1//refresh", expiry, scopes).ok());
    auto tokens = get_google_tokens("g1");
    ASSERT_TRUE(tokens.ok()) << tokens.error().text;
    EXPECT_EQ(*tokens, (StoredTokens{"ya29.\u00e9\"x", "1//refresh", expiry}));
  }
  // An empty access token is a value like any other and comes back as an empty string, not as an
  // error.
  ASSERT_TRUE(store_microsoft_tokens("m1", "b@example.com", "", "r", "2030-01-01T00:00:00+00:00", {}).ok());
  EXPECT_EQ(get_microsoft_tokens("m1")->access_token, "");

  // The row holds neither token in the clear.
  auto db = open();
  // Joining the three columns lets one string serve all the checks: the tokens must not be found
  // in it, while the scopes are stored as plain JSON and must be.
  const auto stored = column(db, "SELECT access_token_encrypted || refresh_token_encrypted || scopes_json FROM "
                                 "google_accounts WHERE account_id = ?1", "g1");
  EXPECT_EQ(stored.find("ya29"), std::string::npos);
  EXPECT_EQ(stored.find("refresh"), std::string::npos);
  EXPECT_NE(stored.find(R"(["openid","https://www.googleapis.com/auth/gmail.readonly"])"), std::string::npos);
}

TEST_F(AccountStore, StoringAgainReplacesTheRowAndMovesItLast) {
  ASSERT_TRUE(store_google_tokens("g1", "a@example.com", "a1", "r1", "2030-01-01T00:00:00+00:00", {"x"}).ok());
  ASSERT_TRUE(store_google_tokens("g2", "b@example.com", "a2", "r2", "2030-01-01T00:00:00+00:00", {}).ok());
  // The second store of g1 replaces email, scopes and tokens and gives the row a new place: the
  // list goes from g1, g2 to g2, g1.
  ASSERT_TRUE(store_google_tokens("g1", "a2@example.com", "a3", "r3", "2031-01-01T00:00:00+00:00", {"y", "z"}).ok());
  auto listed = list_google_accounts();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].account_id, "g2");
  const StoredAccountInfo& again = (*listed)[1];
  EXPECT_EQ(again.account_id, "g1");
  EXPECT_EQ(again.email, "a2@example.com");
  EXPECT_EQ(again.scopes, (std::vector<std::string>{"y", "z"}));
  // Storing sets both times to the same value, so a fresh row already counts as used.
  EXPECT_EQ(again.last_used_at, again.created_at);
  EXPECT_EQ(get_google_tokens("g1")->refresh_token, "r3");
}

TEST_F(AccountStore, ListsWhatTheRowsHold) {
  EXPECT_TRUE(list_google_accounts()->empty());
  EXPECT_TRUE(list_microsoft_accounts()->empty());
  auto db = open();
  // The scopes are valid JSON but an object, not an array. The account is still listed, with no
  // scopes.
  ASSERT_TRUE(db.execute("INSERT INTO microsoft_accounts VALUES ('m1', 'e', 'x', 'y', 't', '{\"a\":1}', 'c', NULL)").ok());
  ASSERT_TRUE(db.execute("INSERT INTO microsoft_accounts VALUES ('m2', 'e', 'x', 'y', 't', '[\"Notes.Read\"]', 'c', 'u')").ok());
  auto listed = list_microsoft_accounts();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, (std::vector<StoredAccountInfo>{{"m1", "e", {}, "c", std::nullopt},
                                                    {"m2", "e", {"Notes.Read"}, "c", "u"}}));
  // X'35' puts a blob in created_at; SQLite does not convert blobs in a TEXT column, so it cannot
  // be read as text. One such row fails the whole listing, although m1 and m2 are fine.
  ASSERT_TRUE(db.execute("INSERT INTO microsoft_accounts VALUES ('m3', 'e', 'x', 'y', 't', '[]', X'35', NULL)").ok());
  EXPECT_TRUE(list_microsoft_accounts().error().text.starts_with("Failed to read Microsoft account: ")) ;
  // A dropped table comes back empty: every operation creates what it needs.
  ASSERT_TRUE(db.execute("DROP TABLE google_accounts").ok());
  EXPECT_TRUE(list_google_accounts()->empty());
}

TEST_F(AccountStore, ReadingStampsLastUseAndAMissingRowWritesNothing) {
  ASSERT_TRUE(store_google_tokens("g1", "a@example.com", "a", "r", "2030-01-01T00:00:00+00:00", {}).ok());
  auto db = open();
  // Storing has already set last_used_at, so it is cleared first; a value found afterwards can
  // only come from the read.
  ASSERT_TRUE(db.execute("UPDATE google_accounts SET last_used_at = NULL").ok());
  ASSERT_TRUE(get_google_tokens("g1").ok());
  EXPECT_TRUE(list_google_accounts()->front().last_used_at.has_value());

  TokenReadFault fault = TokenReadFault::none;
  // The fault pointer is optional: other calls leave it out. It tells a missing row from one that
  // cannot be decrypted without comparing message texts.
  EXPECT_EQ(get_google_tokens("nobody", &fault).error().text, "No tokens found for account: nobody");
  EXPECT_EQ(fault, TokenReadFault::missing);
  EXPECT_EQ(get_microsoft_tokens("nobody", &fault).error().text, "No Microsoft tokens found for account: nobody");
  // Deleting an account that is not there succeeds, so a caller may repeat a deletion.
  EXPECT_TRUE(delete_google_account("nobody").ok());
  EXPECT_TRUE(delete_microsoft_account("nobody").ok());
  EXPECT_TRUE(delete_google_account("g1").ok());
  EXPECT_TRUE(list_google_accounts()->empty());
}

TEST_F(AccountStore, EncryptedTextForm) {
  auto empty = encrypt_token("");
  ASSERT_TRUE(empty.ok());
  // With no token the 28 extra bytes remain: 4 * ceil(28 / 3) = 40 characters.
  EXPECT_EQ(empty->size(), 40u);
  EXPECT_EQ(*decrypt_token(*empty), "");
  // 4 * ceil((n + 28) / 3) characters, and a fresh nonce every time.
  const std::string token(100, 't');
  auto first = encrypt_token(token);
  auto second = encrypt_token(token);
  // Adding 2 before the integer division rounds up: 130 / 3 = 43, so 172 characters for 128 bytes.
  EXPECT_EQ(first->size(), 4u * ((100 + 28 + 2) / 3));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*decrypt_token(*first), token);
  EXPECT_EQ(*decrypt_token(*second), token);
}

TEST_F(AccountStore, DecryptionFailuresInTheirOrder) {
  auto sealed = encrypt_token("secret");
  ASSERT_TRUE(sealed.ok());
  std::string altered = *sealed;
  // The replacement is a different letter but still valid Base64, so the text decodes and the
  // failure comes from the decryption step.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  // "secret" and the extra bytes make 34 bytes, which Base64 ends with two "=". Without them the
  // text is refused, so padding is required.
  std::string unpadded = *sealed;
  while (unpadded.back() == '=') unpadded.pop_back();
  struct Case {
    std::string text;
    std::string starts;
  };
  // The cases follow the order of the checks: Base64 first, then the length, then decryption. 11
  // bytes are too short to try, while 12 and 27 get past the length check and fail on opening.
  const Case cases[] = {
      {unpadded, "Base64 decode failed: "},
      {"abc!", "Base64 decode failed: "},
      {base64_encode(std::string(11, 'n')), "Invalid encrypted data"},
      {base64_encode(std::string(12, 'n')), "Decryption failed: "},
      {base64_encode(std::string(27, 'n')), "Decryption failed: "},
      {altered, "Decryption failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto plain = decrypt_token(c.text);
    ASSERT_FALSE(plain.ok());
    EXPECT_TRUE(plain.error().text.starts_with(c.starts)) << plain.error().text;
  }
  // Bytes that are not UTF-8 under a valid tag.
  auto key = KeyFileProvider(app_dir() / "accounts.key").data_key();
  ASSERT_TRUE(key.ok());
  auto latin1 = vl::utils::encrypt_token(*key, "caf\xE9");
  EXPECT_TRUE(decrypt_token(*latin1).error().text.starts_with("UTF-8 decode failed: "));
}

TEST_F(AccountStore, KeyAndDatabaseArePrivate) {
  ASSERT_TRUE(store_google_tokens("g1", "a@example.com", "a", "r", "2030-01-01T00:00:00+00:00", {}).ok());
  const fs::path key_file = app_dir() / "accounts.key";
  // Storing a token needs the data key, so the key file is there by now, with 32 raw bytes.
  EXPECT_EQ(fs::file_size(key_file), 32u);
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(db_path()), 0600u);
  EXPECT_EQ(mode_of(app_dir()), 0700u);
  // No temporary sibling is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_dir())) ++entries;
  EXPECT_EQ(entries, 4u);  // accounts.db, accounts.key, projects, logs

  // A widened key file is narrowed again; the same key keeps opening the rows.
  fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // Reading is enough to narrow the permissions; no write to the store is needed.
  EXPECT_EQ(get_google_tokens("g1")->access_token, "a");
  EXPECT_EQ(mode_of(key_file), 0600u);
}

// The names set aside beside `file`.
std::vector<std::string> set_aside_names(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  // Directory order is unspecified, so callers either loop over the result or first check that it
  // holds a single name.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

TEST_F(AccountStore, AnUnreadableKeyIsSetAsideAndTheRowsItSealedStay) {
  const fs::path key_file = app_dir() / "accounts.key";
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  // Each case spoils the key in another way. 31 and 33 bytes lie on either side of the 32 that a
  // key must have, so the length has to match exactly.
  const Case cases[] = {
      {"a directory", [&] {
         // The key file has to go first, since a folder cannot be created over it.
         fs::remove(key_file);
         fs::create_directory(key_file);
       }},
      {"too short", [&] { vl::test::write_file(key_file, std::string(31, 'k')); }},
      {"too long", [&] { vl::test::write_file(key_file, std::string(33, 'k')); }},
      {"empty", [&] { vl::test::write_file(key_file, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The round before left a new key in place, so g1 is stored again to have a row sealed by the
    // key that is about to be spoiled.
    ASSERT_TRUE(store_google_tokens("g1", "a@example.com", "a", "r", "2030-01-01T00:00:00+00:00", {}).ok());
    // Names set aside in the round before are cleared, or the count of one below would fail.
    // remove_all is used because the first case leaves a folder.
    for (const auto& name : set_aside_names(app_dir(), "accounts.key.")) fs::remove_all(app_dir() / name);
    c.spoil();
    TokenReadFault fault = TokenReadFault::none;
    testing::internal::CaptureStderr();
    auto lost = get_google_tokens("g1", &fault);
    const std::string lines = testing::internal::GetCapturedStderr();
    // The read does not fail on the key file itself. A new key takes its place, and that key
    // cannot open the old row, so the error is one of decryption.
    EXPECT_TRUE(lost.error().text.starts_with("Decryption failed: ")) << lost.error().text;
    EXPECT_EQ(fault, TokenReadFault::undecryptable);
    EXPECT_TRUE(lines.starts_with("[secure_storage] the token key could not be read (")) << lines;
    const auto aside = set_aside_names(app_dir(), "accounts.key.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(lines.find("; set aside as " + aside[0] + "\n"), std::string::npos) << lines;
    // The replacement is already on disk after the failed read, with the full 32 bytes.
    EXPECT_EQ(fs::file_size(key_file), 32u);
    // The row stays; a new sign-in works at once under the new key.
    EXPECT_EQ(list_google_accounts()->size(), 1u);
    ASSERT_TRUE(store_google_tokens("g2", "b@example.com", "a2", "r2", "t", {}).ok());
    EXPECT_EQ(get_google_tokens("g2")->access_token, "a2");
    // g2 is removed so that the next round, and the check after the loop, again find g1 as the
    // single row.
    ASSERT_TRUE(delete_google_account("g2").ok());
  }

  // A missing key: a new one is made; what the old one sealed cannot be opened, and is kept.
  fs::remove(key_file);
  TokenReadFault fault = TokenReadFault::none;
  auto lost = get_google_tokens("g1", &fault);
  EXPECT_TRUE(lost.error().text.starts_with("Decryption failed: ")) << lost.error().text;
  EXPECT_EQ(fault, TokenReadFault::undecryptable);
  EXPECT_EQ(list_google_accounts()->size(), 1u);
}

TEST_F(AccountStore, AnUnreadableStoreIsSetAsideAndANewOneStarted) {
  // Both texts are 4096 bytes long. The first has nothing of a database header; the second starts
  // with the 15 visible characters of SQLite's header but has \x01 where the closing NUL belongs.
  for (const std::string& junk : {std::string(4096, 'z'), std::string("SQLite format 3") + std::string(4081, '\x01')}) {
    SCOPED_TRACE(junk.substr(0, 6));
    for (const auto& name : set_aside_names(app_dir(), "accounts.db.")) fs::remove(app_dir() / name);
    // This overwrites the whole database, in the second round including the g1 row stored at the
    // end of the first.
    vl::test::write_file(db_path(), junk);
    testing::internal::CaptureStderr();
    auto listed = list_google_accounts();
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    EXPECT_TRUE(listed->empty());
    const auto aside = set_aside_names(app_dir(), "accounts.db.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    // The old file is renamed or copied without change, so whatever it held can still be looked
    // at.
    EXPECT_EQ(vl::test::read_file(app_dir() / aside[0]), junk);
    EXPECT_TRUE(lines.starts_with("[secure_storage] accounts.db could not be read (")) << lines;
    EXPECT_NE(lines.find("; set aside as " + aside[0] + "\n"), std::string::npos) << lines;
    ASSERT_TRUE(store_google_tokens("g1", "a@example.com", "a", "r", "t", {}).ok());
    EXPECT_EQ(get_google_tokens("g1")->access_token, "a");
  }
}

TEST_F(AccountStore, EveryOperationFindsTheTablesInAFreshFolder) {
  // The file is removed before each call, so storing, listing and reading must each create the
  // database and its tables by themselves, without init_account_tables.
  fs::remove(db_path());
  ASSERT_TRUE(store_google_tokens("g1", "a@example.com", "a", "r", "t", {}).ok());
  fs::remove(db_path());
  EXPECT_TRUE(list_microsoft_accounts()->empty());
  fs::remove(db_path());
  EXPECT_EQ(get_microsoft_tokens("m1").error().text, "No Microsoft tokens found for account: m1");
}

TEST_F(AccountStore, RowsOfTheDerivedKeyAreReadOnceAndReEncrypted) {
  // The derived key depends on USER, so the name is set before the key is derived and must stay
  // the same until the first read.
  env_.set("USER", "ada");
  const TokenKey old_key = derive_storage_key();
  auto db = open();
  // The row is written directly, because store_google_tokens would seal it with the data key and
  // there would be nothing to convert.
  ASSERT_TRUE(db.execute("INSERT INTO google_accounts VALUES ('g1', 'a@example.com', ?1, ?2, 'e', '[]', 'c', NULL)",
                         {*vl::utils::encrypt_token(old_key, "old-access"), *vl::utils::encrypt_token(old_key, "old-refresh")})
                  .ok());
  // This read falls back to the derived key, returns the tokens and writes them back sealed with
  // the data key.
  auto tokens = get_google_tokens("g1");
  ASSERT_TRUE(tokens.ok()) << tokens.error().text;
  EXPECT_EQ(tokens->access_token, "old-access");
  EXPECT_EQ(tokens->refresh_token, "old-refresh");

  // Now only the data key opens the row: another user name no longer matters.
  const auto sealed = column(db, "SELECT access_token_encrypted FROM google_accounts WHERE account_id = ?1", "g1");
  // The overload that takes a key returns a variant, and DecryptFailure in it shows that the old
  // key no longer opens the stored text.
  EXPECT_TRUE(std::holds_alternative<DecryptFailure>(vl::utils::decrypt_token(old_key, sealed)));
  // With another user name the derived key differs too, so the next read can succeed only through
  // the data key.
  env_.set("USER", "grace");
  EXPECT_EQ(get_google_tokens("g1")->refresh_token, "old-refresh");
}

TEST_F(AccountStore, ReplacesTokensOnlyOfARowThatStillExists) {
  ASSERT_TRUE(store_microsoft_tokens("m1", "m@example.com", "a", "r", "2020-01-01T00:00:00+00:00", {"Notes.Read"}).ok());
  ASSERT_TRUE(store_microsoft_tokens("m2", "n@example.com", "a", "r", "2020-01-01T00:00:00+00:00", {}).ok());
  // Takes just the tokens and the expiry. Email and scopes are not passed, so they must be kept
  // from the existing row.
  auto replaced = replace_tokens_if_present(AccountKind::microsoft, "m1", "a2", "r2", "2031-01-01T00:00:00+00:00");
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(*replaced);
  EXPECT_EQ(*get_microsoft_tokens("m1"), (StoredTokens{"a2", "r2", "2031-01-01T00:00:00+00:00"}));
  auto listed = *list_microsoft_accounts();
  // m1 was stored before m2 but is now last: replacing tokens moves a row to the end, as storing
  // again does.
  EXPECT_EQ(listed.back().account_id, "m1");
  EXPECT_EQ(listed.back().email, "m@example.com");
  EXPECT_EQ(listed.back().scopes, std::vector<std::string>{"Notes.Read"});

  // A missing row is no error: the result is ok and holds false. Nothing is inserted, so an
  // account deleted in the meantime does not come back.
  auto gone = replace_tokens_if_present(AccountKind::microsoft, "m9", "a", "r", "t");
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(*gone);
  EXPECT_EQ(list_microsoft_accounts()->size(), 2u);
}

TEST(AccountLog, ShortensIdsAndBodies) {
  EXPECT_EQ(account_log_id("0123456789abcdef"), "01234567");
  EXPECT_EQ(account_log_id("abc"), "abc");
  EXPECT_EQ(account_log_id("12345678"), "12345678");
  // The id is cut at 8 bytes. Here the two bytes of é are the 8th and 9th, so the whole id is
  // returned instead of a broken character.
  EXPECT_EQ(account_log_id("1234567\xC3\xA9x"), "1234567\xC3\xA9x");  // the cut would split é

  EXPECT_EQ(truncate_error_body("  body \n", 100), "body");
  // A body of exactly the limit stays whole and gets no mark; at 101 the mark is added after the
  // 100 kept characters.
  EXPECT_EQ(truncate_error_body(std::string(100, 'x'), 100), std::string(100, 'x'));
  EXPECT_EQ(truncate_error_body(std::string(101, 'x'), 100), std::string(100, 'x') + "\u2026(truncated)");
  // The limit counts characters, not bytes: three é are six bytes, and a limit of 2 keeps two of
  // them, or four bytes.
  EXPECT_EQ(truncate_error_body("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026(truncated)");
  EXPECT_EQ(truncate_error_body(" \t ", 100), "");
}

TEST(AccountLog, DeletionLine) {
  testing::internal::CaptureStderr();
  // A missing status is written as n/a and a missing body as (none), so the line has the same
  // fields in each case.
  log_google_token_deletion("0123456789abcdef", "user_disconnect", std::nullopt, std::nullopt);
  log_google_token_deletion("abc", "refresh_disconnect", 400, std::string(150, 'b'));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[google_auth] delete_tokens account_id=01234567 trigger=user_disconnect http_status=n/a "
            "google_error_body=(none)\n"
            "[google_auth] delete_tokens account_id=abc trigger=refresh_disconnect http_status=400 google_error_body=" +
                std::string(100, 'b') + "\u2026(truncated)\n");
}

}  // namespace
