/*
 * Wraps SQLite's C handles in owning types and turns its result codes into Error values. A
 * Connection opens the file and prepares Statements; a Statement is bound, stepped and then read
 * column by column, by hand or through for_each_row, while a Transaction groups work on one
 * connection in a savepoint. Failures that SQLite reports pass through sqlite_error, which also
 * counts damage and I/O errors in two process-wide counters. Connections are opened without
 * SQLite's own mutex, so a connection and its statements must not be used by two threads at the
 * same time.
 */
#include "db/connection.h"

#include <sqlite3.h>

#include <atomic>

#include "db/library_state.h"
#include "text/unicode.h"

namespace quelvora::db {

namespace {
// A damaged page or a failed read or write met by any statement makes the next indexing run
// check the whole file, and the exit not count as clean.
std::atomic<uint64_t> storage_errors{0};
// A damaged page met while the app serves has the library checked and replaced at once.
std::atomic<uint64_t> damaged_pages{0};
}  // namespace

// Both counters only grow, so two readings that differ show that something failed in between.
uint64_t storage_errors_seen() { return storage_errors.load(); }
uint64_t damaged_pages_seen() { return damaged_pages.load(); }

// Must run before any other call on the same handle, which could replace the message. Each call
// counts, so turning one failure into an Error twice counts it twice.
Error sqlite_error(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff
  // is 10, SQLITE_IOERR. The kind comes from that byte, while the Error keeps the full 266.
  const int primary = rc & 0xff;
  const Error::Kind kind = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB
                               ? Error::Kind::kCorruption
                           : primary == SQLITE_IOERR ? Error::Kind::kIoError
                                                     : Error::Kind::kDatabase;
  Error error = make_error(msg != nullptr ? msg : "unknown database error", kind, rc);
  if (error.is_corruption() || error.is_io_error()) storage_errors.fetch_add(1);
  // A virtual table's damaged data (the full-text index's) is none the file's check can find.
  if (error.is_corruption() && rc != SQLITE_CORRUPT_VTAB) damaged_pages.fetch_add(1);
  return error;
}

Connection::Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old handle is closed with its own watch looking on before the new pair moves in; a plain
    // memberwise move would skip the watch's calls.
    close();
    watch_ = std::move(other.watch_);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

// Closing copies the log back into the file, so the watch looks before and after.
void Connection::close() {
  if (watch_ && handle_) watch_->before_close();
  handle_.reset();
  if (watch_) watch_->after_close();
  // With handle and watch both gone, a second close, such as the destructor's, does nothing.
  watch_.reset();
}

// The watch gets the raw handle but does not own it. On a connection without a handle it is kept
// unattached.
void Connection::set_watch(std::unique_ptr<LibraryWatch> watch) {
  watch_ = std::move(watch);
  if (watch_ && handle_) watch_->attach(handle_.get());
}

void Connection::Closer::operator()(sqlite3* db) const {
  // Statements are owned by RAII objects that never outlive the connection's users, so a plain
  // close suffices; close_v2 defers if one is still alive rather than leaking the handle.
  sqlite3_close_v2(db);
}

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Result<Connection> Connection::open(const std::string& path) {
  return open_with(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

// Without the CREATE flag a missing file is an error instead of a new, empty database.
Result<Connection> Connection::open_read_only(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_with(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection conn;
  // SQLite usually gives a handle even when opening fails. It is owned before the check because it
  // must still be closed and holds the error message.
  conn.handle_.reset(raw);
  if (rc != SQLITE_OK) {
    Error err = sqlite_error(raw, rc);
    return err;
  }
  // From here on step and prepare give extended codes, which sqlite_error needs to tell
  // SQLITE_CORRUPT_VTAB from a damaged page.
  sqlite3_extended_result_codes(raw, 1);
  // A statement that meets another connection's lock retries for up to five seconds before it
  // fails with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 5000);
  return conn;
}

// Each statement is prepared only after the one before it has run, so a later one may use a table
// that an earlier one created. The first failure ends the batch; what ran before it stays unless
// an open transaction is rolled back.
Status Connection::execute_batch(const std::string& sql) {
  const char* tail = sql.c_str();
  while (tail != nullptr && *tail != '\0') {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(handle_.get(), tail, -1, &raw, &next);
    if (rc != SQLITE_OK) return sqlite_error(handle_.get(), rc);
    tail = next;
    if (raw == nullptr) continue;  // white space or a comment
    Statement stmt(raw, handle_.get());
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return sqlite_error(handle_.get(), rc);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return sqlite_error(handle_.get(), rc);
  if (raw == nullptr) {
    return make_error("not an SQL statement", Error::Kind::kDatabase, SQLITE_MISUSE);
  }
  // Owned before the tail is looked at, so that refusing the text also finalizes the statement.
  Statement stmt(raw, handle_.get());
  // Text after the first statement would silently never run.
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    // "SELECT 1; " passes, while "SELECT 1; SELECT 2" is refused at the second S. A comment after
    // the semicolon is refused too.
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') {
      return make_error("multiple statements provided", Error::Kind::kDatabase, SQLITE_MISUSE);
    }
  }
  return stmt;
}

// SQLite runs a statement with unbound parameters as if they were NULL, so a mismatch would
// otherwise go unnoticed. The count is the highest parameter number: SQL using ?1 and ?3 needs 3.
Status check_parameter_count(const Statement& stmt, int expected) {
  const int needed = stmt.parameter_count();
  if (needed == expected) return {};
  return make_error("Wrong number of parameters passed to query. Got " + std::to_string(expected) +
                        ", needed " + std::to_string(needed),
                    Error::Kind::kDatabase, SQLITE_RANGE);
}

namespace {

// Reads the first row and ignores any further ones. The statement is finalized on return, so
// `read` must give an owned value, not a view into the row.
template <class T, class Read>
Result<T> query_single(Connection& conn, std::string_view sql, Read read) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt.error();
  if (auto st = check_parameter_count(*stmt, 0); !st) return st.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step == StepResult::kDone) {
    return make_error(std::string(kNoRowsMessage), Error::Kind::kNotFound);
  }
  return read(*stmt);
}

}  // namespace

Result<std::string> Connection::query_single_text(std::string_view sql) {
  return query_single<std::string>(*this, sql, [](Statement& s) { return s.read_text(0); });
}

Result<int64_t> Connection::query_single_i64(std::string_view sql) {
  return query_single<int64_t>(*this, sql, [](Statement& s) { return s.read_i64(0); });
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle_.get()) == 0; }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_.get()); }
int64_t Connection::changes() const { return sqlite3_changes64(handle_.get()); }
int64_t Connection::total_changes() const { return sqlite3_total_changes64(handle_.get()); }
// SQLite changes this number when another connection commits to the file, not for this
// connection's own writes. Only readings from the same connection can be compared.
Result<int64_t> Connection::data_version() { return query_single_i64("PRAGMA data_version"); }

