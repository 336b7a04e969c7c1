/*
 * Runs the SQLite wrapper against in-memory databases and holds it to exact error messages and
 * error kinds. Each test opens its own connection and then goes through one side of the wrapper:
 * single-value queries, statements with bound values, row-by-row walks, or the sorting of errors
 * into corruption, I/O and not found.
 */
#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/test_kit.h"

namespace quelvora::db {
namespace {

// Every :memory: connection gets a new, empty database of its own, so no test sees another's
// tables.
Connection memory() {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn);
  return std::move(*conn);
}

TEST(ConnectionTest, SingleValueQueries) {
  Connection conn = memory();
  // Column a has no declared type, so SQLite keeps 5 as an integer and 'x' as text. The cases can
  // then ask for the wrong type and show that the readers refuse it instead of converting.
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (5), ('x');"));
  struct Case {
    const char* sql;
    bool as_text;
    const char* error;  // nullptr: succeeds
  } cases[] = {
      {"SELECT a FROM t WHERE a = 5", false, nullptr},
      {"SELECT a FROM t WHERE a = 'x'", true, nullptr},
      {"SELECT a FROM t WHERE a = ?1", false,
       "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT a FROM t WHERE a = 99", true, "Query returned no rows"},
      {"SELECT a FROM t WHERE a = 5", true, "Invalid column type Integer at index: 0, name: a"},
      {"SELECT a FROM t WHERE a = 'x'", false, "Invalid column type Text at index: 0, name: a"},
      {"SELECT a FROM missing", false, "no such table: missing"},
      {"SELECT 1; SELECT 2", false, "multiple statements provided"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Starts out as success and changes only if the query fails. It carries the error out of the
    // two branches, whose results differ in type.
    Status st;
    if (c.as_text) {
      auto r = conn.query_single_text(c.sql);
      if (!r) st = r.error();
    } else {
      auto r = conn.query_single_i64(c.sql);
      if (!r) st = r.error();
    }
    if (c.error == nullptr) {
      EXPECT_OK(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
    }
  }
  // Beyond its message, a missing row is an error kind of its own that callers can test for.
  auto none = conn.query_single_i64("SELECT a FROM t WHERE 0");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is_not_found());
}

TEST(ConnectionTest, BoundStatementsCheckTheirParameterCount) {
  Connection conn = memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a, b);"));
  ASSERT_TRUE(
      execute_statement(conn, "INSERT INTO t VALUES (?1, ?2)", int64_t{1}, std::string("x")));
  // An empty optional is bound as NULL, which the count at the end relies on.
  ASSERT_TRUE(
      execute_statement(conn, "INSERT INTO t VALUES (?1, ?2)", 2.5, std::optional<std::string>()));
  auto few = execute_statement(conn, "INSERT INTO t VALUES (?1, ?2)", int64_t{3});
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");
  // A statement that yields rows is refused here even though its SQL is valid.
  auto rows = execute_statement(conn, "SELECT * FROM t");
  ASSERT_FALSE(rows);
  // Only the row with the empty optional has a NULL in b. Had the insert with one value run, its
  // unbound ?2 would be NULL as well and the count would be 2.
  EXPECT_EQ(conn.query_single_i64("SELECT COUNT(*) FROM t WHERE b IS NULL").value_or(-1), 1);
}

// A walk hands over rows in order and ends at the first of: the last row, a callback answering
// false, a callback's error, a failing step; errors come back as they were.
TEST(ConnectionTest, RowWalksEndWhereTheyShould) {
  Connection conn = memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3), (4);"));
  constexpr const char* kAll = "SELECT a FROM t ORDER BY rowid";
  // abs() of the smallest integer fails while stepping onto the third row (in rowid order, which
  // needs no sort that would compute every row before the first).
  constexpr const char* kFailsAtThree =
      "SELECT CASE WHEN a = 3 THEN abs(-9223372036854775807 - 1) ELSE a END FROM t ORDER BY rowid";
  // stop_after and fail_at are compared with the value in the row, not with a row count; 0
  // switches them off because the table holds only 1 to 4.
  struct Case {
    const char* name;
    const char* sql;
    int64_t stop_after;  // 0: never
    int64_t fail_at;     // 0: never
    std::vector<int64_t> seen;
    const char* error;  // nullptr: succeeds
  } cases[] = {
      {"every row", kAll, 0, 0, {1, 2, 3, 4}, nullptr},
      {"no rows", "SELECT a FROM t WHERE 0", 0, 0, {}, nullptr},
      {"stopped", kAll, 2, 0, {1, 2}, nullptr},
      {"stopped at the last", kAll, 4, 0, {1, 2, 3, 4}, nullptr},
      {"callback fails", kAll, 0, 3, {1, 2, 3}, "row failed"},
      {"step fails", kFailsAtThree, 0, 0, {1, 2}, "integer overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stmt = conn.prepare(c.sql);
    ASSERT_OK(stmt);
    std::vector<int64_t> seen;
    auto st = for_each_row(*stmt, [&](const Statement& row) -> Result<bool> {
      auto a = row.read_i64(0);
      if (!a) return a.error();
      // Recorded before either exit is taken, so the row that stops or fails the walk is part of
      // the list: with stop_after 2 it is {1, 2}.
      seen.push_back(*a);
      if (*a == c.fail_at) return make_error("row failed");
      return *a != c.stop_after;
    });
    EXPECT_EQ(seen, c.seen);
    if (c.error == nullptr) {
      EXPECT_OK(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
    }
  }

  auto stmt = conn.prepare(kAll);
  ASSERT_OK(stmt);
  auto all = collect_rows<int64_t>(*stmt, [](const Statement& row) { return row.read_i64(0); });
  ASSERT_OK(all);
  EXPECT_EQ(*all, (std::vector<int64_t>{1, 2, 3, 4}));
  // The same rows read as text: the type error of the first row has to come out of collect_rows in
  // place of a list.
  auto texts = conn.prepare(kAll);
  ASSERT_OK(texts);
  auto wrong =
      collect_rows<std::string>(*texts, [](const Statement& row) { return row.read_text(0); });
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Invalid column type Integer at index: 0, name: a");
}

// Only SQLite's own damage results are corruption: not a query without rows, and not an errno
// that shares the number of one of SQLite's codes (EAGAIN, ETXTBSY, ECHILD).
TEST(ConnectionTest, CorruptionAndIoErrorKinds) {
  Connection conn = memory();
  auto none = conn.query_single_i64("SELECT 1 WHERE 0");
  ASSERT_FALSE(none);
  // SQLITE_CORRUPT_VTAB (267) and SQLITE_IOERR_READ (266) are extended codes whose low byte is the
  // primary code, 11 for SQLITE_CORRUPT and 10 for SQLITE_IOERR. They have to be classed like that
  // primary code.
  struct Case {
    const char* name;
    Error error;
    bool corrupt;
    bool io;
  } cases[] = {{"CORRUPT", sqlite_error(nullptr, SQLITE_CORRUPT), true, false},
               {"CORRUPT_VTAB", sqlite_error(nullptr, SQLITE_CORRUPT_VTAB), true, false},
               {"NOTADB", sqlite_error(nullptr, SQLITE_NOTADB), true, false},
               {"IOERR_READ", sqlite_error(nullptr, SQLITE_IOERR_READ), false, true},
               {"BUSY", sqlite_error(nullptr, SQLITE_BUSY), false, false},
               {"CANTOPEN", sqlite_error(nullptr, SQLITE_CANTOPEN), false, false},
               {"NOMEM", sqlite_error(nullptr, SQLITE_NOMEM), false, false},
               {"no rows", none.error(), false, false},
               {"errno EAGAIN", system_error("x", SQLITE_CORRUPT), false, false},
               {"errno ETXTBSY", system_error("x", SQLITE_NOTADB), false, false},
               {"errno ECHILD", system_error("x", SQLITE_IOERR), false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.is_corruption(), c.corrupt);
    EXPECT_EQ(c.error.is_io_error(), c.io);
  }
  EXPECT_TRUE(none.error().is_not_found());
  // The same number, 11, comes back as an errno from a system error, while an SQLite error reports
  // 0, so the two origins stay apart.
  EXPECT_EQ(system_error("x", SQLITE_CORRUPT).system_errno(), SQLITE_CORRUPT);
  EXPECT_EQ(sqlite_error(nullptr, SQLITE_CORRUPT).system_errno(), 0);
}

}  // namespace
}  // namespace quelvora::db
