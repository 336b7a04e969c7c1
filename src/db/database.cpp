#include "db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/log_line.h"
#include "db/library_state.h"
#include "db/schema.h"
#include "platform/durable_file.h"
#include "platform/paths.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace quelvora::db {

namespace fs = std::filesystem;

namespace {

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// An entry whose metadata can be read, whatever its kind.
bool has_entry(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

// Moves `from` to `to` when it exists; a missing file is not a failure. An earlier backup under
// the same name is never replaced.
Status move_if_present(const std::string& from, const std::string& to) {
  if (!has_entry(from)) return {};
  return platform::rename_no_replace(from, to);
}

// The journal side files travel with the main file: a -wal left beside a new library would
// belong to the wrong database, and the backup would lose the frames it needs. Answers the
// backup's path, or "" when the file stayed where it was.
std::string back_up_damaged(const std::string& path) {
  if (!has_entry(path)) return "";
  const std::string base =
      path + "-corrupt-" + text::format_compact_stamp(std::chrono::system_clock::now());
  // A second damage within the same second gets a name of its own, not the first one's.
  std::string backup = base + ".db";
  for (int n = 2;; ++n) {
    const Status moved = move_if_present(path, backup);
    if (moved) break;
    if (moved.error().system_errno() != EEXIST || n == 100) {
      log_line("[DB] Failed to back up corrupt DB: " + moved.error().message);
      return "";
    }
    backup = base + "-" + std::to_string(n) + ".db";
  }
  log_line("[DB] Backed up corrupt DB to " + backup);
  if (Status wal = move_if_present(path + "-wal", backup + "-wal"); !wal) {
    log_line("[DB] Failed to back up corrupt DB: " + wal.error().message);
  }
  std::error_code ec;
  fs::remove(path + "-shm", ec);
  return backup;
}

Status prepare_library(Connection& conn, const DateDetector& detect, bool thorough) {
  QV_RETURN_IF_ERROR(conn.execute_batch("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
  // In WAL mode NORMAL still never corrupts the file; it only skips the sync per commit, which
  // made every indexed file wait for the disk twice.
  QV_RETURN_IF_ERROR(conn.execute_batch("PRAGMA synchronous=NORMAL;"));
  // One transaction: the fixes change searchable columns, and their rows' full-text entries
  // must change with them or not at all (a fix finds nothing to do on the next start).
  auto tx = Transaction::begin(conn);
  if (!tx) return tx.error();
  QV_RETURN_IF_ERROR(create_schema(conn));
  std::vector<int64_t> touched;
  QV_RETURN_IF_ERROR(fix_image_categories(conn, &touched));
  QV_RETURN_IF_ERROR(hide_conversation_files(conn, &touched));
  QV_RETURN_IF_ERROR(lowercase_clusters(conn));
  QV_RETURN_IF_ERROR(backfill_document_dates(conn, detect));
  QV_RETURN_IF_ERROR(ensure_fts_table(conn, thorough, touched));
  return tx->commit();
}

}  // namespace

Result<ChangeStamp> change_stamp(const LockedDb& db) {
  int64_t version = 0;
  QV_ASSIGN_OR_RETURN(version, db->data_version());
  return ChangeStamp{db.generation(), version, db->total_changes()};
}

bool integrity_answer_is_ok(std::string_view answer) {
  return text::ascii_lower(text::trim_white_space(answer)) == "ok";
}

Result<std::optional<std::string>> check_integrity(Connection& conn) {
  auto answer = conn.query_single_text("PRAGMA integrity_check;");
  if (!answer) {
    if (!answer.error().is_corruption()) return answer.error();
    return std::optional<std::string>("malformed");
  }
  if (integrity_answer_is_ok(*answer)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*answer));
}

namespace {

// SQLite would create the library 0644, and its -wal and -shm files take the library's mode: an
// empty file made here first keeps all three private. A failure is left to the open to report.
void create_private_file(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::string get_db_path(const platform::AppHandle& app) {
  debug_line("[DEBUG startup-stack-overflow] entering get_db_path");
  auto dir = app.app_data_dir();
  const fs::path folder = dir ? *dir : fs::path(".");
  (void)platform::create_private_dirs(folder);
  // A folder left open by an earlier version or by hand would expose every document's text.
  if (dir) (void)::chmod(folder.c_str(), 0700);
  std::string path = platform::path_to_text(folder / kDbFileName);
  debug_line("[DEBUG startup-stack-overflow] resolved db path: " + path);
  return path;
}

namespace {

// Checks the file's integrity and, when damaged, moves it aside and opens a new one in its place.
Result<std::optional<Replacement>> check_or_replace(Connection& conn, const std::string& path) {
  std::optional<std::string> damage;
  QV_ASSIGN_OR_RETURN(damage, check_integrity(conn));
  if (!damage) return std::optional<Replacement>();
  log_line("[DB] Integrity check failed (" + *damage + "). Backing up and recreating DB...");
  conn = Connection();
  Replacement replaced{std::move(*damage), back_up_damaged(path)};
  create_private_file(path);
  auto fresh = Connection::open(path);
  if (!fresh) return fresh.error();
  conn = std::move(*fresh);
  return std::optional<Replacement>(std::move(replaced));
}

// Only a real file is watched; a database that lives in memory has nothing to look at.
void watch_library(Connection& conn, const std::string& path, int64_t checked_at) {
  if (!read_file_mark(conn.raw(), path)) return;
  conn.set_watch(std::make_unique<LibraryWatch>(path, checked_at));
}

}  // namespace

// The whole file is read here only when it may have been changed by something other than this
// app since its last passing check; otherwise the app's own record of the file, kept at each of
// its own writes to it, stands for the check, and the day's check of the pages runs beside the
// running app (BackgroundCheck). The day's check of the full-text index stays here: FTS5 checks
// it only as a write, which would hold up the app's own. Damage that the record cannot show and
// that trips the start is checked for at once.
Result<OpenedLibrary> open_library(const std::string& path, const DateDetector& detect) {
  create_private_file(path);
  const int64_t now = now_seconds();
  const std::optional<int64_t> as_left = as_left_check_time(path, now);
  auto conn = Connection::open(path);
  if (!conn) return conn.error();
  OpenedLibrary opened{std::move(*conn), std::nullopt};
  bool checked = !as_left;
  if (checked) {
    auto replaced = check_or_replace(opened.conn, path);
    if (!replaced) return replaced.error();
    opened.replaced = std::move(*replaced);
  }
  const bool day_old = as_left && now - *as_left >= kFullCheckInterval;
  // Watched from here on: the switch to the write-ahead log rewrites the header. A crash before
  // leaves a log or journal beside the file, so the next start checks it.
  auto prepared = prepare_library(opened.conn, detect, checked || day_old);
  if (!prepared && !checked && prepared.error().is_corruption()) {
    checked = true;
    auto replaced = check_or_replace(opened.conn, path);
    if (!replaced) return replaced.error();
    opened.replaced = std::move(*replaced);
    prepared = prepare_library(opened.conn, detect, true);
  }
  if (!prepared) return prepared.error();
  watch_library(opened.conn, path, checked ? now : *as_left);
  return opened;
}

Result<Connection> init_db(const std::string& path, const DateDetector& detect) {
  auto opened = open_library(path, detect);
  if (!opened) return opened.error();
  return std::move(opened->conn);
}

namespace {

// The live connection's check, when one is due: none when sound (or not due), the answer when
// damaged.
Result<std::optional<std::string>> check_live(Connection& conn) {
  LibraryWatch* watch = conn.watch();
  const int64_t now = now_seconds();
  if (watch != nullptr && !watch->needs_check(now)) return std::optional<std::string>();
  // Pages cached from before a change on disk would pass the check unread.
  if (conn.is_open()) sqlite3_db_release_memory(conn.raw());
  auto damage = check_integrity(conn);
  if (watch != nullptr && damage) {
    if (damage->has_value()) {
      watch->distrust();
    } else {
      watch->passed_check(now);
    }
  }
  return damage;
}

// Closes the damaged file (an in-memory database stands in should the reopening fail) and puts
// the reopened library in its place.
Result<std::optional<Replacement>> replace_live(LockedDb& db, const platform::AppHandle& app,
                                                const DateDetector& detect) {
  auto memory = Connection::open(":memory:");
  if (!memory) return memory.error();
  db.replace(std::move(*memory));
  auto fresh = open_library(get_db_path(app), detect);
  if (!fresh) return fresh.error();
  db.replace(std::move(fresh->conn));
  return std::move(fresh->replaced);
}

std::string repaired_payload(const Replacement& replaced) {
  return nlohmann::json{{"backup", replaced.backup}, {"reason", replaced.reason}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// One hold of the lock from the check to the new library: a command in between would otherwise
// answer from the empty stand-in, and a second repair could move the new library aside too.
Status ensure_db_healthy(DbCell& db, const platform::AppHandle& app, const DateDetector& detect) {
  std::optional<Replacement> replaced;
  {
    auto live = db.lock();
    auto damage = check_live(*live);
    if (!damage) return damage.error();
    if (!damage->has_value()) return {};
    auto repaired = replace_live(live, app, detect);
    if (!repaired) return repaired.error();
    replaced = std::move(*repaired);
  }
  if (replaced && !replaced->backup.empty()) {
    app.emit(kLibraryRepairedEvent, repaired_payload(*replaced));
  }
  return {};
}

}  // namespace quelvora::db
