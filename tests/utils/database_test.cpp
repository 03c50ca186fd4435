// The SQLite layer: opening, single-row queries, typed reads and their failure texts, transactions.
#include "utils/database.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "utils/test_env.hpp"

namespace vl::db {
namespace {

// Runs Connection, Statement and Transaction against a real SQLite file in a temporary folder.
// SetUp opens the file and creates table t, so a test begins with that table empty and adds the
// rows it needs. Most checks go through query_single_row, whose callback reads the columns and
// whose error text is then compared word for word. The locking test opens a second connection to
// the same file, which works because the database is on disk and not private to one connection.
class Database : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_.path() / "t.db", OpenMode::read_write_create);
    // A fatal failure in SetUp keeps googletest from running the test body, so c() is not reached
    // while c_ is still empty.
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    c_.emplace(std::move(opened).value());
    ASSERT_TRUE(c_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r REAL, b BLOB)").ok());
  }
  Connection& c() { return *c_; }
  // Reduces a query to one string: "<ok>" or the error text. It reads column 0 as an integer, so a
  // statement that runs well but yields text or NULL there also counts as a failure.
  std::string failure(std::string_view sql, std::initializer_list<Param> params = {}) {
    auto r = query_single_row(c(), sql, params, [](const Statement& s) { return s.int64(0); });
    return r.ok() ? std::string("<ok>") : r.error().text;
  }

  // Declared before c_, so it is destroyed after it: the connection is closed before the folder
  // object goes away.
  test::TempDir dir_;
  std::optional<Connection> c_;
};

