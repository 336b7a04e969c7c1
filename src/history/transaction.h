// One write transaction on the library for the conversation code: rolled back unless committed.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace quelvora::history {

class Transaction {
 public:
  static Result<Transaction> begin(db::Connection& conn) {
    if (auto st = conn.execute_batch("BEGIN IMMEDIATE"); !st) return st.error();
    return Transaction(conn);
  }
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() {
    // SQLite may have ended the transaction itself (a full disk, an I/O error).
    if (conn_ != nullptr && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  }
  Status commit() {
    db::Connection* conn = conn_;
    conn_ = nullptr;
    auto st = conn->execute_batch("COMMIT");
    if (!st && conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
    return st;
  }

 private:
  explicit Transaction(db::Connection& conn) : conn_(&conn) {}
  db::Connection* conn_;
};

}  // namespace quelvora::history
