// The day's full integrity check of a library that only this app has changed since its last
// check, run on a read-only connection of its own beside the app's, so that neither the window
// nor a command waits for it. A damaged file is then repaired as before an indexing run, and the
// page told (kLibraryRepairedEvent).
#pragma once

#include <mutex>

#include "db/database.h"
#include "platform/app_handle.h"

struct sqlite3;

namespace quelvora::db {

class BackgroundCheck {
 public:
  BackgroundCheck() = default;
  BackgroundCheck(const BackgroundCheck&) = delete;
  BackgroundCheck& operator=(const BackgroundCheck&) = delete;

  // True when `db`'s library is due for the day's check and nothing else makes a check due; from
  // then on the check is this object's to run (call run once).
  static bool claim(DbCell& db);
  // Reads the whole file; blocks for as long as that takes, unless stopped.
  void run(DbCell& db, const platform::AppHandle& app, const DateDetector& detect);
  // Ends a check under way and keeps any later one from starting; from any thread.
  void stop();

 private:
  std::mutex mutex_;
  sqlite3* running_ = nullptr;
  bool stopped_ = false;
};

}  // namespace quelvora::db
