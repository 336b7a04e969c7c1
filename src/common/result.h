// Value-or-error results: failures travel as values carrying the text the system shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quelvora {

// The text to show, and the kind of failure for callers that tell failures apart. `code` keeps
// the library's own result code (SQLite's extended code, errno) for the kinds that name one, and
// is read only together with its kind.
struct Error {
  enum class Kind {
    kOther,       // only the text counts; code 0
    kNotFound,    // a single-row query found no row, or a folder is gone; code 0
    kCorruption,  // the database file is damaged or not a database; code: SQLite's
    kIoError,     // the database could not read or write its file; code: SQLite's
    kDatabase,    // any other failure SQLite reports; code: SQLite's
    kSystem,      // a system call failed; code: its errno value
    kTimedOut,    // a program was killed at its time limit; code 0
    kSignalled,   // a program ended by a signal; code 0
    kLockHeld,    // another process holds the lock asked for; code: errno (EWOULDBLOCK)
    kStopped,     // the confined text reader was stopped (time or memory limit, a crash); code 0
  };

  std::string message;
  Kind kind = Kind::kOther;
  int code = 0;

  bool is_not_found() const { return kind == Kind::kNotFound; }
  bool is_corruption() const { return kind == Kind::kCorruption; }
  bool is_io_error() const { return kind == Kind::kIoError; }
  bool is_lock_held() const { return kind == Kind::kLockHeld; }
  // The errno value of a failed system call; 0 for every other kind.
  int system_errno() const { return kind == Kind::kSystem ? code : 0; }
};

inline Error make_error(std::string message, Error::Kind kind = Error::Kind::kOther, int code = 0) {
  return Error{std::move(message), kind, code};
}

// A failed system call: `message` (mostly errno's own text) with the errno value.
inline Error system_error(std::string message, int err) {
  return Error{std::move(message), Error::Kind::kSystem, err};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }
  Error& error() { return std::get<1>(v_); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }
  Error& error() { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace quelvora

// Evaluates `expr` (a Result) once; moves its value into `target`, or returns its error from the
// enclosing function.
#define QV_ASSIGN_OR_RETURN(target, expr)           \
  do {                                              \
    auto qv_assigned_ = (expr);                     \
    if (!qv_assigned_) return qv_assigned_.error(); \
    target = std::move(*qv_assigned_);              \
  } while (0)

// Evaluates `expr` (a Result) once and returns its error from the enclosing function.
#define QV_RETURN_IF_ERROR(expr)                  \
  do {                                            \
    auto qv_checked_ = (expr);                    \
    if (!qv_checked_) return qv_checked_.error(); \
  } while (0)
