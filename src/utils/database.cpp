// SQLite connection, statements, typed reads and transactions.
#include "utils/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "utils/text.hpp"

namespace vl::db {

namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
  }
  return "Unknown";
}

// The handle is null only when SQLite could not allocate one. Otherwise the text belongs to the
// latest call on the connection, so it has to be read before another call replaces it.
std::string message_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

int open_flags(OpenMode mode) {
  // No SQLITE_OPEN_URI: a path is a path, never a carrier of connection parameters.
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
  }
  return flags;
}

}  // namespace

// ---- Connection ----

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  const std::string& name = path.native();
  // c_str() ends at the first NUL for SQLite, so "a\0b" would open the file "a" instead of
  // failing.
  if (name.find('\0') != std::string::npos) return fail_text("path contains a NUL character");
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, open_flags(mode), nullptr);
  // SQLite usually hands out a handle even when opening fails, so ownership is taken before rc is
  // looked at.
  Connection connection(db);  // closes the handle on every path below
  if (rc != SQLITE_OK) return fail_text(message_of(db));
  // Debian's SQLite leaves foreign keys off; the schema's ON DELETE CASCADE rules need them.
  int enabled = 0;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK) {
    return fail_text(message_of(db));
  }
  // SQLite writes the resulting setting into enabled; a successful call alone does not prove that
  // the setting took effect.
  if (enabled != 1) return fail_text("foreign key enforcement could not be switched on");
  return connection;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // With close_v2, a connection that still has unfinalized statements lives on inside SQLite until
  // the last of them is finalized, so a Statement may be destroyed after its Connection.
  if (db_) sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so sql needs no terminating NUL. Only the first statement in the text is
  // compiled, as no tail pointer is asked for.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    std::string message = message_of(db_);
    const int offset = sqlite3_error_offset(db_);
    // The low byte is the primary code, whatever extended code rc carries. The offset counts bytes
    // and is negative when the error points at no token. "SELEC 1" fails at its first word and so
    // ends in "in SELEC 1 at offset 0".
    if ((rc & 0xFF) == SQLITE_ERROR && offset >= 0) {
      return fail("{} in {} at offset {}", message, sql, offset);
    }
    return fail_text(std::move(message));
  }
  // SQLite answers SQLITE_OK with a null statement for a text that is empty or only a comment, so
  // callers must pass real SQL.
  assert(stmt != nullptr && "prepare of an empty statement");
  return Statement(db_, stmt);
}

// The statement is compiled anew for each call and finalized on return. For many runs of the same
// SQL, prepare it once and use reset() between runs.
Result<void> Connection::execute(std::string_view sql, std::initializer_list<Param> params) {
  VL_TRY(Statement statement, prepare(sql));
  VL_TRY_VOID(statement.bind(params));
  return statement.run();
}

// Rows changed by triggers or by foreign key actions such as ON DELETE CASCADE are not counted.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

namespace {

// The wait before the `count`-th try again of a locked database: short at first, as the other
// writers of a project hold their transactions for milliseconds. SQLite's own handler sleeps 1, 2,
// 5, 10 ms and longer, so that a lock held for 3 ms cost its waiter 8.
constexpr long busy_wait_us(int count) { return std::min(1000L, 50L << std::min(count, 5)); }

// The waits before it, added up.
constexpr long busy_waited_us(int count) { return count <= 5 ? 50L * ((1L << count) - 1) : 1550L + (count - 5) * 1000L; }

// Tries again until the waits add up to the timeout (in ms, the handler's argument).
int busy_wait(void* timeout_ms, int count) {
  // The pointer is the number of milliseconds itself, not an address, and must not be
  // dereferenced.
  const long limit_us = static_cast<long>(reinterpret_cast<std::intptr_t>(timeout_ms)) * 1000;
  const long waited_us = busy_waited_us(count);
  // Returning 0 makes SQLite give up with SQLITE_BUSY. With a timeout of 5 ms, counts 0 to 7 plan
  // waits of 4550 us in total, count 8 sleeps only the remaining 450 us, and count 9 ends here.
  // Planned waits are added up, not measured time, so the real wait can be longer.
  if (waited_us >= limit_us) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(std::min(busy_wait_us(count), limit_us - waited_us)));
  return 1;
}

}  // namespace

Result<void> Connection::set_busy_timeout(int milliseconds) {
  // A connection has one busy handler, so this replaces the previous one. With zero or a negative
  // value there is none, and a locked database fails at once.
  const int done = milliseconds > 0
                       ? sqlite3_busy_handler(db_, busy_wait, reinterpret_cast<void*>(static_cast<std::intptr_t>(milliseconds)))
                       : sqlite3_busy_handler(db_, nullptr, nullptr);
  if (done != SQLITE_OK) return fail_text(last_error());
  return {};
}

