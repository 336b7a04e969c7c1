// Where the library lives, opening it with the integrity check (a damaged file is moved aside and
// a new library started), and the repair of the live connection before an indexing run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/result.h"
#include "db/backfill.h"
#include "db/connection.h"
#include "platform/app_handle.h"

namespace quelvora::db {

inline constexpr const char* kDbFileName = "ostrevane.db";

// Emitted when the live library was found damaged and a new one put in its place; payload
// {"backup": the damaged file's new path, "reason": the check's answer}.
inline constexpr const char* kLibraryRepairedEvent = "library_repaired";

// The shared connection, held: the only way to it. Move-only; it holds the lock while it lives.
class LockedDb {
 public:
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return &*conn_; }
  // Puts `conn` in the place of the live connection.
  void replace(Connection conn) { *conn_ = std::move(conn); }

 private:
  friend class DbCell;
  explicit LockedDb(Locked<Connection> conn) : conn_(std::move(conn)) {}
  Locked<Connection> conn_;
};

// The app's shared connection behind the database lock: reached only through lock(), so whatever
// is handed that Connection& runs holding the lock.
class DbCell {
 public:
  DbCell() = default;
  explicit DbCell(Connection conn) : conn_(std::move(conn)) {}

  LockedDb lock() { return LockedDb(conn_.lock()); }
  // None while another holder has the lock.
  std::optional<LockedDb> try_lock() {
    auto held = conn_.try_lock();
    if (!held) return std::nullopt;
    return LockedDb(std::move(*held));
  }

 private:
  Guarded<Connection> conn_;
};

// "ostrevane.db" in the application data folder (created when missing), or in "." when that
// folder cannot be resolved. Never fails.
std::string get_db_path(const platform::AppHandle& app);

// A damaged library found on opening: the check's answer, and where the file went (empty when it
// could not be moved aside, and is then opened again as it is).
struct Replacement {
  std::string reason;
  std::string backup;
};

struct OpenedLibrary {
  Connection conn;
  std::optional<Replacement> replaced;
};

// Opens the library at `path`, moving a damaged file aside first, and brings its schema and data
// up to date. A failure that is not damage (busy, I/O, cannot open) is returned as it is and
// touches no file.
Result<OpenedLibrary> open_library(const std::string& path, const DateDetector& detect = {});
// open_library's connection.
Result<Connection> init_db(const std::string& path, const DateDetector& detect = {});

// Re-checks the live connection when something makes that due; when the file is damaged, swaps
// in an in-memory database, reopens the library with init_db and installs it, all under one hold
// of the lock (so no command sees the interim database and no two repairs overlap), then emits
// kLibraryRepairedEvent when the file was moved aside. Returns the failure's message.
Status ensure_db_healthy(DbCell& db, const platform::AppHandle& app,
                         const DateDetector& detect = {});

// True when an integrity-check answer, trimmed, is "ok" in any ASCII case.
bool integrity_answer_is_ok(std::string_view answer);

// Runs the integrity check: none when healthy, the answer when damaged (a corruption error gives
// "malformed"), an error when the check failed for another reason.
Result<std::optional<std::string>> check_integrity(Connection& conn);

}  // namespace quelvora::db
