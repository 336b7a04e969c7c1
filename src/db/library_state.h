// What the app knows of the library file between its own writes, so that the full integrity check
// runs only when something else may have touched the file. The state file beside the library
// holds the file's identity as the app last left it, when it was last fully checked, and whether
// the app closed it cleanly; a running app keeps the same in a LibraryWatch on its connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

namespace quelvora::db {

// A full check at least this often, whatever the file's history.
inline constexpr int64_t kFullCheckInterval = 24 * 60 * 60;

// The file's identity and SQLite's file change counter (header bytes 24-27).
struct FileMark {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint32_t counter = 0;
  bool operator==(const FileMark&) const = default;
};

// None when the file cannot be read. Only for a file this process has no connection to: the
// descriptor it opens and closes would take that connection's locks with it.
std::optional<FileMark> read_file_mark(const std::string& path);
// The same for a file `db` has open as its main database, read through the connection's handle.
std::optional<FileMark> read_file_mark(sqlite3* db, const std::string& path);

struct LibraryState {
  FileMark mark;
  int64_t checked_at = 0;  // seconds since the epoch of the last passing full check
  bool clean = false;      // the app closed the file and nothing was amiss
};

std::string state_file_path(const std::string& db_path);
// None when the state file is missing or not one of ours; one that is not a regular file or is
// too long to be one is reported on standard error.
std::optional<LibraryState> load_library_state(const std::string& db_path);
// Written to a temporary file and renamed over the old one; `durable` syncs it to disk first (a
// record of an open library needs no sync: its write-ahead log beside it says as much).
bool save_library_state(const std::string& db_path, const LibraryState& state, bool durable = true);

// Removes the temporary files that saves cut short by a kill left beside the state file; gives the
// number removed.
std::size_t remove_library_state_leftovers(const std::string& db_path);

// The time of the last full check when the library is exactly as the app left it at a clean exit
// (no journal beside it), however long ago; none when something else may have changed it.
std::optional<int64_t> as_left_check_time(const std::string& db_path, int64_t now);

int64_t now_seconds();

// Follows one connection's own changes to the main file: SQLite writes it only when it copies
// the write-ahead log back, which this watch does itself (as SQLite's automatic checkpoint
// would), noting the file after each copy. Used under the connection's lock.
class LibraryWatch {
 public:
  LibraryWatch(std::string db_path, int64_t checked_at);
  LibraryWatch(const LibraryWatch&) = delete;
  LibraryWatch& operator=(const LibraryWatch&) = delete;

  // Takes over the connection's checkpoints and records the library as open (not clean).
  void attach(sqlite3* db);
  const std::string& path() const { return path_; }
  // True when the file differs from what this process last left, a corruption error was seen
  // since the last check, or that check is over a day old (unless that one runs in the background).
  bool needs_check(int64_t now);
  void passed_check(int64_t now);
  // The day's check of a file that only this app has changed goes to a connection of its own:
  // true when that is all that is due, and the age then no longer counts in needs_check.
  bool hand_daily_check_to_background(int64_t now);
  // Its outcome: the time it began when it passed, none otherwise. A change from outside or an
  // error seen meanwhile keeps the check due.
  void background_check_ended(std::optional<int64_t> passed_at);
  // The file is known damaged: it is never recorded clean.
  void distrust() { outside_ = true; }

  // Around closing the connection (which copies back the log): a clean close is recorded.
  void before_close();
  void after_close();

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  std::optional<FileMark> read_mark() const;
  // True when the file may have been changed by something else or an error was seen since the
  // last check, whatever its age.
  bool doubted();
  bool changed_since_noted() const;
  void note();
  void save(bool clean, bool durable);

  std::string path_;
  sqlite3* db_ = nullptr;  // between attach and before_close
  std::optional<FileMark> last_;
  int64_t checked_at_ = 0;
  uint64_t errors_at_ = 0;
  bool outside_ = false;
  bool in_background_ = false;
};

}  // namespace quelvora::db
