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
  EXPECT_EQ(none.error().code, kNoRowsCode);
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

TEST(ConnectionTest, CorruptionCodes) {
  struct Case {
    int code;
    bool corrupt;
  } cases[] = {{SQLITE_CORRUPT, true}, {SQLITE_CORRUPT_VTAB, true}, {SQLITE_NOTADB, true},
               {SQLITE_BUSY, false},   {SQLITE_IOERR_READ, false},  {SQLITE_CANTOPEN, false},
               {SQLITE_NOMEM, false},  {kNoRowsCode, false},        {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_corruption(make_error("x", c.code)), c.corrupt);
  }
}

}  // namespace
}  // namespace quelvora::db
