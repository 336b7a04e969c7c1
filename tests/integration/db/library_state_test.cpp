#include "db/library_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "db/background_check.h"
#include "db/database.h"
#include "db_test_support.h"
#include "platform/process.h"
#include "support/library_damage.h"
#include "support/test_kit.h"

namespace quelvora::db {
namespace {

using namespace testing;

platform::AppHandle test_app() { return platform::AppHandle("0.0.0", {}); }

// The backup beside `db`, or "" when there is none.
std::string backup_of(const std::string& db) {
  const auto backups = test_support::library_backups(db);
  return backups.empty() ? "" : backups.front();
}

// A library of a few hundred indexed files, closed by the app as at a clean exit.
void make_library(const std::string& path, int rows = 400) {
  auto conn = init_db(path);
  ASSERT_OK(conn);
  exec_or_fail(*conn,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " +
                   std::to_string(rows) +
                   ") INSERT INTO files(path, filename, extension, size_bytes, extracted_text) "
                   "SELECT printf('/docs/f%d.txt', i), printf('f%d.txt', i), 'txt', 600, "
                   "printf('invoice %d %0600d', i, i) FROM n;"
                   "INSERT INTO files_fts(rowid, filename, extracted_text, summary, category) "
                   "SELECT id, filename, extracted_text, summary, category FROM files;");
}

void overwrite(const std::string& path, std::size_t from, std::size_t to) {
  std::string bytes = test_support::read_file(path);
  ASSERT_GT(bytes.size(), to);
  for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<char>(0xA5);
  write_bytes(path, bytes);
}

uint32_t get32(const std::string& b, std::size_t at, bool big) {
  auto u = [&](std::size_t i) { return uint32_t{static_cast<unsigned char>(b[at + i])}; };
  return big ? (u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3))
             : (u(3) << 24 | u(2) << 16 | u(1) << 8 | u(0));
}

void put32(std::string& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// SQLite's cumulative log checksum over `n` bytes at `at`.
void checksum(const std::string& b, std::size_t at, std::size_t n, bool big, uint32_t s[2]) {
  for (std::size_t i = 0; i < n; i += 8) {
    s[0] += get32(b, at + i, big) + s[1];
    s[1] += get32(b, at + i + 4, big) + s[0];
  }
}

// Leaves a log of committed frames beside the library, then garbles every frame's page but the
// first page's, with checksums that still hold: SQLite reads the garbage as the file's pages.
void leave_garbled_log(const std::string& path) {
  {
    Connection conn = open_or_die(path);
    ASSERT_EQ(sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
              SQLITE_OK);
    exec_or_fail(conn, "UPDATE files SET extracted_text = extracted_text || ' paid';");
  }
  std::string wal = test_support::read_file(path + "-wal");
  ASSERT_GT(wal.size(), 32u);
  const bool big = (get32(wal, 0, true) & 1) != 0;
  const std::size_t page = get32(wal, 8, true);
  uint32_t s[2] = {0, 0};
  checksum(wal, 0, 24, big, s);
  std::size_t garbled = 0;
  for (std::size_t at = 32; at + 24 + page <= wal.size(); at += 24 + page) {
    if (get32(wal, at, true) != 1) {
      for (std::size_t i = 0; i < page; ++i) wal[at + 24 + i] = static_cast<char>(0xA5);
      ++garbled;
    }
    checksum(wal, at, 8, big, s);
    checksum(wal, at + 24, page, big, s);
    put32(wal, at + 16, s[0]);
    put32(wal, at + 20, s[1]);
  }
  ASSERT_GT(garbled, 0u);
  write_bytes(path + "-wal", wal);
}

TEST(LibraryStateTest, DamageWhileClosedIsFoundAndBackedUpAtTheNextStart) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  } cases[] = {
      {"bytes overwritten in a page", [](const std::string& p) { overwrite(p, 8192, 20480); }},
      {"truncated file", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"garbled log", leave_garbled_log},
      {"not a database, a log beside it",
       [](const std::string& p) {
         write_bytes(p, std::string(8192, 'x'));
         write_bytes(p + "-wal", "old frames of another database");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("ostrevane.db");
    make_library(path);
    ASSERT_TRUE(load_library_state(path).value_or(LibraryState{}).clean);
    c.damage(path);
    const std::string damaged = test_support::read_file(path);
    ::testing::internal::CaptureStderr();
    auto conn = init_db(path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_OK(conn);
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM files"), 0);
    const std::string backup = backup_of(path);
    ASSERT_FALSE(backup.empty()) << log;
    // Closing the damaged file copies a readable log into it, so only the rest stay byte for byte.
    if (std::string(c.name) != "garbled log") {
      EXPECT_TRUE(test_support::read_file(backup) == damaged);
    }
    {
      Connection moved = open_or_die(backup);
      auto answer = check_integrity(moved);
      EXPECT_TRUE(!answer || answer->has_value());
    }
    EXPECT_NE(log.find("[DB] Integrity check failed ("), std::string::npos) << log;
    EXPECT_NE(log.find("[DB] Backed up corrupt DB to " + backup + "\n"), std::string::npos) << log;
  }
}

// The state's check time tells whether the last start read the whole file.
TEST(LibraryStateTest, AFileTheAppDidNotLeaveIsCheckedAtTheNextStart) {
  const int64_t an_hour_ago = now_seconds() - 3600;
  struct Case {
    const char* name;
    std::function<void(const std::string&, LibraryState&)> change;
    bool checked;
  } cases[] = {
      {"untouched", [](const std::string&, LibraryState&) {}, false},
      {"a row written by python's sqlite3",
       [](const std::string& p, LibraryState&) {
         const std::string cmd =
             "python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("
             "\\\"INSERT INTO settings VALUES ('k', 'v')\\\"); c.commit(); c.close()\" '" +
             p + "'";
         ASSERT_EQ(std::system(cmd.c_str()), 0);
       },
       true},
      {"a row written by the sqlite3 program",
       [](const std::string& p, LibraryState&) {
         const std::string cmd = "sqlite3 '" + p + "' \"INSERT INTO settings VALUES ('k', 'v')\"";
         ASSERT_EQ(std::system(cmd.c_str()), 0);
       },
       true},
      {"not closed cleanly", [](const std::string&, LibraryState& s) { s.clean = false; }, true},
      {"no state file", [](const std::string& p, LibraryState&) { fs::remove(state_file_path(p)); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("ostrevane.db");
    make_library(path);
    auto state = load_library_state(path);
    ASSERT_TRUE(state && state->clean);
    state->checked_at = an_hour_ago;
    c.change(path, *state);
    if (fs::exists(state_file_path(path))) {
      ASSERT_TRUE(save_library_state(path, *state));
    }
    const int64_t before = now_seconds();
    {
      auto conn = init_db(path);
      ASSERT_OK(conn);
      EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM files"), 400);
      auto open = load_library_state(path);
      ASSERT_TRUE(open);
      EXPECT_FALSE(open->clean);
      if (c.checked) {
        EXPECT_GE(open->checked_at, before);
      } else {
        EXPECT_EQ(open->checked_at, an_hour_ago);
      }
    }
    auto closed = load_library_state(path);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->clean);
    EXPECT_EQ(closed->mark, read_file_mark(path).value_or(FileMark{}));
  }
}

// A state file that is not ours (a FIFO, a folder, a link, a file far longer than a state) is never
// waited on or believed: start-up says so in a line, checks the library whole and puts a state of
// its own in its place where it can.
TEST(LibraryStateTest, AStateFileThatIsNotOursIsIgnoredWithALine) {
  struct Case {
    const char* name;
    const char* reason;
    bool replaced;
  } cases[] = {
      {"fifo", "Not a regular file (a FIFO)", true},
      {"folder", "Is a directory (os error 21)", false},
      {"link", "Not a regular file (a symbolic link)", true},
      {"long", "Larger than 4096 bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("ostrevane.db");
    make_library(path);
    const std::string state = state_file_path(path);
    const std::string good = test_support::read_file(state);
    const std::string name = c.name;
    fs::remove(state);
    if (name == "fifo") {
      ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
    }
    if (name == "folder") fs::create_directory(state);
    if (name == "link") {
      write_bytes(dir.file("elsewhere"), good);
      fs::create_symlink(dir.file("elsewhere"), state);
    }
    if (name == "long") write_bytes(state, good + std::string(5000, ' '));
    const int64_t before = now_seconds();
    ::testing::internal::CaptureStderr();
    {
      auto conn = init_db(path);
      ASSERT_OK(conn);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DB] Ignoring the library state file " + state + ": " + c.reason + "\n"),
              std::string::npos)
        << err;
    auto closed = load_library_state(path);
    EXPECT_EQ(closed.has_value(), c.replaced);
    if (closed) {  // checked whole
      EXPECT_GE(closed->checked_at, before);
    }
    if (name == "link") {
      EXPECT_EQ(test_support::read_file(dir.file("elsewhere")), good);
    }
  }
}

TEST(LibraryStateTest, LeftoversOfCutShortSavesAreRemoved) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  struct Case {
    const char* name;
    bool removed;
  } cases[] = {
      {"ostrevane.db-state.tmp", true},     {"ostrevane.db-state.tmp-a1B2c3", true},
      {"ostrevane.db-state", false},        {"ostrevane.db-state.tmp-a1B2c", false},
      {"ostrevane.db.tmp-a1B2c3", false},   {"ostrevane.db", false},
      {"other.db-state.tmp-a1B2c3", false}, {"ostrevane.db-state.tmp.keep", false},
  };
  for (const auto& c : cases) write_bytes(dir.file(c.name), "x");
  EXPECT_EQ(remove_library_state_leftovers(path), 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir.file(c.name)), !c.removed);
  }
}

class RunningLibraryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv home_{"XDG_DATA_HOME", dir_.path().string()};
  std::string path_ = (dir_.path() / "app.quelvora" / "ostrevane.db").string();
  DbCell cell_;