TEST_F(Database, ForeignKeysAreOnForEveryConnection) {
  auto fk = query_single_row(c(), "PRAGMA foreign_keys", {}, [](const Statement& s) { return s.int64(0); });
  ASSERT_TRUE(fk.ok());
  EXPECT_EQ(*fk, 1);
  ASSERT_TRUE(c().execute("CREATE TABLE parent (id TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(c().execute("CREATE TABLE child (pid TEXT REFERENCES parent(id) ON DELETE CASCADE)").ok());
  // SQLite checks foreign keys only on connections that have switched them on, and by default they
  // are off. If opening did not do so, this orphan row would be accepted.
  auto orphan = c().execute("INSERT INTO child (pid) VALUES (?1)", {"nobody"});
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().text, "FOREIGN KEY constraint failed");
}

TEST_F(Database, OpenTakesPlainPathsOnly) {
  // A name that would carry connection parameters as a URI is an ordinary file name here.
  const auto uri_like = dir_.path() / "file:x.db?mode=memory";
  auto opened = Connection::open(uri_like, OpenMode::read_write_create);
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  ASSERT_TRUE(opened->execute("CREATE TABLE x (a)").ok());
  // The file exists under its full odd name, so "mode=memory" was not taken as an option; an
  // in-memory database would have left no file.
  EXPECT_TRUE(std::filesystem::exists(uri_like));

  // The read_write mode must not create a missing file; only read_write_create does.
  EXPECT_FALSE(Connection::open(dir_.path() / "missing.db", OpenMode::read_write).ok());
  // The length 3 keeps the NUL in the path. Passed on as a C string it would end at "a" and open a
  // different file.
  EXPECT_EQ(Connection::open(std::string("a\0b", 3), OpenMode::read_write_create).error().text,
            "path contains a NUL character");
}

TEST_F(Database, SingleRowQueryFailureTexts) {
  EXPECT_EQ(failure("SELECT id FROM t"), "Query returned no rows");
  EXPECT_EQ(failure("SELECT id FROM missing"), "no such table: missing");
  EXPECT_EQ(failure("SELEC 1"), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
  // Too many parameters are refused as well as too few, so a mismatch never runs with a value
  // dropped or left as NULL.
  EXPECT_EQ(failure("SELECT ?", {1, 2}), "Wrong number of parameters passed to query. Got 2, needed 1");
  EXPECT_EQ(failure("SELECT ?", {}), "Wrong number of parameters passed to query. Got 0, needed 1");
  EXPECT_EQ(failure("SELECT ?1 + ?2", {1}), "Wrong number of parameters passed to query. Got 1, needed 2");
  // 2^63 is one more than the largest signed 64-bit integer SQLite can store. It must be refused,
  // not wrapped to a negative number.
  EXPECT_EQ(failure("SELECT ?", {std::uint64_t{1} << 63}), "Integer 9223372036854775808 out of range for parameter 1");
  EXPECT_EQ(failure("SELECT ?", {7}), "<ok>");
}

TEST_F(Database, SingleRowQueryReadsTheFirstRowOnly) {
  ASSERT_TRUE(c().execute("INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b')").ok());
  // Two rows match and the second is ignored without an error. ORDER BY makes it certain which one
  // comes first.
  auto name = query_single_row(c(), "SELECT name FROM t ORDER BY id", {}, [](const Statement& s) { return s.text(0); });
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "a");
  auto bound = query_single_row(c(), "SELECT name FROM t WHERE id = ?1", {std::int64_t{2}},
                                [](const Statement& s) { return s.text(0); });
  EXPECT_EQ(bound.value(), "b");
  // Text after the first statement is not run and is no error.
  auto first = query_single_row(c(), "SELECT 5; DROP TABLE t", {}, [](const Statement& s) { return s.int64(0); });
  EXPECT_EQ(first.value(), 5);
  // The count can only succeed if t still exists, which proves that the DROP TABLE after the
  // semicolon did not run.
  EXPECT_EQ(failure("SELECT COUNT(*) FROM t"), "<ok>");
}

struct ColumnCase {
  std::string_view select;  // one row from t, whose row is (1, NULL, 3000000000, 1.5, x'00')
  std::string_view read;
  std::string_view error;
};

TEST_F(Database, TypedReadsNeverConvertBetweenStorageClasses) {
  ASSERT_TRUE(c().execute("INSERT INTO t (id, name, n, r, b) VALUES (1, NULL, 3000000000, 1.5, x'00')").ok());
  // Each row gives a query, the typed read to try and its error. SQLite itself would convert
  // silently, so the refusals come from the typed reads. 3000000000 fits the column but is above
  // the 32-bit limit of 2147483647, and in x'61ff' byte 0 is a valid "a" while byte 1 is not
  // UTF-8, hence "at byte 1".
  const ColumnCase cases[] = {
      {"SELECT name FROM t", "text", "Invalid column type Null at index: 0, name: name"},
      {"SELECT id FROM t", "text", "Invalid column type Integer at index: 0, name: id"},
      {"SELECT r FROM t", "optional_text", "Invalid column type Real at index: 0, name: r"},
      {"SELECT id, b FROM t", "optional_text@1", "Invalid column type Blob at index: 1, name: b"},
      {"SELECT CAST(id AS TEXT) AS s FROM t", "int64", "Invalid column type Text at index: 0, name: s"},
      {"SELECT name FROM t", "int64", "Invalid column type Null at index: 0, name: name"},
      {"SELECT n FROM t", "optional_int32", "Integer 3000000000 out of range at index 0"},
      {"SELECT -1 AS v FROM t", "optional_uint64", "Integer -1 out of range at index 0"},
      {"SELECT r FROM t", "optional_int32", "Invalid column type Real at index: 0, name: r"},
      {"SELECT id FROM t", "text@3", "Invalid column index: 3"},
      {"SELECT CAST(x'61ff' AS TEXT) AS s FROM t", "text",
       "Conversion error from type Text at index: 0, invalid UTF-8 sequence at byte 1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.select) + " / " + std::string(k.read));
    const std::string read(k.read);
    // The part after "@" is the column index, one digit only: "text@3" gives index 3 and kind
    // "text". Without "@" the index is 0 and the whole string is the kind.
    const int index = read.find('@') == std::string::npos ? 0 : read.back() - '0';
    const std::string kind = read.substr(0, read.find('@'));
    // The typed read's error is returned as the callback's own and has to reach the caller
    // unchanged. A read that succeeds, or a kind with no branch here, ends in 0 and trips the
    // ASSERT_FALSE below.
    auto r = query_single_row(c(), k.select, {}, [&](const Statement& s) -> Result<int> {
      if (kind == "text") { auto v = s.text(index); if (!v.ok()) return v.error(); }
      if (kind == "optional_text") { auto v = s.optional_text(index); if (!v.ok()) return v.error(); }
      if (kind == "int64") { auto v = s.int64(index); if (!v.ok()) return v.error(); }
      if (kind == "optional_int32") { auto v = s.optional_int32(index); if (!v.ok()) return v.error(); }
      if (kind == "optional_uint64") { auto v = s.optional_uint64(index); if (!v.ok()) return v.error(); }
      return 0;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, k.error);
  }
}

TEST_F(Database, OptionalReadsGiveNothingForNull) {
  ASSERT_TRUE(c().execute("INSERT INTO t (id) VALUES (1)").ok());
  // The same NULL that text and int64 refuse is a normal, empty result for the optional reads.
  auto r = query_single_row(c(), "SELECT name, n FROM t", {}, [](const Statement& s) -> Result<bool> {
    VL_TRY(auto name, s.optional_text(0));
    VL_TRY(auto n, s.optional_int32(1));
    return !name.has_value() && !n.has_value();
  });
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_TRUE(*r);
}

TEST_F(Database, BoundValuesRoundTrip) {
  const std::optional<std::string> none;
  // 2^40 is 1099511627776, too large for 32 bits, so a binding that narrowed the value would show
  // in the MAX below. The empty optional beside it is bound as NULL.
  const std::optional<std::int64_t> big = std::int64_t{1} << 40;
  ASSERT_TRUE(c().execute("INSERT INTO t (id, name, n) VALUES (?1, ?2, ?3)", {1, none, big}).ok());
  // The quotes and the DROP TABLE are bound as a value and not pasted into the SQL, so they must
  // come back unchanged as text.
  ASSERT_TRUE(c().execute("INSERT INTO t (id, name, n) VALUES (?1, ?2, ?3)",
                          {2, std::string("it's \"quoted\"; DROP TABLE t"), std::uint64_t{5}}).ok());
  auto rows = query_single_row(c(), "SELECT COUNT(*), MAX(n), MIN(n) FROM t", {}, [](const Statement& s) -> Result<std::string> {
    VL_TRY(auto count, s.int64(0));
    VL_TRY(auto max, s.int64(1));
    VL_TRY(auto min, s.int64(2));
    return fmt::format("{} {} {}", count, max, min);
  });
  EXPECT_EQ(rows.value(), "2 1099511627776 5");
  auto name = query_single_row(c(), "SELECT name FROM t WHERE id = 2", {}, [](const Statement& s) { return s.text(0); });
  EXPECT_EQ(name.value(), "it's \"quoted\"; DROP TABLE t");
}

// A second writer waits for the first one's transaction within its busy timeout and goes on once
// it ends; past the timeout it is told the database is busy. (Deadlines a few times the work.)
TEST_F(Database, AWriterWaitsForAnotherWithinItsBusyTimeout) {
  auto second = Connection::open(dir_.path() / "t.db", OpenMode::read_write);
  ASSERT_TRUE(second.ok()) << second.error().text;
  ASSERT_TRUE(second->set_busy_timeout(5000).ok());
  {
    // An immediate transaction takes the write lock at BEGIN, without waiting for a first write,
    // so the second connection's BEGIN already has to wait.
    auto held = Transaction::begin(c(), Transaction::Kind::immediate);
    ASSERT_TRUE(held.ok());
    // The commit must come from another thread, because this one is blocked inside the second
    // BEGIN. 30 ms is far below the 5000 ms timeout, so the wait should end by release and not by
    // expiry.
    std::jthread releasing([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_TRUE(held->commit().ok());
    });
    auto waited = Transaction::begin(*second, Transaction::Kind::immediate);
    ASSERT_TRUE(waited.ok()) << waited.error().text;
    releasing.join();
    ASSERT_TRUE(waited->commit().ok());
  }
  // This time nothing releases the lock while the second connection waits, so its timeout of 20 ms
  // has to run out.
  auto held = Transaction::begin(c(), Transaction::Kind::immediate);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(second->set_busy_timeout(20).ok());
  const auto start = std::chrono::steady_clock::now();
  auto refused = Transaction::begin(*second, Transaction::Kind::immediate);
  EXPECT_FALSE(refused.ok());
  // Asked straight after the refused BEGIN, since a later call on the same connection could
  // replace its last error.
  EXPECT_TRUE(second->last_error_is_busy());
  // The lower bound shows that the connection really waited for its timeout instead of giving up
  // at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST_F(Database, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(c(), Transaction::Kind::deferred);
    ASSERT_TRUE(tx.ok());
    // The insert goes through the connection, not through tx; it belongs to the transaction
    // because both use the same connection.
    ASSERT_TRUE(c().execute("INSERT INTO t (id) VALUES (1)").ok());
    EXPECT_FALSE(c().in_autocommit());
  }
  // Leaving the block destroyed tx without a commit. The connection must be back in autocommit and
  // the inserted row gone, or later statements would still run inside the abandoned transaction.
  EXPECT_TRUE(c().in_autocommit());
  EXPECT_EQ(failure("SELECT id FROM t"), "Query returned no rows");
  {
    auto tx = Transaction::begin(c(), Transaction::Kind::immediate);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c().execute("INSERT INTO t (id) VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  // The committed row outlives its transaction object, so the destructor does not undo a commit.
  EXPECT_EQ(failure("SELECT id FROM t"), "<ok>");
  // A second BEGIN on a connection already inside a transaction fails with SQLite's text.
  auto outer = Transaction::begin(c(), Transaction::Kind::deferred);
  ASSERT_TRUE(outer.ok());
  // The outer transaction is still open at this point, and nesting is refused instead of being
  // joined to it.
  auto inner = Transaction::begin(c(), Transaction::Kind::deferred);
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error().text, "cannot start a transaction within a transaction");
}

}  // namespace
}  // namespace vl::db
