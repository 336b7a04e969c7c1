// Where the library lives, opening it with the integrity check (a damaged file is moved aside and
// a new library started), and the repair of the live connection before an indexing run.
#pragma once

#include <cstdint>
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

namespace detail {
struct LiveDb {
  Connection conn;
  uint64_t generation = 0;
};
}  // namespace detail

// The shared connection, held: the only way to it. Move-only; it holds the lock while it lives.
class LockedDb {
 public:
  Connection& operator*() const { return live_->conn; }
  Connection* operator->() const { return &live_->conn; }
  // Puts `conn` in the place of the live connection and counts the replacement.
  void replace(Connection conn) {
    live_->conn = std::move(conn);
    ++live_->generation;
  }
  // Which of the connections live one after another this is; an address cannot tell, as a new
  // connection's objects may take the freed ones' place.
  uint64_t generation() const { return live_->generation; }

 private:
  friend class DbCell;
  explicit LockedDb(Locked<detail::LiveDb> live) : live_(std::move(live)) {}
  Locked<detail::LiveDb> live_;
};

// One state of the library as the live connection sees it: rows read twice under equal stamps
// are the same rows, since any change moves one of them (a commit elsewhere the data version, a
// change through this connection its count, a replaced connection the generation).
struct ChangeStamp {
  uint64_t generation = 0;
  int64_t data_version = 0;
  int64_t total_changes = 0;
  bool operator==(const ChangeStamp&) const = default;
};
Result<ChangeStamp> change_stamp(const LockedDb& db);

// The app's shared connection behind the database lock: reached only through lock(), so whatever
// is handed that Connection& runs holding the lock.
class DbCell {
 public:
  DbCell() = default;
  explicit DbCell(Connection conn) : live_(detail::LiveDb{std::move(conn)}) {}

  LockedDb lock() { return LockedDb(live_.lock()); }
  // None while another holder has the lock.
  std::optional<LockedDb> try_lock() {
    auto held = live_.try_lock();
    if (!held) return std::nullopt;
    return LockedDb(std::move(*held));
  }

 private:
  Guarded<detail::LiveDb> live_;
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
