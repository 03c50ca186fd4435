// A thin RAII layer over the SQLite C API: one connection, prepared statements with bound
// parameters only, typed column reads that never convert between storage classes, single-row
// queries and transactions. Error texts are SQLite's own message or the fixed texts below, which
// callers embed in their own messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vl::db {

// A value bound to one parameter. Unsigned values above the signed 64-bit range fail to bind.
class Param {
 public:
  Param(std::nullptr_t) {}
  Param(std::string_view text) : value_(text) {}
  Param(const std::string& text) : value_(std::string_view(text)) {}
  Param(const char* text) : value_(std::string_view(text)) {}
  Param(std::int64_t v) : value_(v) {}
  Param(std::int32_t v) : value_(std::int64_t{v}) {}
  Param(std::uint32_t v) : value_(std::int64_t{v}) {}
  Param(std::uint64_t v) : value_(v) {}
  Param(bool) = delete;  // flags are stored as 1 or 0: pass flag_value(b)
  template <class T>
  Param(const std::optional<T>& v) {
    if (v) *this = Param(*v);
  }

  using Value = std::variant<std::nullptr_t, std::string_view, std::int64_t, std::uint64_t>;
  const Value& value() const { return value_; }

 private:
  Value value_{nullptr};
};

inline std::int64_t flag_value(bool b) { return b ? 1 : 0; }

enum class OpenMode : std::uint8_t {
  read_write_create,  // the project database: created when missing
  read_write,
  read_only,
};

class Statement;

class Connection {
 public:
  // Opens a plain file path (never a URI) with one connection per thread (no library mutex).
  // Foreign keys are switched on for the connection. Failure: SQLite's message.
  static Result<Connection> open(const std::filesystem::path& path, OpenMode mode);

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Runs one statement to its end with the values bound in order; rows it gives are dropped.
  Result<void> execute(std::string_view sql, std::initializer_list<Param> params = {});
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // False while a transaction is open on this connection.
  bool in_autocommit() const;
  Result<void> set_busy_timeout(int milliseconds);

  // SQLite's message for the last failure on this connection.
  std::string last_error() const;
  // Whether the last failure was SQLite's "database is locked" (SQLITE_BUSY).
  bool last_error_is_busy() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One prepared statement. Column reads work on the row of the last step that gave one.
class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the values at positions 1, 2, ... and checks their number against the statement's
  // parameters: "Wrong number of parameters passed to query. Got {given}, needed {expected}".
  Result<void> bind(std::span<const Param> params);
  Result<void> bind(std::initializer_list<Param> params) {
    return bind(std::span<const Param>(params.begin(), params.size()));
  }
  // True when the step gave a row, false when the statement is done.
  Result<bool> step();
  // Steps to the end, dropping rows.
  Result<void> run();
  // Ready for new bindings and a new run.
  void reset();

  int column_count() const;

  Result<std::string> text(int index) const;
  Result<std::optional<std::string>> optional_text(int index) const;
  // The same without a copy: the view is valid until the statement's next step or reset.
  Result<std::optional<std::string_view>> optional_text_view(int index) const;
  Result<std::int64_t> int64(int index) const;
  Result<std::optional<std::int64_t>> optional_int64(int index) const;
  Result<std::int32_t> int32(int index) const;
  Result<std::optional<std::int32_t>> optional_int32(int index) const;
  Result<std::uint64_t> uint64(int index) const;
  Result<std::optional<std::uint64_t>> optional_uint64(int index) const;
  Result<std::uint32_t> uint32(int index) const;
  Result<std::optional<std::uint32_t>> optional_uint32(int index) const;
  // The column's value as SQLite holds it, for a digest of whole rows: a letter for its type
  // ('n' null, 'i' integer, 'r' real, 't' text, 'b' blob) and its bytes (a number's as its text);
  // valid until the statement's next step or reset.
  std::pair<char, std::string_view> raw_value(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check_index(int index) const;
  Result<std::optional<std::int64_t>> read_integer(int index, bool nullable) const;
  template <class T>
  Result<std::optional<T>> read_ranged(int index, bool nullable) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

inline constexpr std::string_view no_rows_text = "Query returned no rows";

// Prepares, binds, steps once and hands the first row to map(const Statement&) -> Result<T>.
// Only the first row is read; none is the failure "Query returned no rows".
template <class F>
auto query_single_row(Connection& connection, std::string_view sql, std::initializer_list<Param> params,
                      F&& map) -> std::invoke_result_t<F&, const Statement&> {
  VL_TRY(Statement statement, connection.prepare(sql));
  VL_TRY_VOID(statement.bind(params));
  auto stepped = statement.step();
  if (!stepped.ok()) return std::move(stepped).error();
  if (!stepped.value()) return fail_text(std::string(no_rows_text));
  auto mapped = map(std::as_const(statement));
  statement.reset();
  return mapped;
}

// The three failure texts of a many-row query: preparing, binding, and fetching or decoding a
// row. Each becomes "{text}: {e}"; an empty text leaves SQLite's or the read's error bare.
struct QueryFailures {
  std::string_view prepare;
  std::string_view query;
  std::string_view row;
};

inline Error with_context(std::string_view context, Error error) {
  if (context.empty()) return error;
  return fail("{}: {}", context, error.text);
}

// Runs a query and hands each row to on_row(const Statement&) -> Result<void>, in the order
// SQLite gives them; the first failure ends the query.
template <class F>
Result<void> for_each_row(Connection& connection, std::string_view sql, std::initializer_list<Param> params,
                          const QueryFailures& failures, F&& on_row) {
  auto prepared = connection.prepare(sql);
  if (!prepared.ok()) return with_context(failures.prepare, std::move(prepared).error());
  Statement& statement = prepared.value();
  if (auto bound = statement.bind(params); !bound.ok()) return with_context(failures.query, std::move(bound).error());
  for (;;) {
    auto stepped = statement.step();
    if (!stepped.ok()) return with_context(failures.row, std::move(stepped).error());
    if (!stepped.value()) return {};
    if (auto handled = on_row(std::as_const(statement)); !handled.ok()) {
      return with_context(failures.row, std::move(handled).error());
    }
  }
}

// A transaction opened with "BEGIN DEFERRED" or "BEGIN IMMEDIATE". Unless committed it is rolled
// back when it goes out of scope; a failing rollback is ignored, so the first error stands.
class Transaction {
 public:
  enum class Kind : std::uint8_t { deferred, immediate };
  // Failure: SQLite's message.
  static Result<Transaction> begin(Connection& connection, Kind kind);

  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Failure: SQLite's message; the transaction is then rolled back.
  Result<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace vl::db
