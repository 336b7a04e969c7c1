#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/test_kit.h"

namespace quelvora::db {
namespace {

Connection memory() {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn);
  return std::move(*conn);
}

TEST(ConnectionTest, SingleValueQueries) {
  Connection conn = memory();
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
  auto none = conn.query_single_i64("SELECT a FROM t WHERE 0");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is_not_found());
}

TEST(ConnectionTest, BoundStatementsCheckTheirParameterCount) {
  Connection conn = memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a, b);"));
  ASSERT_TRUE(
      execute_statement(conn, "INSERT INTO t VALUES (?1, ?2)", int64_t{1}, std::string("x")));
  ASSERT_TRUE(
      execute_statement(conn, "INSERT INTO t VALUES (?1, ?2)", 2.5, std::optional<std::string>()));
  auto few = execute_statement(conn, "INSERT INTO t VALUES (?1, ?2)", int64_t{3});
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");
  auto rows = execute_statement(conn, "SELECT * FROM t");
  ASSERT_FALSE(rows);
  EXPECT_EQ(conn.query_single_i64("SELECT COUNT(*) FROM t WHERE b IS NULL").value_or(-1), 1);
}

// Only SQLite's own damage results are corruption: not a query without rows, and not an errno
// that shares the number of one of SQLite's codes (EAGAIN, ETXTBSY, ECHILD).
TEST(ConnectionTest, CorruptionAndIoErrorKinds) {
  Connection conn = memory();
  auto none = conn.query_single_i64("SELECT 1 WHERE 0");
  ASSERT_FALSE(none);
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
  EXPECT_EQ(system_error("x", SQLITE_CORRUPT).system_errno(), SQLITE_CORRUPT);
  EXPECT_EQ(sqlite_error(nullptr, SQLITE_CORRUPT).system_errno(), 0);
}

}  // namespace
}  // namespace quelvora::db
