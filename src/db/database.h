// Where the library lives, opening it with the integrity check (a damaged file is moved aside and
// a new library started), and the repair of the live connection before an indexing run.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/backfill.h"
#include "db/connection.h"
#include "platform/app_handle.h"

namespace quelvora::db {

inline constexpr const char* kDbFileName = "ostrevane.db";

// The shared connection; whoever uses `conn` holds `mutex`.
struct DbCell {
  std::mutex mutex;
  Connection conn;
};

// "ostrevane.db" in the application data folder (created when missing), or in "." when that
// folder cannot be resolved. Never fails.
std::string get_db_path(const platform::AppHandle& app);

// Opens the library at `path`, moving a damaged file aside first, and brings its schema and data
// up to date. A failure that is not damage (busy, I/O, cannot open) is returned as it is and
// touches no file.
Result<Connection> init_db(const std::string& path, const DateDetector& detect = {});

// Re-checks the live connection; when the file is damaged, swaps in an in-memory database,
// reopens the library with init_db and installs it. Returns the failure's message.
Status ensure_db_healthy(DbCell& db, const platform::AppHandle& app,
                         const DateDetector& detect = {});

// True when an integrity-check answer, trimmed, is "ok" in any ASCII case.
bool integrity_answer_is_ok(std::string_view answer);

// Runs the integrity check: none when healthy, the answer when damaged (a corruption error gives
// "malformed"), an error when the check failed for another reason.
Result<std::optional<std::string>> check_integrity(Connection& conn);

}  // namespace quelvora::db
