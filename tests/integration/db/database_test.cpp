/*
 * Exercises the life of a library file: creation, reopening, the integrity check, replacement of a
 * damaged file, and the path and permissions it gets. Typically a test prepares a file in a
 * temporary folder, calls init_db on it, and compares the tables, the folder's entries or the
 * captured stderr with what is expected. The RepairTest cases instead keep an open connection in a
 * DbCell and call ensure_db_healthy on it. A recurring rule is that damage moves a file aside,
 * while a lock, a missing folder or lacking permission gives an error and leaves the file in
 * place.
 */
#include "db/database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>

#include "db/schema.h"
#include "db_test_support.h"
#include "support/test_kit.h"
#include "text/time_format.h"

namespace quelvora::db {
namespace {

using namespace testing;

platform::AppHandle test_app() { return platform::AppHandle("0.0.0", {}); }

// Sorted, because directory iteration has no fixed order and callers compare two listings.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The backup beside `db`, if exactly one exists.
std::string backup_of(const std::string& db) {
  // regex_match needs the whole name to fit, so a backup's '-wal' companion and a '-2' name are
  // not taken for the backup itself.
  const std::regex pattern(R"(ostrevane\.db-corrupt-\d{14}\.db)");
  std::string found;
  for (const auto& name : entries(fs::path(db).parent_path())) {
    if (std::regex_match(name, pattern)) {
      EXPECT_TRUE(found.empty()) << "two backups";
      found = (fs::path(db).parent_path() / name).string();
    }
  }
  return found;
}

// Holds for a library that was just created: the twelve built-ins are visible and no file row was
// carried over from an old one.
void expect_fresh_library(Connection& conn) {
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM categories WHERE is_builtin=1 AND is_hidden=0"), 12);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM files"), 0);
}