const char* column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::kInteger:
      return "Integer";
    case ColumnType::kReal:
      return "Real";
    case ColumnType::kText:
      return "Text";
    case ColumnType::kBlob:
      return "Blob";
    case ColumnType::kNull:
      return "Null";
  }
  return "Unknown";
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_.get()); }

// Takes the connection's latest code, so another call in between can hide the failure meant.
Error Statement::last_error() const { return sqlite_error(db_, sqlite3_extended_errcode(db_)); }

// Positions count from 1, whereas the columns of the read methods count from 0. After a step the
// statement needs reset() before it takes values again, or SQLite answers SQLITE_MISUSE.
Status Statement::bind(int pos, int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_.get(), pos, value);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

Status Statement::bind(int pos, double value) {
  const int rc = sqlite3_bind_double(stmt_.get(), pos, value);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

// SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go before the
// statement runs.
Status Statement::bind(int pos, std::string_view value) {
  const int rc = sqlite3_bind_text64(stmt_.get(), pos, value.data(), value.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

Status Statement::bind_null(int pos) {
  const int rc = sqlite3_bind_null(stmt_.get(), pos);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

// An empty string stays empty text; only an absent one becomes NULL.
Status Statement::bind(int pos, const std::optional<std::string>& value) {
  return value ? bind(pos, std::string_view(*value)) : bind_null(pos);
}

Status Statement::bind(int pos, const std::optional<int64_t>& value) {
  return value ? bind(pos, *value) : bind_null(pos);
}

Result<StepResult> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return StepResult::kRow;
  if (rc == SQLITE_DONE) return StepResult::kDone;
  return sqlite_error(db_, rc);
}

Status Statement::execute() {
  auto r = step();
  if (!r) return r.error();
  // The step has already run by now: an INSERT with RETURNING has made its change even though this
  // reports an error.
  if (*r == StepResult::kRow) {
    return make_error("Execute returned results - did you mean to call query?",
                      Error::Kind::kDatabase, SQLITE_MISUSE);
  }
  return {};
}

// Ends with success on the last row or when `row` gives false, and with the error of a failed step
// or of `row` itself. The statement is not reset, so after an early end it still holds its read
// open until it is reset or destroyed.
Status for_each_row(Statement& stmt, const std::function<Result<bool>(Statement&)>& row) {
  for (;;) {
    auto step = stmt.step();
    if (!step) return step.error();
    if (*step == StepResult::kDone) return {};
    auto more = row(stmt);
    if (!more) return more.error();
    if (!*more) return {};
  }
}

void Statement::reset() {
  // The returned code only repeats the last step's failure, which step() has already reported.
  sqlite3_reset(stmt_.get());
  // A reset alone keeps the bound values, and the next run would silently reuse them.
  sqlite3_clear_bindings(stmt_.get());
}

namespace {
// A savepoint can be opened inside another, which BEGIN cannot. The shared name works because
// SQLite picks the newest match: with two qv_unit open, RELEASE ends the inner one. Nested
// transactions must therefore end in reverse order of their start.
constexpr const char* kSavepoint = "SAVEPOINT qv_unit";
constexpr const char* kRelease = "RELEASE qv_unit";
// ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE then removes it.
constexpr const char* kRollback = "ROLLBACK TO qv_unit; RELEASE qv_unit";
}  // namespace

Result<Transaction> Transaction::begin(Connection& conn) {
  if (auto st = conn.execute_batch(kSavepoint); !st) return st.error();
  return Transaction(conn);
}

// Does nothing after a commit; otherwise an early return undoes all work since begin().
Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (conn_ == nullptr) {
    return make_error("transaction already ended", Error::Kind::kDatabase, SQLITE_MISUSE);
  }
  auto st = conn_->execute_batch(kRelease);
  if (!st) {
    // A failed release, for instance on a busy file, can leave the savepoint open, and later
    // statements would then join it. `st` already holds the first error, so the rollback cannot
    // replace it.
    rollback();
    return st;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // After a full disk or an I/O error SQLite may already have rolled everything back itself;
  // then the savepoint is gone and there is nothing left to undo.
  if (conn_->in_transaction()) (void)conn_->execute_batch(kRollback);
  conn_ = nullptr;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

// Asked before the value is read, because SQLite leaves the type undefined once a read has
// converted the value.
ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_.get(), col)) {
    case SQLITE_INTEGER:
      return ColumnType::kInteger;
    case SQLITE_FLOAT:
      return ColumnType::kReal;
    case SQLITE_TEXT:
      return ColumnType::kText;
    case SQLITE_BLOB:
      return ColumnType::kBlob;
    default:
      return ColumnType::kNull;
  }
}

std::string Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_.get(), col);
  return name != nullptr ? name : "";
}

