#include "db/library_state.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "common/log_line.h"
#include "db/connection.h"
#include "platform/durable_file.h"
#include "platform/own_file.h"

namespace quelvora::db {

namespace {

// SQLite's own automatic checkpoint threshold, which the watch's hook replaces.
constexpr int kCheckpointPages = 1000;

// The state is one short line; anything longer is not one of ours.
constexpr std::size_t kMaxStateBytes = 4096;

constexpr const char* kStateFormat = "quelvora-library-state 1 %" SCNu64 " %" SCNu64 " %" SCNd64
                                     " %" SCNd64 " %" SCNu32 " %" SCNd64 " %d";

bool has_entry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

std::optional<FileMark> mark_of(const struct stat& st, const unsigned char* header) {
  FileMark mark;
  mark.device = st.st_dev;
  mark.inode = st.st_ino;
  mark.size = st.st_size;
  mark.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (header != nullptr) {
    mark.counter = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                   (uint32_t{header[2]} << 8) | uint32_t{header[3]};
  }
  return mark;
}

}  // namespace

std::optional<FileMark> read_file_mark(const std::string& path) {
  auto fd = platform::open_own_file(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  unsigned char header[4] = {};
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  const bool counted = ::pread(fd->get(), header, sizeof header, 24) == 4;
  return mark_of(st, counted ? header : nullptr);
}

std::optional<FileMark> read_file_mark(sqlite3* db, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Through SQLite's own handle: closing a descriptor of our own would drop every POSIX lock
  // this process holds on the file, and another program would then copy back and delete the
  // write-ahead log under the connection, losing what it writes after.
  sqlite3_file* file = nullptr;
  unsigned char header[4] = {};
  const bool counted =
      sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
      file != nullptr && file->pMethods != nullptr &&
      file->pMethods->xRead(file, header, sizeof header, 24) == SQLITE_OK;
  return mark_of(st, counted ? header : nullptr);
}

std::string state_file_path(const std::string& db_path) { return db_path + "-state"; }

std::optional<LibraryState> load_library_state(const std::string& db_path) {
  const std::string path = state_file_path(db_path);
  auto text = platform::read_own_file(path, kMaxStateBytes);
  if (!text) {
    // Not trusted, and replaced at the next save: the library is then checked whole.
    if (!platform::is_absent(text.error())) {
      LogLine() << "[DB] Ignoring the library state file " << path << ": " << text.error().message
                << "\n";
    }
    return std::nullopt;
  }
  LibraryState s;
  int clean = 0;
  const int read =
      std::sscanf(text->c_str(), kStateFormat, &s.mark.device, &s.mark.inode, &s.mark.size,
                  &s.mark.mtime_ns, &s.mark.counter, &s.checked_at, &clean);
  if (read != 7) return std::nullopt;
  s.clean = clean == 1;
  return s;
}

bool save_library_state(const std::string& db_path, const LibraryState& s, bool durable) {
  char text[256];
  std::snprintf(text, sizeof text,
                "quelvora-library-state 1 %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRIu32
                " %" PRId64 " %d\n",
                s.mark.device, s.mark.inode, s.mark.size, s.mark.mtime_ns, s.mark.counter,
                s.checked_at, s.clean ? 1 : 0);
  platform::ReplaceOptions options;
  options.durable = durable;
  return platform::replace_file(state_file_path(db_path), text, options).has_value();
}

std::size_t remove_library_state_leftovers(const std::string& db_path) {
  const std::filesystem::path state(state_file_path(db_path));
  const std::string name = state.filename().native();
  std::string folder = state.parent_path().native();
  if (folder.empty()) folder = ".";
  // Earlier builds wrote the state through one fixed name.
  const std::string old_temp = name + ".tmp";
  return platform::remove_leftovers(folder, [&](std::string_view entry) {
    return entry == old_temp || platform::is_replacing_temp_name(entry, name);
  });
}

std::optional<int64_t> as_left_check_time(const std::string& db_path, int64_t now) {
  auto state = load_library_state(db_path);
  if (!state || !state->clean || state->checked_at > now) return std::nullopt;
  // A log the app did not leave holds changes that would be read into the file.
  if (has_entry(db_path + "-wal") || has_entry(db_path + "-journal")) return std::nullopt;
  auto mark = read_file_mark(db_path);
  if (!mark || !(*mark == state->mark)) return std::nullopt;
  return state->checked_at;
}

LibraryWatch::LibraryWatch(std::string db_path, int64_t checked_at)
    : path_(std::move(db_path)), checked_at_(checked_at), errors_at_(storage_errors_seen()) {}

void LibraryWatch::attach(sqlite3* db) {
  db_ = db;
  sqlite3_wal_hook(db, &LibraryWatch::on_commit, this);
  note();
  // Not synced: it is on the way to the window, and a crash leaves the log beside the file.
  save(false, false);
}

int LibraryWatch::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  if (pages < kCheckpointPages) return SQLITE_OK;
  auto* watch = static_cast<LibraryWatch*>(self);
  // Noted before the copy, or a change made meanwhile by someone else would pass as ours.
  if (watch->changed_since_noted()) watch->outside_ = true;
  (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  watch->note();
  return SQLITE_OK;
}

std::optional<FileMark> LibraryWatch::read_mark() const {
  return db_ != nullptr ? read_file_mark(db_, path_) : read_file_mark(path_);
}

bool LibraryWatch::changed_since_noted() const {
  auto now = read_mark();
  return !last_ || !now || !(*now == *last_);
}

void LibraryWatch::note() { last_ = read_mark(); }

bool LibraryWatch::doubted() {
  if (changed_since_noted()) outside_ = true;
  return outside_ || storage_errors_seen() != errors_at_;
}

bool LibraryWatch::needs_check(int64_t now) {
  const bool old = now - checked_at_ >= kFullCheckInterval || checked_at_ > now;
  return doubted() || (old && !in_background_);
}

bool LibraryWatch::hand_daily_check_to_background(int64_t now) {
  // A clock set back makes the record's check time a future one: that check goes to the start.
  const bool day_old = now - checked_at_ >= kFullCheckInterval;
  if (in_background_ || !day_old || doubted()) return false;
  in_background_ = true;
  return true;
}

void LibraryWatch::background_check_ended(std::optional<int64_t> passed_at) {
  in_background_ = false;
  if (doubted() || !passed_at) return;
  checked_at_ = *passed_at;
  save(false, true);
}

void LibraryWatch::passed_check(int64_t now) {
  outside_ = false;
  errors_at_ = storage_errors_seen();
  checked_at_ = now;
  note();
  save(false, true);
}

void LibraryWatch::before_close() {
  if (changed_since_noted()) outside_ = true;
  db_ = nullptr;
}

void LibraryWatch::after_close() {
  if (outside_ || storage_errors_seen() != errors_at_) return;
  if (has_entry(path_ + "-wal")) return;
  note();
  save(true, true);
}

void LibraryWatch::save(bool clean, bool durable) {
  if (!last_) return;
  (void)save_library_state(path_, LibraryState{*last_, checked_at_, clean}, durable);
}

}  // namespace quelvora::db