TEST(DatabaseTest, FreshLibraryHasBuiltinsInOrderAndEmptyFullText) {
  TempDir dir;
  auto conn = init_db(dir.file("ostrevane.db"));
  ASSERT_OK(conn);
  const char* expected[][2] = {
      {"invoice", "#ffffff"},      {"bill", "#e5e5e5"},           {"contract", "#d4d4d4"},
      {"tax_document", "#c4c4c4"}, {"bank_statement", "#b3b3b3"}, {"payroll", "#a3a3a3"},
      {"report", "#939393"},       {"proposal", "#828282"},       {"employee_record", "#737373"},
      {"presentation", "#636363"}, {"image", "#5b5b5b"},          {"other", "#525252"},
  };
  auto stmt =
      conn->prepare("SELECT name, color, is_builtin, is_hidden FROM categories ORDER BY id");
  ASSERT_TRUE(stmt);
  for (const auto& row : expected) {
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(*stmt->step(), StepResult::kRow);
    EXPECT_EQ(*stmt->read_text(0), row[0]);
    EXPECT_EQ(*stmt->read_text(1), row[1]);
    EXPECT_EQ(*stmt->read_i64(2), 1);
    EXPECT_EQ(*stmt->read_i64(3), 0);
  }
  EXPECT_EQ(*stmt->step(), StepResult::kDone);
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM files_fts"), 0);
  EXPECT_EQ(*conn->query_single_text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(*conn, "PRAGMA synchronous"), 1);  // NORMAL
  for (const char* table : {"watched_folders", "activity_log", "move_transactions", "settings"}) {
    EXPECT_EQ(count(*conn, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

TEST(DatabaseTest, RestartKeepsUserChangesExceptTheOnesItRepairs) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  {
    auto conn = init_db(path);
    ASSERT_OK(conn);
    // One change for each rule: a hidden 'image' comes back, a hidden 'invoice' stays hidden but
    // loses its colour, a user's own category is left alone, and a built-in that is not in the
    // list gets hidden.
    exec_or_fail(*conn,
                 "UPDATE categories SET is_hidden=1 WHERE name IN ('image', 'invoice');"
                 "UPDATE categories SET color='#ff0000' WHERE name='invoice';"
                 "INSERT INTO categories (name, color) VALUES ('travel', '#123456');"
                 "INSERT INTO categories (name, is_builtin) VALUES ('receipt', 1);");
  }
  auto conn = init_db(path);
  ASSERT_OK(conn);
  struct Case {
    const char* name;
    const char* expected;  // is_builtin|is_hidden|color
  } cases[] = {
      {"image", "1|0|#5b5b5b"},
      {"invoice", "1|1|#ffffff"},
      {"travel", "0|0|#123456"},
      {"receipt", "1|1|#6366f1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = conn->query_single_text(
        std::string("SELECT is_builtin || '|' || is_hidden || '|' || color FROM categories "
                    "WHERE name='") +
        c.name + "'");
    ASSERT_OK(row);
    EXPECT_EQ(*row, c.expected);
  }
  // Twelve seeded plus 'travel' and 'receipt': the reopening neither duplicates nor deletes.
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM categories"), 14);
}

TEST(DatabaseTest, UserCategoryNamedLikeABuiltinStaysUserMade) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  {
    // A library that has only the categories table, with a user's 'report' in it before the
    // built-ins are seeded.
    Connection old = open_or_die(path);
    exec_or_fail(old,
                 "CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
                 "NULL UNIQUE, is_builtin INTEGER NOT NULL DEFAULT 0, is_hidden INTEGER NOT NULL "
                 "DEFAULT 0, color TEXT DEFAULT '#6366f1', created_at TEXT NOT NULL DEFAULT "
                 "(datetime('now')));"
                 "INSERT INTO categories (name, color) VALUES ('report', '#abcdef');");
  }
  auto conn = init_db(path);
  ASSERT_OK(conn);
  EXPECT_EQ(*conn->query_single_text(
                "SELECT is_builtin || '|' || color FROM categories WHERE name='report'"),
            "0|#abcdef");
  // One short of twelve: name is UNIQUE and the user's row holds 'report', so that built-in is not
  // added.
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM categories WHERE is_builtin=1"), 11);
}

TEST(DatabaseTest, IntegrityAnswers) {
  struct Case {
    // Case and surrounding white space do not count, but the whole answer must be 'ok': 'okay' and
    // an empty answer are failures.
    const char* answer;
    bool ok;
  } cases[] = {
      {"ok", true},         {" OK\n", true},
      {"Ok", true},         {"\t ok \r\n", true},
      {"okay", false},      {"", false},
      {"o k", false},       {"*** in database main ***\nPage 3 is never used", false},
      {"malformed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(integrity_answer_is_ok(c.answer), c.ok);
  }
}

TEST(DatabaseTest, DamagedFilesAreMovedAsideAndReplaced) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  } cases[] = {
      {"not a database", [](const std::string& p) { write_bytes(p, std::string(8192, 'x')); }},
      {"damaged pages",
       [](const std::string& p) {
         {
           // The inner block closes the connection, so the bytes read next are the finished file.
           Connection c = open_or_die(p);
           // The page size must be set before the first table is created. Each row holds over 200
           // characters, so 400 rows take more than 80,000 bytes and spread over many 1024-byte
           // pages.
           exec_or_fail(c,
                        "PRAGMA page_size=1024; CREATE TABLE t(a TEXT); "
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                        "WHERE i < 400) INSERT INTO t SELECT printf('row %d %0200d', i, i) "
                        "FROM n;");
         }
         std::string bytes = test_support::read_file(p);
         ASSERT_GT(bytes.size(), 8192u);
         // Bytes 2048 to 6143 are pages 3 to 6. Page 1 with the file header stays intact, so the
         // file still looks like a database and it takes a check of its pages to notice the
         // damage.
         for (std::size_t i = 2048; i < 6144; ++i) bytes[i] = static_cast<char>(0xA5);
         write_bytes(p, bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("ostrevane.db");
    c.damage(path);
    const std::string original = test_support::read_file(path);
    ::testing::internal::CaptureStderr();
    auto conn = init_db(path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_OK(conn);
    expect_fresh_library(*conn);
    const std::string backup = backup_of(path);
    ASSERT_FALSE(backup.empty()) << log;
    EXPECT_EQ(test_support::read_file(backup), original);
    EXPECT_NE(log.find("[DB] Integrity check failed ("), std::string::npos) << log;
    EXPECT_NE(log.find("). Backing up and recreating DB...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[DB] Backed up corrupt DB to " + backup + "\n"), std::string::npos) << log;
    if (std::string(c.name) == "not a database") {
      EXPECT_NE(log.find("(malformed)"), std::string::npos) << log;
    }
  }
}

// An earlier backup under the name this second gives is kept: the new one takes a name of its own.
TEST(DatabaseTest, ASecondDamageWithinTheSameSecondKeepsTheFirstBackup) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  write_bytes(path, std::string(8192, 'x'));
  // The names of this second and the next few, in case the clock turns during the test.
  std::vector<std::string> earlier;
  // Three names cover the current second and the two after it, so the clash comes about even if
  // the clock ticks before init_db forms its name.
  const auto now = std::chrono::system_clock::now();
  for (int s = 0; s < 3; ++s) {
    earlier.push_back(path + "-corrupt-" +
                      text::format_compact_stamp(now + std::chrono::seconds(s)) + ".db");
    write_bytes(earlier.back(), "the first backup");
  }
  ::testing::internal::CaptureStderr();
  auto conn = init_db(path);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(conn);
  expect_fresh_library(*conn);
  for (const auto& name : earlier) EXPECT_EQ(test_support::read_file(name), "the first backup");
  const std::regex second(R"(.*ostrevane\.db-corrupt-\d{14}-2\.db\n)");
  const auto at = log.find("[DB] Backed up corrupt DB to ");
  ASSERT_NE(at, std::string::npos) << log;
  // The phrase found is 29 characters long, so the path starts at at + 29. Subtracting 28 instead
  // of 29 keeps the closing newline, which the pattern expects and the last check strips.
  const std::string line = log.substr(at + 29, log.find('\n', at) - at - 28);
  EXPECT_TRUE(std::regex_match(line, second)) << line;
  EXPECT_EQ(test_support::read_file(line.substr(0, line.size() - 1)), std::string(8192, 'x'));
}

// SQLite takes an empty file for an empty database, so it is filled in place and no backup
// appears.
TEST(DatabaseTest, ZeroByteFileIsAnEmptyLibrary) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  write_bytes(path, "");
  auto conn = init_db(path);
  ASSERT_OK(conn);
  expect_fresh_library(*conn);
  EXPECT_EQ(backup_of(path), "");
}

// Holds a read lock on SQLite's shared-lock bytes of `path` from another process, as a second
// program that still has the file open would. Closing then cannot checkpoint, so the -wal stays.
class ForeignReader {
 public:
  // Returns once the child has reported whether it got the lock, so a test may go on right after
  // the constructor.
  explicit ForeignReader(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    // It has to be another process: POSIX record locks do not conflict within one process, so a
    // lock taken here would not hinder SQLite.
    pid_ = ::fork();
    // The child closes its copy of the release pipe's write end; otherwise its read further down
    // would never see the end of the pipe.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0x40000002;  // SQLite's SHARED_FIRST
      lock.l_len = 510;
      // F_SETLK does not wait: if the lock cannot be had, the child reports 0 at once.
      char c = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    // The parent's copy of the write end is closed above, so a child that dies early gives end of
    // file here, not a hang, and counts as not locked.
    locked_ = ::read(ready[0], &c, 1) == 1 && c == 1;
    ::close(ready[0]);
    release_fd_ = release[1];
  }
  // Closing the release end wakes the child's read; the child exits, which drops its lock, and
  // waitpid then collects it.
  ~ForeignReader() {
    ::close(release_fd_);
    ::waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool locked_ = false;
};

TEST(DatabaseTest, WriteAheadLogMovesWithTheBackup) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  write_bytes(path, std::string(4096, 'x'));
  const std::string frames = "old frames of another database";
  write_bytes(path + "-wal", frames);
  write_bytes(path + "-shm", std::string(32768, '\0'));
  ForeignReader reader(path);
  ASSERT_TRUE(reader.locked());
  ::testing::internal::CaptureStderr();
  auto conn = init_db(path);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(conn);
  expect_fresh_library(*conn);
  const std::string backup = backup_of(path);
  ASSERT_FALSE(backup.empty()) << log;
  // The log belongs to the damaged file, so it takes the backup's name plus '-wal'. Left behind,
  // it would sit beside the new library, which uses the same name for its own log.
  EXPECT_EQ(test_support::read_file(backup + "-wal"), frames);
  EXPECT_NE(test_support::read_file(path + "-wal"), frames);
  // The -shm is only an index of the log that SQLite can rebuild, so the backup goes without it.
  EXPECT_FALSE(fs::exists(backup + "-shm"));
}

TEST(DatabaseTest, FailuresThatAreNotDamageLeaveTheLibraryAlone) {
  struct Case {
    const char* name;
    std::function<std::string(TempDir&)> setup;  // returns the db path
  } cases[] = {
      {"folder in place of the file",
       [](TempDir& d) {
         fs::create_directory(d.path() / "ostrevane.db");
         return d.file("ostrevane.db");
       }},
      {"parent is a file",
       [](TempDir& d) {
         write_bytes(d.file("plain"), "x");
         return d.file("plain/ostrevane.db");
       }},
      {"missing folder", [](TempDir& d) { return d.file("missing/ostrevane.db"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.setup(dir);
    // Taken after the setup, so the comparison below shows what init_db alone did: no backup and
    // no new file.
    const auto before = entries(dir.path());
    auto conn = init_db(path);
    ASSERT_FALSE(conn);
    EXPECT_FALSE(conn.error().message.empty());
    EXPECT_EQ(entries(dir.path()), before);
  }
}

TEST(DatabaseTest, UnwritableFolderIsAnErrorNotABackup) {
  TempDir dir;
  // Created first, since the next steps take away the right to add entries to the parent.
  fs::create_directory(dir.path() / "writable");
  fs::permissions(dir.path() / "writable", fs::perms::all);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  test_support::let_unprivileged_in(dir.path());
  // Root ignores folder permissions, so the opening runs as a user the folder keeps out.
  const std::string outcome = test_support::run_unprivileged([&]() -> std::string {
    // The control: this user reaches the folder and makes a library where it may write.
    if (!init_db(dir.file("writable/ostrevane.db"))) return "no library in the writable folder";
    auto conn = init_db(dir.file("ostrevane.db"));
    return conn ? std::string("opened") : "failed: " + conn.error().message;
  });
  // rfind with position 0 tests for a prefix, so both 'opened' and a failed control are reported
  // as they stand.
  EXPECT_EQ(outcome.rfind("failed: ", 0), 0u) << outcome;
}

// A locked library answers the check with "database is locked"; that is no reason to move it.
TEST(DatabaseTest, BusyLibraryIsNotMovedAside) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  // The transaction stays open across init_db, so the exclusive lock is held for the whole
  // attempt.
  Connection holder = open_or_die(path);
  exec_or_fail(holder,
               "CREATE TABLE keep(a); INSERT INTO keep VALUES (1); BEGIN EXCLUSIVE;"
               "INSERT INTO keep VALUES (2);");
  auto conn = init_db(path);
  ASSERT_FALSE(conn);
  EXPECT_FALSE(conn.error().is_corruption());
  EXPECT_EQ(conn.error().message, "database is locked");
  EXPECT_EQ(backup_of(path), "");
  // The holder can still finish its transaction and sees both rows, so its data came through the
  // failed opening.
  exec_or_fail(holder, "COMMIT;");
  EXPECT_EQ(count(holder, "SELECT COUNT(*) FROM keep"), 2);
}

// The start-up tracing lines are written only when QUELVORA_DEBUG asks for them.
TEST(DatabaseTest, DbPathIsInTheApplicationDataFolder) {
  struct Case {
    const char* debug;
    bool traced;
  };
  // Unset, empty and '0' mean off; of these values only '1' turns tracing on.
  for (const Case& c : {Case{"1", true}, Case{nullptr, false}, Case{"", false}, Case{"0", false}}) {
    SCOPED_TRACE(c.debug ? c.debug : "(unset)");
    TempDir dir;
    ScopedEnv home("XDG_DATA_HOME", dir.path().string());
    ScopedEnv debug("QUELVORA_DEBUG", c.debug);
    ::testing::internal::CaptureStderr();
    const std::string path = get_db_path(test_app());
    const std::string log = ::testing::internal::GetCapturedStderr();
    const fs::path folder = dir.path() / "app.quelvora";
    EXPECT_EQ(path, (folder / "ostrevane.db").string());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(log, c.traced ? "[DEBUG startup-stack-overflow] entering get_db_path\n"
                              "[DEBUG startup-stack-overflow] resolved db path: " +
                                  path + "\n"
                            : std::string());
  }
}

TEST(DatabaseTest, LibraryFilesArePrivate) {
  TempDir dir;
  ScopedEnv home("XDG_DATA_HOME", dir.path().string());
  const fs::path folder = dir.path() / "app.quelvora";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);  // 0777, as an earlier version or a user left it
  ::testing::internal::CaptureStderr();
  const std::string path = get_db_path(test_app());
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  {
    auto conn = init_db(path);
    ASSERT_OK(conn);
    ASSERT_TRUE(conn->execute_batch("INSERT INTO watched_folders (path) VALUES ('/w')"));
    // Checked while the connection is open, because SQLite normally removes the -wal and -shm when
    // the last connection closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      ASSERT_TRUE(fs::exists(path + suffix));
      EXPECT_EQ(fs::status(path + suffix).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  // A damaged library's replacement is private too.
  write_bytes(path, std::string(4096, 'x'));
  // fs::remove accepts a file that is already gone. Without the two side files, the damaged main
  // file stands alone for the second opening.
  fs::remove(path + "-wal");
  fs::remove(path + "-shm");
  ::testing::internal::CaptureStderr();
  auto conn = init_db(path);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_OK(conn);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DatabaseTest, DbPathFallsBackToWorkingDirectory) {
  // Declared outside the block so that the environment is restored before the check.
  std::string path;
  {
    ScopedEnv no_data_home("XDG_DATA_HOME", nullptr);
    ScopedEnv no_home("HOME", nullptr);
    ::testing::internal::CaptureStderr();
    path = get_db_path(test_app());
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(path, "./ostrevane.db");
}

class RepairTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Members are initialised in order of declaration: dir_ must exist before home_ and path_ use
  // it.
  ScopedEnv home_{"XDG_DATA_HOME", dir_.path().string()};
  // Must be the path get_db_path works out from XDG_DATA_HOME, because ensure_db_healthy receives
  // no path, only the cell and the handle.
  std::string path_ = (dir_.path() / "app.quelvora" / "ostrevane.db").string();
  DbCell cell_;

  void SetUp() override {
    fs::create_directories(dir_.path() / "app.quelvora");
    // A rollback-journal file, so a rewrite on disk is seen by the next read.
    cell_.lock().replace(open_or_die(path_));
    // A fresh library has no marker table, so reading 7 later proves that the original is still in
    // use.
    exec_or_fail(*cell_.lock(), "CREATE TABLE marker(a); INSERT INTO marker VALUES (7);");
  }
};

TEST_F(RepairTest, HealthyLibraryIsKept) {
  ASSERT_TRUE(ensure_db_healthy(cell_, test_app()));
  EXPECT_EQ(count(*cell_.lock(), "SELECT a FROM marker"), 7);
}

TEST_F(RepairTest, DamagedLibraryIsReplacedWhileRunning) {
  write_bytes(path_, std::string(8192, 'x'));
  // Tracing is on so that the log can show the repair going through get_db_path.
  ScopedEnv debug("QUELVORA_DEBUG", "1");
  ::testing::internal::CaptureStderr();
  RecordingApp recorder;
  auto st = ensure_db_healthy(cell_, recorder.app);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(st);
  expect_fresh_library(*cell_.lock());
  EXPECT_EQ(test_support::read_file(backup_of(path_)), std::string(8192, 'x'));
  const std::vector<nlohmann::json> told = {
      {{"backup", backup_of(path_)}, {"reason", "malformed"}}};
  EXPECT_EQ(recorder.repairs(), told);
  EXPECT_NE(log.find("[DEBUG startup-stack-overflow] entering get_db_path"), std::string::npos);
}

// When the new library cannot be opened, the cell keeps the empty in-memory stand-in.
TEST_F(RepairTest, FailedReopenLeavesTheStandIn) {
  write_bytes(path_, std::string(8192, 'x'));
  TempDir elsewhere;
  // The data folder cannot be created where a plain file has its name, so the reopening fails.
  write_bytes(elsewhere.file("app.quelvora"), "a file where the data folder should be");
  ScopedEnv broken("XDG_DATA_HOME", elsewhere.path().string());
  ::testing::internal::CaptureStderr();
  RecordingApp recorder;
  auto st = ensure_db_healthy(cell_, recorder.app);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "unable to open database file");
  EXPECT_TRUE(recorder.events.empty()) << "nothing was replaced";
  auto listing = cell_.lock()->query_single_i64("SELECT COUNT(*) FROM files");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message, "no such table: files");
  EXPECT_EQ(test_support::read_file(path_), std::string(8192, 'x'));
}

TEST_F(RepairTest, CheckThatCannotRunKeepsTheConnection) {
  // Without a busy timeout the check gives up at once instead of waiting for the holder.
  exec_or_fail(*cell_.lock(), "PRAGMA busy_timeout=0;");
  Connection holder = open_or_die(path_);
  exec_or_fail(holder, "BEGIN EXCLUSIVE; INSERT INTO marker VALUES (8);");
  auto st = ensure_db_healthy(cell_, test_app());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "database is locked");
  // The lock must go before the cell can read, and the 8 is undone with it.
  exec_or_fail(holder, "ROLLBACK;");
  EXPECT_EQ(count(*cell_.lock(), "SELECT a FROM marker"), 7);
  EXPECT_EQ(backup_of(path_), "");
}

}  // namespace
}  // namespace quelvora::db