  void SetUp() override {
    fs::create_directories(dir_.path() / "app.quelvora");
    make_library(path_);
    auto conn = init_db(path_);
    ASSERT_OK(conn);
    cell_.lock().replace(std::move(*conn));
  }
};

// Another program that reads the library while the app has it open (a backup tool, the sqlite3
// shell) must find the app's later writes too: the app's looks at the file keep SQLite's locks,
// or that program takes itself for the last reader and deletes the log the app still writes.
TEST_F(RunningLibraryTest, AnotherProgramReadingTheOpenLibraryMissesNoLaterWrite) {
  auto shell = platform::find_program("sqlite3");
  ASSERT_OK(shell) << "the sqlite3 shell is needed";
  auto late_rows_outside = [&]() -> std::string {
    platform::Command cmd;
    cmd.program = *shell;
    cmd.args = {path_, "SELECT COUNT(*) FROM files WHERE path LIKE '/late/%';"};
    auto run = platform::run_with_timeout(cmd, 60);
    if (!run) return "run failed: " + run.error().message;
    return run->exit_code == 0 ? run->stdout_text : "exit " + run->stderr_text;
  };
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    exec_or_fail(*cell_.lock(),
                 "INSERT INTO files(path, filename, extension, size_bytes) VALUES ('/late/" +
                     std::to_string(i) + "', 'f.txt', 'txt', 1);");
    ASSERT_NE(cell_.lock()->watch(), nullptr);
    (void)cell_.lock()->watch()->needs_check(now_seconds());  // as each index run begins
    EXPECT_EQ(late_rows_outside(), std::to_string(i) + "\n");
  }
}