// For a NULL flag, category_is_builtin gives "Invalid column type Null at index: 0, name:
// is_builtin". The kind stays kOther, unlike that of a bad index.
Error Statement::wrong_type(int col) const {
  return make_error("Invalid column type " + std::string(column_type_name(column_type(col))) +
                    " at index: " + std::to_string(col) + ", name: " + column_name(col));
}

Result<int64_t> Statement::read_i64(int col) const {
  if (col < 0 || col >= column_count())
    return make_error("Invalid column index: " + std::to_string(col), Error::Kind::kDatabase,
                      SQLITE_RANGE);
  // SQLite itself would turn NULL or the text "abc" into 0; the check makes them errors instead.
  if (column_type(col) != ColumnType::kInteger) return wrong_type(col);
  return static_cast<int64_t>(sqlite3_column_int64(stmt_.get(), col));
}

Result<double> Statement::read_f64(int col) const {
  if (col < 0 || col >= column_count())
    return make_error("Invalid column index: " + std::to_string(col), Error::Kind::kDatabase,
                      SQLITE_RANGE);
  const ColumnType t = column_type(col);
  if (t == ColumnType::kReal) return sqlite3_column_double(stmt_.get(), col);
  // A column without REAL affinity may store 3.0 as an integer, so integers are accepted. Beyond
  // 2^53 they can lose precision.
  if (t == ColumnType::kInteger) return static_cast<double>(sqlite3_column_int64(stmt_.get(), col));
  return wrong_type(col);
}

// The view points into SQLite's memory and ends with the next step, reset or destruction of the
// statement; read_text gives a copy that outlives them.
Result<std::string_view> Statement::read_text_view(int col) const {
  if (col < 0 || col >= column_count())
    return make_error("Invalid column index: " + std::to_string(col), Error::Kind::kDatabase,
                      SQLITE_RANGE);
  if (column_type(col) != ColumnType::kText) return wrong_type(col);
  // Text first, then its length: asking for the length first could convert the value twice.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  const std::size_t size =
      data != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)) : 0;
  const std::string_view value(data != nullptr ? data : "", size);
  // SQLite stores text bytes without checking them, so invalid UTF-8 can come out of a file.
  if (!text::is_valid_utf8(value)) {
    return make_error("Conversion error from type Text at index: " + std::to_string(col) +
                      ", invalid UTF-8 in column " + column_name(col));
  }
  return value;
}

Result<std::optional<int64_t>> Statement::read_optional_i64(int col) const {
  // Only a real NULL counts as absent. A bad index falls through to read_i64, which reports it.
  if (col >= 0 && col < column_count() && column_type(col) == ColumnType::kNull) {
    return std::optional<int64_t>();
  }
  auto value = read_i64(col);
  if (!value) return value.error();
  return std::optional<int64_t>(*value);
}

Result<std::optional<std::string_view>> Statement::read_optional_text_view(int col) const {
  if (col >= 0 && col < column_count() && column_type(col) == ColumnType::kNull) {
    return std::optional<std::string_view>();
  }
  auto text = read_text_view(col);
  if (!text) return text.error();
  return std::optional<std::string_view>(*text);
}

Result<std::string> Statement::read_text(int col) const {
  auto text = read_text_view(col);
  if (!text) return text.error();
  return std::string(*text);
}

Result<std::optional<std::string>> Statement::read_optional_text(int col) const {
  std::optional<std::string_view> text;
  QV_ASSIGN_OR_RETURN(text, read_optional_text_view(col));
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*text));
}

}  // namespace quelvora::db
