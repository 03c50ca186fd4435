// The account store: tables, counts, encrypted rows and the diagnostic helpers around them.
#include "utils/secure_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/unicode.hpp"
#include "utils/app_dirs.hpp"
#include "utils/database.hpp"
#include "utils/file_io.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"
#include "utils/token_cipher.hpp"

namespace vl::utils {
namespace {

namespace fs = std::filesystem;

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

// The statements and texts of one table; the two tables differ only here.
struct Table {
  // Formatted straight into the SQL, because SQLite cannot bind a table name as a parameter. It
  // must stay one of the constants below and never come from a caller.
  std::string_view name;
  std::string_view store_failed;
  // Ends in ": " because the account id is appended directly; the other texts get their colon from
  // the format string that adds the cause.
  std::string_view not_found;
  std::string_view read_failed;
  std::string_view query_failed;
  std::string_view row_failed;
  std::string_view delete_failed;
};
constexpr Table google_table{"google_accounts",          "Failed to store tokens",
                             "No tokens found for account: ", "Failed to retrieve tokens",
                             "Failed to query accounts", "Failed to read account",
                             "Failed to delete tokens"};
constexpr Table microsoft_table{"microsoft_accounts",
                                "Failed to store Microsoft tokens",
                                "No Microsoft tokens found for account: ",
                                "Failed to read Microsoft tokens",
                                "Failed to query Microsoft accounts",
                                "Failed to read Microsoft account",
                                "Failed to delete Microsoft account"};
// Hands out the constants themselves, never a copy, because provider_of tells the tables apart by
// address.
const Table& table_of(AccountKind kind) { return kind == AccountKind::google ? google_table : microsoft_table; }

constexpr mode_t private_file_mode = S_IRUSR | S_IWUSR;
constexpr mode_t private_dir_mode = S_IRWXU;

// The folder becomes 0700 and accounts.db is created 0600 before SQLite opens it (SQLite gives
// its journal the database's mode); a file that someone widened is narrowed again.
void make_private(const fs::path& dir, const fs::path& db) {
  (void)::chmod(dir.c_str(), private_dir_mode);
  // With O_EXCL the open succeeds only when this call made the file, which then already has the
  // private mode. An existing file makes it fail, and the mode check below takes over.
  constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  if (const FileDescriptor created(::open(db.c_str(), create_flags, private_file_mode)); created) return;
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link is no regular file and its target's mode
  // is left alone. A mode of 0644 gives 044 under the mask and is narrowed; 0600 gives 0 and is
  // not touched.
  if (::lstat(db.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    (void)::chmod(db.c_str(), private_file_mode);
  }
}

// An open account database with the folder it lies in; the folder travels along because the token
// key file is found there.
struct Store {
  db::Connection connection;
  fs::path dir;
};

// Which accounts need signing in again (their tokens cannot be opened, or the provider refused
// the refresh), kept beside the two account tables so that those stay as they are.
constexpr std::string_view create_marks_sql =
    "CREATE TABLE IF NOT EXISTS account_reconnect_marks ("
    "provider TEXT NOT NULL, account_id TEXT NOT NULL, reason TEXT NOT NULL, marked_at TEXT NOT NULL, "
    "PRIMARY KEY (provider, account_id))";

// Compares addresses, so a copied Table would count as microsoft. The returned text is half of the
// primary key in the marks table: changing it would cut existing marks off from their accounts.
std::string_view provider_of(const Table& table) {
  return &table == &google_table ? std::string_view("google") : std::string_view("microsoft");
}

// Whether the last failure says the file is no database at all, or a damaged one.
bool unreadable_database(const db::Connection& connection) {
  // Must run directly after the failing call, since SQLite keeps only the latest code. The mask
  // drops the extended part: SQLITE_CORRUPT_INDEX is 779, that is 11 + 3 * 256, and becomes 11,
  // SQLITE_CORRUPT.
  const int code = sqlite3_errcode(connection.handle()) & 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Decides what open_store does with the file: only `unreadable` lets it be set aside. `failed`
// covers causes such as a lock or a full disk, where the stored accounts are intact and must stay
// in place.
enum class Prepared { ok, unreadable, failed };

// Opens the file and creates the tables when absent, so that every way into the store (the
// window, the command-line tool, a test host) finds the same tables.
Result<db::Connection> open_prepared(const fs::path& db_path, Prepared& how) {
  // Set first so that the early returns below report a plain failure; only a failing table
  // statement can turn it into `unreadable`.
  how = Prepared::failed;
  auto connection = db::Connection::open(db_path, db::OpenMode::read_write_create);
  if (!connection.ok()) return fail("Failed to open storage database: {}", connection.error().text);
  // Comes before the first statement, so that the table creation already waits for another process
  // holding the lock instead of failing at once.
  if (auto busy = connection->set_busy_timeout(accounts_db_busy_timeout_ms); !busy.ok()) {
    return fail("Failed to open storage database: {}", busy.error().text);
  }
  const std::pair<std::string_view, std::string_view> steps[] = {
      {create_google_sql, "Failed to create google_accounts table"},
      {create_microsoft_sql, "Failed to create microsoft_accounts table"},
      {create_marks_sql, "Failed to create account_reconnect_marks table"}};
  // SQLite reads the file's header lazily, so a file that is no database usually opens without
  // error and shows itself at the first of these statements. On later runs IF NOT EXISTS makes
  // them change nothing.
  for (const auto& [sql, failure] : steps) {
    if (auto r = connection->execute(sql); !r.ok()) {
      how = unreadable_database(*connection) ? Prepared::unreadable : Prepared::failed;
      return fail("{}: {}", failure, r.error().text);
    }
  }
  how = Prepared::ok;
  return connection;
}

// Every operation that touches the tables starts here and works on its own connection. The order
// matters: the folder must exist before its mode is set, and accounts.db must have its private
// mode before SQLite opens it.
Result<Store> open_store() {
  VL_TRY(fs::path dir, ensure_app_support_dir());
  const fs::path db_path = dir / accounts_db_file_name;
  make_private(dir, db_path);
  Prepared how = Prepared::failed;
  auto connection = open_prepared(db_path, how);
  if (how == Prepared::unreadable) {
    // A damaged store would fail every command and every sign-in for good: it is moved aside
    // (the user can still hand it to someone who can mend it) and a new one started.
    auto moved = set_aside_beside(db_path, "unreadable");
    // When the file cannot be moved, the original database error is the one reported, and the file
    // stays where it was.
    if (!moved.ok()) return std::move(connection).error();
    // SQLite finds these files by the database's name, so a leftover journal or log could be
    // applied to the new, unrelated database. Moving them is best effort; a failure does not stop
    // the new start.
    for (const char* side : {"-journal", "-wal", "-shm"}) {
      fs::path extra = db_path;
      extra += side;
      std::error_code ec;
      if (fs::exists(extra, ec)) (void)set_aside_beside(extra, "unreadable");
    }
    // Has to come before the second open_prepared, which overwrites the error text used here.
    log_line(fmt::format("[secure_storage] accounts.db could not be read ({}); set aside as {}",
                         connection.error().text, moved->filename().string()));
    // accounts.db is gone after the move, so it is created privately once more; otherwise SQLite
    // would create it with its default mode.
    make_private(dir, db_path);
    // There is one second attempt and no loop: if the new file fails too, its error goes to the
    // caller.
    connection = open_prepared(db_path, how);
  }
  if (!connection.ok()) return std::move(connection).error();
  return Store{std::move(connection).value(), std::move(dir)};
}

// The key file lies beside accounts.db. Nothing is cached here, so each operation that encrypts or
// decrypts asks the provider anew.
Result<TokenKey> data_key(const fs::path& dir) {
  KeyFileProvider provider(dir / token_key_file_name);
  return provider.data_key();
}

Result<std::int64_t> count_rows(db::Connection& connection, std::string_view sql) {
  return db::query_single_row(connection, sql, {}, [](const db::Statement& row) { return row.int64(0); });
}

std::string scopes_json(const std::vector<std::string>& scopes) { return json::to_compact(scopes); }

// A text that is no array of strings gives an empty list instead of an error, so a spoiled scopes
// column does not make the account itself unreadable.
std::vector<std::string> parse_scopes(std::string_view text) {
  auto scopes = json::read_text<std::vector<std::string>>(text);
  return scopes.ok() ? std::move(scopes).value() : std::vector<std::string>{};
}

struct EncryptedPair {
  std::string access;
  std::string refresh;
};

// Both tokens are encrypted under the same key, and the first failure ends the work, so a caller
// never holds half a pair. Callers run this before they begin a transaction, which keeps key file
// access out of the time the write lock is held.
Result<EncryptedPair> encrypt_pair(const fs::path& dir, std::string_view access, std::string_view refresh) {
  VL_TRY(TokenKey key, data_key(dir));
  VL_TRY(std::string access_text, encrypt_token(key, access));
  VL_TRY(std::string refresh_text, encrypt_token(key, refresh));
  return EncryptedPair{std::move(access_text), std::move(refresh_text)};
}

// Removes the account's reconnection mark, if any.
Result<void> clear_mark(db::Connection& connection, const Table& table, std::string_view account_id) {
  // Deleting nothing is also a success, so callers need not know whether a mark exists. Where it
  // accompanies another change it runs inside the caller's transaction.
  return connection.execute("DELETE FROM account_reconnect_marks WHERE provider = ?1 AND account_id = ?2",
                            {provider_of(table), account_id});
}

// Sets the row's `last_used_at` to now.
Result<void> stamp_last_use(db::Connection& connection, const Table& table, std::string_view account_id) {
  // An id without a row updates nothing and still succeeds.
  return connection.execute(fmt::format("UPDATE {} SET last_used_at = ?1 WHERE account_id = ?2", table.name),
                            {rfc3339_utc_now(), account_id});
}

// Writes two tables and opens no transaction of its own: the caller must hold one, or a failure in
// between could leave new tokens with an old mark.
Result<void> insert_row(db::Connection& connection, const Table& table, std::string_view account_id,
                        std::string_view email, const EncryptedPair& tokens, std::string_view expires_at,
                        std::string_view scopes) {
  // One timestamp serves both created_at and last_used_at. REPLACE removes the old row and inserts
  // a new one, so an account that is stored again gets a new created_at as well.
  const std::string now = rfc3339_utc_now();
  const std::string sql = fmt::format(
      "INSERT OR REPLACE INTO {} (account_id, email, access_token_encrypted, refresh_token_encrypted, expires_at, "
      "scopes_json, created_at, last_used_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      table.name);
  if (auto r = connection.execute(sql, {account_id, email, tokens.access, tokens.refresh, expires_at, scopes, now, now});
      !r.ok()) {
    return fail("{}: {}", table.store_failed, r.error().text);
  }
  // Tokens stored anew are usable again.
  if (auto r = clear_mark(connection, table, account_id); !r.ok()) return fail("{}: {}", table.store_failed, r.error().text);
  return {};
}

Result<void> store_tokens(const Table& table, std::string_view account_id, std::string_view email,
                          std::string_view access_token, std::string_view refresh_token, std::string_view expires_at,
                          const std::vector<std::string>& scopes) {
  // The store is opened and the tokens are encrypted before the transaction begins, so a missing
  // folder or key fails before the tables are changed.
  VL_TRY(Store store, open_store());
  VL_TRY(EncryptedPair tokens, encrypt_pair(store.dir, access_token, refresh_token));
  const std::string scopes_text = scopes_json(scopes);
  // Immediate takes the write lock at the start, so waiting for another writer happens here, under
  // the busy timeout, and not halfway through. Any return before the commit leaves the row and its
  // mark as they were.
  auto tx = db::Transaction::begin(store.connection, db::Transaction::Kind::immediate);
  if (!tx.ok()) return fail("{}: {}", table.store_failed, tx.error().text);
  VL_TRY_VOID(insert_row(store.connection, table, account_id, email, tokens, expires_at, scopes_text));
  if (auto committed = tx->commit(); !committed.ok()) return fail("{}: {}", table.store_failed, committed.error().text);
  return {};
}

// Opens one stored token: with the data key, else with the key of earlier versions.
struct OpenedToken {
  std::string token;
  // Tells read_tokens that the stored text still has to be encrypted again with the data key.
  bool by_legacy_key = false;
};
std::variant<OpenedToken, DecryptFailure> open_token(const TokenKey& key, std::optional<TokenKey>& legacy,
                                                std::string_view encrypted) {
  auto plain = decrypt_token(key, encrypted);
  if (auto* token = std::get_if<std::string>(&plain)) return OpenedToken{std::move(*token), false};
  auto& failure = std::get<DecryptFailure>(plain);
  // Only a failed authentication can mean that another key was used. Any other fault is returned
  // at once, without trying the older key.
  if (failure.fault != DecryptFault::authentication) return failure;
  // Derived at first need and kept in the caller's variable, so the second token of a row reuses
  // it and a row under the data key never pays for it.
  if (!legacy) legacy = derive_storage_key();
  auto old = decrypt_token(*legacy, encrypted);
  if (auto* token = std::get_if<std::string>(&old)) return OpenedToken{std::move(*token), true};
  // When both keys fail, the data key's failure is reported, not that of the older key.
  return failure;
}

Result<StoredTokens> read_tokens(const Table& table, std::string_view account_id, TokenReadFault* fault,
                                 bool stamp_use) {
  TokenReadFault ignored = TokenReadFault::none;
  TokenReadFault& read_fault = fault ? *fault : ignored;
  // Starts at the general fault, so every early return reports `store` unless a more exact value
  // was set. A key file that cannot be read thus counts as `store`, not as `undecryptable`, and
  // only the full success at the end sets `none`.
  read_fault = TokenReadFault::store;
  VL_TRY(Store store, open_store());
  auto statement = store.connection.prepare(fmt::format(
      "SELECT access_token_encrypted, refresh_token_encrypted, expires_at FROM {} WHERE account_id = ?1", table.name));
  if (!statement.ok()) return fail("Failed to prepare statement: {}", statement.error().text);
  if (auto bound = statement->bind({account_id}); !bound.ok()) return fail("{}: {}", table.read_failed, bound.error().text);
  auto stepped = statement->step();
  if (!stepped.ok()) return fail("{}: {}", table.read_failed, stepped.error().text);
  // A step without a row is no database error; it gets its own fault so that callers can tell an
  // unknown account from a broken store.
  if (!*stepped) {
    read_fault = TokenReadFault::missing;
    return fail("{}{}", table.not_found, account_id);
  }
  auto access_text = statement->text(0);
  auto refresh_text = statement->text(1);
  auto expires_at = statement->text(2);
  for (const auto* column : {&access_text, &refresh_text, &expires_at}) {
    if (!column->ok()) return fail("{}: {}", table.read_failed, column->error().text);
  }
  // Ends the read before the key is loaded and the tokens are decrypted, so no read lock is held
  // during that work or when the updates below write on the same connection.
  statement->reset();

  VL_TRY(TokenKey key, data_key(store.dir));
  std::optional<TokenKey> legacy;
  auto access = open_token(key, legacy, *access_text);
  if (auto* failure = std::get_if<DecryptFailure>(&access)) {
    read_fault = TokenReadFault::undecryptable;
    return fail_text(failure->text);
  }
  auto refresh = open_token(key, legacy, *refresh_text);
  if (auto* failure = std::get_if<DecryptFailure>(&refresh)) {
    read_fault = TokenReadFault::undecryptable;
    return fail_text(failure->text);
  }
  StoredTokens tokens{std::move(std::get<OpenedToken>(access).token), std::move(std::get<OpenedToken>(refresh).token),
                      std::move(expires_at).value()};

  // A row of an earlier version is moved to the data key, unless a store replaced it meanwhile.
  if (std::get<OpenedToken>(access).by_legacy_key || std::get<OpenedToken>(refresh).by_legacy_key) {
    // One token under the older key is enough to rewrite both. The UPDATE matches on the two old
    // encrypted texts, so if another process stored new tokens since the read, it changes no row.
    // Its failure is ignored because the tokens are already in hand; the next read finds the old
    // texts and tries again.
    auto again = encrypt_pair(store.dir, tokens.access_token, tokens.refresh_token);
    if (again.ok()) {
      (void)store.connection.execute(
          fmt::format("UPDATE {} SET access_token_encrypted = ?1, refresh_token_encrypted = ?2 WHERE account_id = ?3 "
                      "AND access_token_encrypted = ?4 AND refresh_token_encrypted = ?5",
                      table.name),
          {again->access, again->refresh, account_id, *access_text, *refresh_text});
    }
  }
  // A failed stamp is ignored: the caller asked for the tokens, and those have been read.
  if (stamp_use) (void)stamp_last_use(store.connection, table, account_id);
  read_fault = TokenReadFault::none;
  return tokens;
}

Result<std::vector<StoredAccountInfo>> list_accounts(const Table& table) {
  VL_TRY(Store store, open_store());
  std::vector<StoredAccountInfo> accounts;
  // The table stays the outer loop of the join, so the rows keep their natural order.
  const std::string sql = fmt::format(
      "SELECT a.account_id, a.email, a.scopes_json, a.created_at, a.last_used_at, m.reason FROM {} AS a "
      "LEFT JOIN account_reconnect_marks AS m ON m.provider = ?1 AND m.account_id = a.account_id",
      table.name);
  // The left join keeps accounts without a mark; their reason column is null. The three texts are
  // the failure prefixes for preparing, querying and reading a row.
  VL_TRY_VOID(db::for_each_row(
      store.connection, sql, {provider_of(table)}, {"Failed to prepare statement", table.query_failed, table.row_failed},
      [&](const db::Statement& row) -> Result<void> {
        StoredAccountInfo info;
        // Scopes are the one column whose failure is tolerated and leaves an empty list. A failure
        // in any column below ends the whole listing with an error.
        if (auto scopes = row.text(2); scopes.ok()) info.scopes = parse_scopes(*scopes);
        VL_TRY(info.account_id, row.text(0));
        VL_TRY(info.email, row.text(1));
        VL_TRY(info.created_at, row.text(3));
        VL_TRY(info.last_used_at, row.optional_text(4));
        // Empty for an account that has no mark.
        VL_TRY(info.reconnect_reason, row.optional_text(5));
        accounts.push_back(std::move(info));
        return {};
      }));
  return accounts;
}

Result<void> delete_account(const Table& table, std::string_view account_id) {
  VL_TRY(Store store, open_store());
  // The row and its mark go in one transaction, so an account that signs in again later does not
  // inherit an old mark. Deleting an id without a row succeeds as well.
  auto tx = db::Transaction::begin(store.connection, db::Transaction::Kind::immediate);
  if (!tx.ok()) return fail("{}: {}", table.delete_failed, tx.error().text);
  if (auto r = store.connection.execute(fmt::format("DELETE FROM {} WHERE account_id = ?1", table.name), {account_id});
      !r.ok()) {
    return fail("{}: {}", table.delete_failed, r.error().text);
  }
  if (auto r = clear_mark(store.connection, table, account_id); !r.ok()) {
    return fail("{}: {}", table.delete_failed, r.error().text);
  }
  if (auto committed = tx->commit(); !committed.ok()) return fail("{}: {}", table.delete_failed, committed.error().text);
  return {};
}

Result<bool> mark_account(const Table& table, std::string_view account_id, std::string_view reason) {
  // No explicit transaction is needed, because a single INSERT ... SELECT checks for the row and
  // writes the mark in one step.
  VL_TRY(Store store, open_store());
  // Only a row that exists is marked: a mark never stands for an account that is gone.
  auto r = store.connection.execute(
      fmt::format("INSERT OR REPLACE INTO account_reconnect_marks (provider, account_id, reason, marked_at) "
                  "SELECT ?1, account_id, ?3, ?4 FROM {} WHERE account_id = ?2",
                  table.name),
      {provider_of(table), account_id, reason, rfc3339_utc_now()});
  if (!r.ok()) return fail("Failed to mark the account as needing reconnection: {}", r.error().text);
  // The count is 1 for a new mark and also for a replaced one, since SQLite does not count rows
  // removed by REPLACE. It is 0 when the SELECT found no account, so false means there was nothing
  // to mark.
  return store.connection.changes() > 0;
}

}  // namespace

Result<void> init_account_tables() {
  // Opening the store already creates the folder, the file and the tables; the connection is not
  // needed beyond that.
  VL_TRY(Store store, open_store());
  return {};
}

Result<AccountCounts> count_connected_accounts() {
  VL_TRY(Store store, open_store());
  AccountCounts counts;
  // Each table is counted by its own statement, and a failure in either discards both numbers, so
  // the caller never sees a partial count.
  auto google = count_rows(store.connection, "SELECT COUNT(*) FROM google_accounts");
  if (!google.ok()) return fail("Failed to count google_accounts: {}", google.error().text);
  counts.google = *google;
  auto microsoft = count_rows(store.connection, "SELECT COUNT(*) FROM microsoft_accounts");
  if (!microsoft.ok()) return fail("Failed to count microsoft_accounts: {}", microsoft.error().text);
  counts.microsoft = *microsoft;
  return counts;
}

Result<void> store_google_tokens(std::string_view account_id, std::string_view email, std::string_view access_token,
                                 std::string_view refresh_token, std::string_view expires_at,
                                 const std::vector<std::string>& scopes) {
  return store_tokens(google_table, account_id, email, access_token, refresh_token, expires_at, scopes);
}

Result<void> store_microsoft_tokens(std::string_view account_id, std::string_view email,
                                    std::string_view access_token, std::string_view refresh_token,
                                    std::string_view expires_at, const std::vector<std::string>& scopes) {
  return store_tokens(microsoft_table, account_id, email, access_token, refresh_token, expires_at, scopes);
}

Result<bool> replace_tokens_if_present(AccountKind kind, std::string_view account_id, std::string_view access_token,
                                       std::string_view refresh_token, std::string_view expires_at) {
  const Table& table = table_of(kind);
  VL_TRY(Store store, open_store());
  // Encrypted before the transaction, so the write lock is held only for the lookup and the write.
  VL_TRY(EncryptedPair tokens, encrypt_pair(store.dir, access_token, refresh_token));
  auto tx = db::Transaction::begin(store.connection, db::Transaction::Kind::immediate);
  if (!tx.ok()) return fail("{}: {}", table.store_failed, tx.error().text);
  struct Kept {
    std::string email;
    std::string scopes;
  };
  // Read while the write lock is held, so no other process can delete the row between this check
  // and the insert. A token refresh that finishes after a sign-out therefore cannot bring the
  // account back. Email and scopes are fetched because the replaced row needs them again.
  auto kept = db::query_single_row(
      store.connection, fmt::format("SELECT email, scopes_json FROM {} WHERE account_id = ?1", table.name),
      {account_id}, [](const db::Statement& row) -> Result<Kept> {
        VL_TRY(std::string email, row.text(0));
        auto scopes = row.text(1);
        // Written back as a listing reads it: a text that is not an array of strings becomes "[]".
        return Kept{std::move(email), scopes_json(scopes.ok() ? parse_scopes(*scopes) : std::vector<std::string>{})};
      });
  if (!kept.ok()) {
    // A missing row is recognised by its error text alone, so this comparison depends on
    // query_single_row returning exactly that constant. The transaction ends uncommitted, with
    // nothing changed.
    if (kept.error().text == db::no_rows_text) return false;
    return fail("{}: {}", table.store_failed, kept.error().text);
  }
  // Sharing insert_row with a full sign-in means that this also clears the reconnection mark and
  // sets created_at to now.
  VL_TRY_VOID(insert_row(store.connection, table, account_id, kept->email, tokens, expires_at, kept->scopes));
  if (auto committed = tx->commit(); !committed.ok()) return fail("{}: {}", table.store_failed, committed.error().text);
  return true;
}

Result<StoredTokens> get_google_tokens(std::string_view account_id, TokenReadFault* fault) {
  // The two provider getters stamp the use each time; get_account_tokens leaves that choice to its
  // caller.
  return read_tokens(google_table, account_id, fault, true);
}

Result<StoredTokens> get_microsoft_tokens(std::string_view account_id, TokenReadFault* fault) {
  return read_tokens(microsoft_table, account_id, fault, true);
}

Result<StoredTokens> get_account_tokens(AccountKind kind, std::string_view account_id, TokenReadFault* fault,
                                        StampUse stamp) {
  return read_tokens(table_of(kind), account_id, fault, stamp == StampUse::yes);
}

Result<void> record_account_use(AccountKind kind, std::string_view account_id) {
  const Table& table = table_of(kind);
  VL_TRY(Store store, open_store());
  // An unknown account is no error here: the update matches no row and the call succeeds.
  if (auto r = stamp_last_use(store.connection, table, account_id); !r.ok()) {
    return fail("{}: {}", table.read_failed, r.error().text);
  }
  return {};
}

Result<bool> account_row_exists(AccountKind kind, std::string_view account_id) {
  const Table& table = table_of(kind);
  VL_TRY(Store store, open_store());
  // Stays false when the query yields no row, so absence is a plain answer and an error means that
  // the store failed. The primary key allows one match at most.
  bool found = false;
  VL_TRY_VOID(db::for_each_row(store.connection, fmt::format("SELECT 1 FROM {} WHERE account_id = ?1", table.name),
                               {account_id}, {"Failed to prepare statement", table.query_failed, table.row_failed},
                               [&](const db::Statement&) -> Result<void> {
                                 found = true;
                                 return {};
                               }));
  return found;
}

Result<bool> mark_needs_reconnect(AccountKind kind, std::string_view account_id, std::string_view reason) {
  return mark_account(table_of(kind), account_id, reason);
}

Result<std::vector<StoredAccountInfo>> list_google_accounts() { return list_accounts(google_table); }
Result<std::vector<StoredAccountInfo>> list_microsoft_accounts() { return list_accounts(microsoft_table); }

Result<void> delete_google_account(std::string_view account_id) { return delete_account(google_table, account_id); }
Result<void> delete_microsoft_account(std::string_view account_id) {
  return delete_account(microsoft_table, account_id);
}

// Fetches the data key and passes it to the two-argument encrypt_token. The folder is made ready,
// but the account database is not opened.
Result<std::string> encrypt_token(std::string_view token) {
  VL_TRY(fs::path dir, ensure_app_support_dir());
  VL_TRY(TokenKey key, data_key(dir));
  return encrypt_token(key, token);
}

Result<std::string> decrypt_token(std::string_view encrypted) {
  VL_TRY(fs::path dir, ensure_app_support_dir());
  VL_TRY(TokenKey key, data_key(dir));
  // Text under the older key is still readable here, but nothing is written back, because this
  // function does not know where the text is stored.
  std::optional<TokenKey> legacy;
  auto opened = open_token(key, legacy, encrypted);
  if (auto* failure = std::get_if<DecryptFailure>(&opened)) return fail_text(failure->text);
  return std::move(std::get<OpenedToken>(opened).token);
}

std::string account_log_id(std::string_view account_id) {
  constexpr std::size_t shown = 8;
  if (account_id.size() <= shown) return std::string(account_id);
  // Byte 8 is the first one cut off. If it continues a character, as after seven ASCII letters and
  // a two-byte letter, the cut would split that character, so the id is returned whole.
  if (unicode::is_continuation_byte(account_id[shown])) return std::string(account_id);
  return std::string(account_id.substr(0, shown));
}

std::string truncate_error_body(std::string_view text, std::size_t max_chars) {
  const std::string_view trimmed = text::trim(text);
  std::size_t pos = 0;
  // Counts characters, not bytes: with max_chars 3, "añbc" advances by 1, 2 and 1 to position 4 of
  // 5 and becomes "añb" with the marker.
  for (std::size_t count = 0; count < max_chars && pos < trimmed.size(); ++count) {
    pos += text::decode_at(trimmed, pos).length;
  }
  // A text of exactly max_chars characters ends here too and gets no marker.
  if (pos >= trimmed.size()) return std::string(trimmed);
  return std::string(trimmed.substr(0, pos)) + "\u2026(truncated)";
}

void log_google_token_deletion(std::string_view account_id, std::string_view trigger,
                               std::optional<std::uint16_t> http_status, std::optional<std::string_view> error_body) {
  constexpr std::size_t body_chars = 100;
  // An absent status or body shows as a fixed word, so each line has the same four fields; a body
  // that is present but empty leaves its field blank.
  log_line(fmt::format("[google_auth] delete_tokens account_id={} trigger={} http_status={} google_error_body={}",
                       account_log_id(account_id), trigger,
                       http_status ? std::to_string(*http_status) : std::string("n/a"),
                       error_body ? truncate_error_body(*error_body, body_chars) : std::string("(none)")));
}

}  // namespace vl::utils