std::string Connection::last_error() const { return message_of(db_); }

// Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xFF is 5, SQLITE_BUSY. Ask before making another call on the connection, which would replace
// the code.
bool Connection::last_error_is_busy() const { return (sqlite3_errcode(db_) & 0xFF) == SQLITE_BUSY; }

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalize the statement and then keep the dead
  // pointer.
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Result<void> Statement::bind(std::span<const Param> params) {
  // This is the highest parameter position, not the number of placeholders: a statement that uses
  // only ?3 needs three values.
  const int expected = sqlite3_bind_parameter_count(stmt_);
  const int given = static_cast<int>(params.size());
  // Bind in order, stopping after the last parameter the statement has.
  for (int i = 0; i < given && i < expected; ++i) {
    const int position = i + 1;
    int rc = SQLITE_OK;
    const Param::Value& value = params[static_cast<std::size_t>(i)].value();
    if (std::holds_alternative<std::nullptr_t>(value)) {
      rc = sqlite3_bind_null(stmt_, position);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      // A Param holds only a view of its text, so SQLite is told to make its own copy; the
      // caller's string may go away before the statement is stepped.
      rc = sqlite3_bind_text64(stmt_, position, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, position, *number);
    } else {
      const std::uint64_t u = std::get<std::uint64_t>(value);
      // SQLite integers are signed 64-bit: 9223372036854775807 still binds, while one more would
      // turn negative in the cast below.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("Integer {} out of range for parameter {}", u, position);
      }
      rc = sqlite3_bind_int64(stmt_, position, static_cast<std::int64_t>(u));
    }
    if (rc != SQLITE_OK) return fail_text(message_of(db_));
  }
  // The count is checked last, so a value that fails to bind is reported first. Surplus values are
  // reported as one too many, however many there are: five values for two parameters give "Got 3,
  // needed 2".
  if (given != expected) {
    return fail("Wrong number of parameters passed to query. Got {}, needed {}",
                given < expected ? given : expected + 1, expected);
  }
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail_text(message_of(db_));
}

// A write can give rows too, for example with RETURNING, so the loop goes on until SQLite reports
// the statement done.
Result<void> Statement::run() {
  for (;;) {
    VL_TRY(bool row, step());
    if (!row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values; clearing them makes each parameter NULL until the next
  // bind.
  sqlite3_clear_bindings(stmt_);
}

// This is 0 while no row is current, unlike the sqlite3_column_count used by check_index, which is
// fixed by the query.
int Statement::column_count() const { return sqlite3_data_count(stmt_); }

// A valid index does not prove that there is a row: reads must follow a step() that returned true.
Result<void> Statement::check_index(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) return fail("Invalid column index: {}", index);
  return {};
}

namespace {

Error invalid_type(sqlite3_stmt* stmt, int index, int type) {
  const char* name = sqlite3_column_name(stmt, index);
  return fail("Invalid column type {} at index: {}, name: {}", storage_class_name(type), index,
              name ? name : "");
}

}  // namespace

namespace {

// The text of a TEXT column, which must be valid UTF-8; valid until the next step.
Result<std::string_view> column_text_view(sqlite3_stmt* stmt, int index) {
  // The text is fetched before its size, so the size belongs to the UTF-8 form. Taking the size
  // from SQLite also keeps any NUL inside the text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  const int size = sqlite3_column_bytes(stmt, index);
  const std::string_view value = bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
  // SQLite stores text bytes without checking them, so a TEXT value can hold broken UTF-8.
  if (auto fault = utils::find_utf8_fault(value)) {
    return fail("Conversion error from type Text at index: {}, {}", index, fault->message);
  }
  return value;
}

Result<std::string> column_text(sqlite3_stmt* stmt, int index) {
  VL_TRY(std::string_view value, column_text_view(stmt, index));
  return std::string(value);
}

}  // namespace


Result<std::optional<std::string_view>> Statement::optional_text_view(int index) const {
  VL_TRY_VOID(check_index(index));
  const int type = sqlite3_column_type(stmt_, index);
  // NULL gives an empty optional, whereas an empty text gives an optional that holds an empty
  // view.
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return invalid_type(stmt_, index, type);
  VL_TRY(std::string_view value, column_text_view(stmt_, index));
  return std::optional<std::string_view>(value);
}

// The index is not checked here; the caller keeps it within the columns of the current row.
std::pair<char, std::string_view> Statement::raw_value(int index) const {
  // The type is read before the bytes: asking for the bytes converts a number to text.
  const int type = sqlite3_column_type(stmt_, index);
  char letter = 'n';
  switch (type) {
    case SQLITE_INTEGER: letter = 'i'; break;
    case SQLITE_FLOAT: letter = 'r'; break;
    case SQLITE_TEXT: letter = 't'; break;
    case SQLITE_BLOB: letter = 'b'; break;
    default: return {letter, {}};
  }
  // The integer 42 comes back as 'i' with "42" and the text "42" as 't' with the same bytes, so
  // only the letter tells them apart. An empty blob has a null pointer and becomes an empty view.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return {letter, bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view()};
}

Result<std::optional<std::string>> Statement::optional_text(int index) const {
  VL_TRY(auto view, optional_text_view(index));
  if (!view) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*view));
}