// Enough of the app's own writes that its checkpoints copy the log back into the file.
TEST_F(RunningLibraryTest, OwnWritesNeedNoCheckButACorruptionOrIoErrorDoes) {
  exec_or_fail(*cell_.lock(),
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 3000) "
               "INSERT INTO files(path, filename, extension, size_bytes, extracted_text) "
               "SELECT printf('/more/f%d.txt', i), 'f.txt', 'txt', 1, printf('%02000d', i) "
               "FROM n;");
  exec_or_fail(*cell_.lock(), "UPDATE files SET summary = 'read' WHERE id % 2 = 0;");
  const auto before = read_file_mark(path_);
  ASSERT_TRUE(before);
  ASSERT_NE(cell_.lock()->watch(), nullptr);
  EXPECT_FALSE(cell_.lock()->watch()->needs_check(now_seconds()));
  EXPECT_TRUE(ensure_db_healthy(cell_, test_app()));
  EXPECT_EQ(count(*cell_.lock(), "SELECT COUNT(*) FROM files"), 3400);

  for (int code : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_IOERR_READ, SQLITE_IOERR_WRITE}) {
    SCOPED_TRACE(code);
    (void)sqlite_error(nullptr, code);
    EXPECT_TRUE(cell_.lock()->watch()->needs_check(now_seconds()));
    EXPECT_TRUE(ensure_db_healthy(cell_, test_app()));
    EXPECT_FALSE(cell_.lock()->watch()->needs_check(now_seconds()));
  }
  (void)sqlite_error(nullptr, SQLITE_FULL);
  EXPECT_FALSE(cell_.lock()->watch()->needs_check(now_seconds()));
  EXPECT_EQ(count(*cell_.lock(), "SELECT COUNT(*) FROM files"), 3400);
}

