#include "db/background_check.h"

#include <sqlite3.h>

#include <optional>
#include <string>

#include "db/library_state.h"

namespace quelvora::db {

namespace {

// The outcome goes to the library it was claimed from; a repair meanwhile has put in another one.
void report(DbCell& db, uint64_t claimed, std::optional<int64_t> passed_at, bool damaged = false) {
  auto live = db.lock();
  LibraryWatch* watch = live->watch();
  if (live.generation() != claimed || watch == nullptr) return;
  watch->background_check_ended(passed_at);
  if (damaged) watch->distrust();
}

}  // namespace

bool BackgroundCheck::claim(DbCell& db) {
  auto live = db.lock();
  LibraryWatch* watch = live->watch();
  return watch != nullptr && watch->hand_daily_check_to_background(now_seconds());
}

void BackgroundCheck::run(DbCell& db, const platform::AppHandle& app, const DateDetector& detect) {
  uint64_t claimed = 0;
  std::string path;
  {
    auto live = db.lock();
    const LibraryWatch* watch = live->watch();
    if (watch == nullptr) return;
    claimed = live.generation();
    path = watch->path();
  }
  const int64_t started = now_seconds();
  auto conn = Connection::open_read_only(path);
  if (!conn) return report(db, claimed, std::nullopt);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return report(db, claimed, std::nullopt);
    running_ = conn->raw();
  }
  auto damage = check_integrity(*conn);
  {
    std::lock_guard lock(mutex_);
    running_ = nullptr;
  }
  *conn = Connection();
  const bool passed = damage && !damage->has_value();
  const bool damaged = damage && damage->has_value();
  report(db, claimed, passed ? std::optional<int64_t>(started) : std::nullopt, damaged);
  // Damage is put right as before an indexing run: the live connection is checked and the file
  // backed up and started anew. A stopped or failed check only leaves the check due.
  if (damaged) (void)ensure_db_healthy(db, app, detect);
}

void BackgroundCheck::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (running_ != nullptr) sqlite3_interrupt(running_);
}

}  // namespace quelvora::db
