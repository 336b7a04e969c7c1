// Thin RAII layer over one SQLite connection and its prepared statements. Errors carry SQLite's
// own message and extended result code; a column is read only after its stored type was checked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quelvora::db {

// The message of a single-row query that found no row (an error of kind kNotFound).
inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";

class Statement;
class LibraryWatch;

class Connection {
 public:
  // READWRITE | CREATE | URI | NOMUTEX, extended result codes, busy timeout 5,000 ms.
  static Result<Connection> open(const std::string& path);
  // The same without write access: the connection can neither change nor create the file.
  static Result<Connection> open_read_only(const std::string& path);

  Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  bool is_open() const { return handle_ != nullptr; }

  // Runs a batch of statements; stops at the first failure.
  Status execute_batch(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);

  // Runs a statement without parameters and reads the first column of its first row.
  Result<std::string> query_single_text(std::string_view sql);
  Result<int64_t> query_single_i64(std::string_view sql);

  // False once SQLite has ended a transaction on its own (after a full disk or an I/O error).
  bool in_transaction() const;
  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // Rows changed through this connection since it opened, each statement's as it ended.
  int64_t total_changes() const;
  // Moves whenever another connection, of this process or another, commits to the main file.
  Result<int64_t> data_version();
  sqlite3* raw() const { return handle_.get(); }

  // The library's watch, when this connection is the app's library (see library_state.h).
  void set_watch(std::unique_ptr<LibraryWatch> watch);
  LibraryWatch* watch() const { return watch_.get(); }

 private:
  static Result<Connection> open_with(const std::string& path, int flags);
  void close();

  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<LibraryWatch> watch_;
  std::unique_ptr<sqlite3, Closer> handle_;
  friend class Statement;
};

enum class StepResult { kRow, kDone };

enum class ColumnType { kInteger, kReal, kText, kBlob, kNull };

const char* column_type_name(ColumnType type);

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  int parameter_count() const;

  // Positions count from 1, as in ?1.
  Status bind(int pos, int64_t value);
  Status bind(int pos, double value);
  Status bind(int pos, std::string_view value);
  Status bind_null(int pos);
  // None binds NULL.
  Status bind(int pos, const std::optional<std::string>& value);
  Status bind(int pos, const std::optional<int64_t>& value);

  Result<StepResult> step();
  // Steps until done; a row where none is expected is an error.
  Status execute();
  // Makes the statement ready to run again with new values (bindings are cleared).
  void reset();

  int column_count() const;
  ColumnType column_type(int col) const;
  std::string column_name(int col) const;

  // Checked reads: a stored value of another type fails with a message naming the type found,
  // the column's position and its name; text must be valid UTF-8.
  Result<int64_t> read_i64(int col) const;
  Result<double> read_f64(int col) const;  // REAL, or INTEGER converted
  Result<std::string> read_text(int col) const;
  Result<std::optional<std::string>> read_optional_text(int col) const;
  Result<std::optional<int64_t>> read_optional_i64(int col) const;  // NULL gives none
  // The same checks without a copy: the view is valid until the next step, reset or read of
  // the column as another type.
  Result<std::string_view> read_text_view(int col) const;
  Result<std::optional<std::string_view>> read_optional_text_view(int col) const;

 private:
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Error last_error() const;
  Error wrong_type(int col) const;

  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  sqlite3* db_ = nullptr;
  friend class Connection;
};

// Steps `stmt` to its end and hands each row to `row`, which answers false to stop early; a
// failing step or a failing `row` ends the walk with that error.
Status for_each_row(Statement& stmt, const std::function<Result<bool>(Statement&)>& row);

// Every row as `read` gives it (a Result<T> of the row), in order; the first failure is the answer.
template <class T, class Read>
Result<std::vector<T>> collect_rows(Statement& stmt, Read&& read) {
  std::vector<T> rows;
  auto st = for_each_row(stmt, [&](Statement& row) -> Result<bool> {
    auto value = read(row);
    if (!value) return value.error();
    rows.push_back(std::move(*value));
    return true;
  });
  if (!st) return st.error();
  return rows;
}

// One unit of work: everything done on the connection between `begin` and `commit` is kept
// together or not at all. Built on a savepoint, so it nests inside a caller's transaction (then
// only the caller's commit makes it durable). Destroyed uncommitted, it rolls back.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Status commit();
  // Undoes the work now; also what the destructor does.
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// Fails unless the statement declares exactly `expected` parameters (a fixed statement bound with
// the wrong number of values is a programming slip that must not run half-bound).
Status check_parameter_count(const Statement& stmt, int expected);

namespace detail {
template <class T>
Status bind_one(Statement& stmt, int pos, const T& value) {
  if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                std::is_same_v<T, std::optional<int64_t>>) {
    return stmt.bind(pos, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return stmt.bind(pos, std::string_view(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return stmt.bind(pos, static_cast<double>(value));
  } else {
    static_assert(std::is_integral_v<T>, "unsupported parameter type");
    return stmt.bind(pos, static_cast<int64_t>(value));
  }
}
}  // namespace detail

// Prepares `sql` and binds `args` as ?1, ?2, ...; the statement must declare exactly that many.
template <class... Args>
Result<Statement> prepare_bound(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt.error();
  if (auto st = check_parameter_count(*stmt, static_cast<int>(sizeof...(Args))); !st) {
    return st.error();
  }
  [[maybe_unused]] int pos = 0;
  Status st;
  ((st ? (st = detail::bind_one(*stmt, ++pos, args), 0) : 0), ...);
  if (!st) return st.error();
  return stmt;
}

// prepare_bound, then runs the statement to its end; a result row is an error.
template <class... Args>
Status execute_statement(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = prepare_bound(conn, sql, args...);
  if (!stmt) return stmt.error();
  return stmt->execute();
}

// An error built from the connection's current message and extended code: of kind kCorruption
// for SQLITE_CORRUPT and SQLITE_NOTADB, kIoError for SQLITE_IOERR (with their extended codes),
// else kDatabase.
Error sqlite_error(sqlite3* db, int rc);

// How many corruption and I/O errors any connection of this process has met so far.
uint64_t storage_errors_seen();
// How many of them were corruption errors of the file itself (a virtual table's own aside).
uint64_t damaged_pages_seen();

}  // namespace quelvora::db