TEST_F(RunningLibraryTest, PagesOverwrittenUnderTheAppAreFoundByTheNextRun) {
  // Every page read once, so the connection holds the sound copies in its cache.
  EXPECT_EQ(
      count(*cell_.lock(), "SELECT COUNT(*) FROM files WHERE extracted_text LIKE '%invoice%'"),
      400);
  overwrite(path_, 8192, 20480);
  ::testing::internal::CaptureStderr();
  RecordingApp recorder;
  auto st = ensure_db_healthy(cell_, recorder.app);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(st);
  EXPECT_EQ(count(*cell_.lock(), "SELECT COUNT(*) FROM files"), 0);
  const std::string backup = backup_of(path_);
  ASSERT_FALSE(backup.empty()) << log;
  EXPECT_NE(log.find("[DB] Integrity check failed ("), std::string::npos) << log;
  // The page hears what happened and where the damaged file went, once.
  const auto repairs = recorder.repairs();
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].size(), 2u) << repairs[0];
  EXPECT_EQ(repairs[0]["backup"], backup);
  EXPECT_NE(log.find("Integrity check failed (" + repairs[0]["reason"].get<std::string>() + ")"),
            std::string::npos)
      << repairs[0];
  EXPECT_TRUE(ensure_db_healthy(cell_, recorder.app));
  EXPECT_EQ(recorder.repairs().size(), 1u);
  // The new library is the one on record, open; the damaged one was never vouched for.
  auto state = load_library_state(path_);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->clean);
  EXPECT_EQ(state->mark.inode, read_file_mark(path_).value_or(FileMark{}).inode);
}