Result<std::string> Statement::text(int index) const {
  VL_TRY_VOID(check_index(index));
  const int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_TEXT) return invalid_type(stmt_, index, type);
  return column_text(stmt_, index);
}

Result<std::optional<std::int64_t>> Statement::read_integer(int index, bool nullable) const {
  VL_TRY_VOID(check_index(index));
  const int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_NULL && nullable) return std::optional<std::int64_t>();
  // Without nullable, a NULL ends up here as "Invalid column type Null", so callers passing false
  // can dereference the result without a test.
  if (type != SQLITE_INTEGER) return invalid_type(stmt_, index, type);
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

template <class T>
Result<std::optional<T>> Statement::read_ranged(int index, bool nullable) const {
  VL_TRY(auto value, read_integer(index, nullable));
  if (!value) return std::optional<T>();
  const std::int64_t v = *value;
  // The unsigned branch rules out negatives before it compares as unsigned, because the maximum of
  // uint64 does not fit int64. For uint32, 4294967295 passes while 4294967296 and -1 fail; for
  // uint64 only negatives fail.
  const bool fits = std::is_signed_v<T>
                        ? v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                              v <= static_cast<std::int64_t>(std::numeric_limits<T>::max())
                        : v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
  if (!fits) return fail("Integer {} out of range at index {}", v, index);
  return std::optional<T>(static_cast<T>(v));
}

Result<std::int64_t> Statement::int64(int index) const {
  VL_TRY(auto value, read_integer(index, false));
  return *value;
}
Result<std::optional<std::int64_t>> Statement::optional_int64(int index) const {
  return read_integer(index, true);
}
Result<std::int32_t> Statement::int32(int index) const {
  VL_TRY(auto value, read_ranged<std::int32_t>(index, false));
  return *value;
}
Result<std::optional<std::int32_t>> Statement::optional_int32(int index) const {
  return read_ranged<std::int32_t>(index, true);
}
Result<std::uint64_t> Statement::uint64(int index) const {
  VL_TRY(auto value, read_ranged<std::uint64_t>(index, false));
  return *value;
}
Result<std::optional<std::uint64_t>> Statement::optional_uint64(int index) const {
  return read_ranged<std::uint64_t>(index, true);
}
Result<std::uint32_t> Statement::uint32(int index) const {
  VL_TRY(auto value, read_ranged<std::uint32_t>(index, false));
  return *value;
}
Result<std::optional<std::uint32_t>> Statement::optional_uint32(int index) const {
  return read_ranged<std::uint32_t>(index, true);
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& connection, Kind kind) {
  // BEGIN IMMEDIATE takes the write lock now, so a busy database shows up here; BEGIN DEFERRED
  // takes no lock until a statement needs one. On failure no Transaction exists and nothing is
  // rolled back.
  VL_TRY_VOID(connection.execute(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  // The transaction keeps a pointer to the connection, which must stay in place and outlive it.
  return Transaction(connection);
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  assert(connection_ && "commit of a finished transaction");
  auto committed = connection_->execute("COMMIT");
  if (!committed.ok()) {
    // A COMMIT that fails, for example with SQLITE_BUSY, can leave the transaction open. Its
    // message is already held in committed, so the ROLLBACK cannot replace it.
    rollback();
    return committed;
  }
  connection_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (connection_ == nullptr) return;
  // SQLite ends the transaction by itself after some errors, such as a full disk; a ROLLBACK would
  // then fail for want of an open transaction.
  if (!connection_->in_autocommit()) (void)connection_->execute("ROLLBACK");
  // Clearing the pointer makes a later rollback(), including the destructor's, do nothing, so it
  // cannot end a newer transaction on the same connection.
  connection_ = nullptr;
}

}  // namespace vl::db