// The day's check of a library that only the app has changed runs beside it, not at its start; it
// still finds damage that the app's record of the file cannot show (the disk's own decay) and
// puts it right as an indexing run would.
TEST(BackgroundCheckTest, TheDaysCheckRunsBesideTheAppAndStillRepairsDamage) {
  const int64_t two_days_ago = now_seconds() - 2 * 86400;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> decay;  // under the record, which still holds
    int64_t checked_at;
    bool claimed;
    bool damaged;
  } cases[] = {
      {"sound, checked two days ago", [](const std::string&) {}, two_days_ago, true, false},
      {"sound, checked an hour ago", [](const std::string&) {}, now_seconds() - 3600, false, false},
      // The start itself trips over these and checks at once.
      {"bytes overwritten in pages the start reads",
       [](const std::string& p) { overwrite(p, 8192, 20480); }, two_days_ago, false, true},
      {"truncated file", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); },
       two_days_ago, false, true},
      {"a page of rows no start-up step reads", test_support::garble_a_middle_row_page,
       two_days_ago, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedEnv home("XDG_DATA_HOME", dir.path().string());
    fs::create_directories(dir.path() / "app.quelvora");
    const std::string path = (dir.path() / "app.quelvora" / "ostrevane.db").string();
    make_library(path);
    {
      // Dated, as indexed rows are: the start then reads none of them.
      Connection conn = open_or_die(path);
      exec_or_fail(conn, "UPDATE files SET document_date = '2024-01-01', date_source = 'content'");
    }
    c.decay(path);
    auto state = load_library_state(path);
    ASSERT_TRUE(state && state->clean);
    state->mark = read_file_mark(path).value_or(FileMark{});
    state->checked_at = c.checked_at;
    ASSERT_TRUE(save_library_state(path, *state));

    ::testing::internal::CaptureStderr();
    DbCell cell;
    auto conn = init_db(path);
    ASSERT_OK(conn);
    cell.lock().replace(std::move(*conn));
    const bool claimed = BackgroundCheck::claim(cell);
    const int64_t before = now_seconds();
    BackgroundCheck check;
    RecordingApp recorder;
    if (claimed) check.run(cell, recorder.app, {});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(claimed, c.claimed);
    const std::string backup = backup_of(path);
    // Only a repair while the app serves is news to the page: a start's comes before it shows.
    const auto repairs = recorder.repairs();
    ASSERT_EQ(repairs.size(), c.claimed && c.damaged ? 1u : 0u);
    if (!repairs.empty()) {
      EXPECT_EQ(repairs[0]["backup"], backup);
    }
    if (c.damaged) {
      EXPECT_FALSE(backup.empty()) << log;
      EXPECT_NE(log.find("[DB] Integrity check failed ("), std::string::npos) << log;
      EXPECT_EQ(count(*cell.lock(), "SELECT COUNT(*) FROM files"), 0);
      continue;
    }
    EXPECT_TRUE(backup.empty()) << log;
    EXPECT_EQ(count(*cell.lock(), "SELECT COUNT(*) FROM files"), 400);
    ASSERT_NE(cell.lock()->watch(), nullptr);
    EXPECT_FALSE(cell.lock()->watch()->needs_check(now_seconds()));
    auto after = load_library_state(path);
    ASSERT_TRUE(after);
    if (c.claimed) {
      EXPECT_GE(after->checked_at, before - 1);
    } else {
      EXPECT_EQ(after->checked_at, c.checked_at);
    }
  }
}

// A check ended by the app's exit, or one during which the app met a storage error, vouches for
// nothing: the check stays due, and the next indexing run makes it on the live connection.
TEST_F(RunningLibraryTest, AStoppedOrOverrunCheckLeavesTheCheckDue) {
  struct Case {
    const char* name;
    bool stop;
    bool error_meanwhile;
  } cases[] = {{"stopped before it ran", true, false}, {"an I/O error meanwhile", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = load_library_state(path_);
    ASSERT_TRUE(state);
    // The record of a day-old check, as a start would have found it.
    cell_.lock().replace(Connection());
    state->checked_at = now_seconds() - 2 * 86400;
    state->clean = true;
    state->mark = read_file_mark(path_).value_or(FileMark{});
    ASSERT_TRUE(save_library_state(path_, *state));
    auto conn = init_db(path_);
    ASSERT_OK(conn);
    cell_.lock().replace(std::move(*conn));
    ASSERT_TRUE(BackgroundCheck::claim(cell_));
    EXPECT_FALSE(cell_.lock()->watch()->needs_check(now_seconds()));
    BackgroundCheck check;
    if (c.stop) check.stop();
    if (c.error_meanwhile) (void)sqlite_error(nullptr, SQLITE_IOERR_READ);
    check.run(cell_, test_app(), {});
    EXPECT_TRUE(cell_.lock()->watch()->needs_check(now_seconds()));
    EXPECT_LT(load_library_state(path_).value_or(LibraryState{}).checked_at, now_seconds() - 86400);
  }
}

}  // namespace
}  // namespace quelvora::db
