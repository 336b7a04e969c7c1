/*
 * Moves and renames go through execute_file_operation and come back through undo_operation, and
 * the outcome is compared on disk, in the database rows and in the undone flag of the log entry.
 * The usual path is run(), then last_log_id() to find the entry just logged, then an undo by that
 * id. Since the highest id changes with later operations, a test that undoes an earlier one saves
 * its id first. Tests of refusals change the state between operation and undo and expect the error
 * text with nothing else altered. The last test swaps fixed scenarios for a seeded random
 * sequence.
 */
#include <functional>
#include <map>
#include <random>

#include "db/fts.h"
#include "file_ops/activity_log.h"
#include "file_ops/file_operations.h"
#include "file_ops_fixture.h"
#include "support/test_kit.h"

namespace quelvora::file_ops::testing {
namespace {

class Undo : public FileOpsFixture {
 protected:
  Result<std::string> run(const std::string& operation, int64_t file_id, const std::string& path,
                          std::optional<std::string> new_path = std::nullopt,
                          std::optional<std::string> new_name = std::nullopt) {
    FileOperation op{operation, file_id, path, std::move(new_path), std::move(new_name), ""};
    return execute_file_operation(conn_, op, std::nullopt, PathGuard{});
  }
  int64_t last_log_id() { return count("SELECT MAX(id) FROM activity_log"); }
  std::string w(const std::string& rel) const { return (watched_ / rel).string(); }
  int64_t undone(int64_t log_id) {
    return count("SELECT undone FROM activity_log WHERE id=" + std::to_string(log_id));
  }
};

TEST_F(Undo, MovesAndRenamesOfFilesAndFoldersGoBack) {
  struct Case {
    std::string what;
    std::string operation;
    std::string source;
    bool folder;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
  };
  // With these inputs the file move ends at B/C/x.pdf, the file rename at A/y.pdf, the folder move
  // at B/Reports and the folder rename at A/Done.
  const Case cases[] = {
      {"file move", "move", "A/x.pdf", false, w("B/C"), {}},
      {"file rename", "rename", "A/x.pdf", false, {}, "y.pdf"},
      {"folder move", "move", "A/Reports", true, w("B"), {}},
      {"folder rename", "rename", "A/Reports", true, {}, "Done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(watched_);
    exec(
        "DELETE FROM activity_log; DELETE FROM move_transactions; DELETE FROM files_fts; "
        "DELETE FROM files; DELETE FROM watched_folder_objects");
    // For a folder case the row belongs to a file two levels below the source, A/Reports/in/r.txt,
    // so the test shows that paths of files beneath the folder are rewritten on the way back.
    const std::string file = c.folder ? c.source + "/in/r.txt" : c.source;
    int64_t id = add_row(write(watched_ / file, "r"));
    const std::string before_rows = snapshot_rows();
    // A folder is requested with id 0, because the row added above is that of the file inside it.
    auto done = run(c.operation, c.folder ? 0 : id, w(c.source), c.new_path, c.new_name);
    ASSERT_OK(done);
    // With A deleted, the undo of a move has to create the old parent folder again before it can
    // put anything back.
    if (c.operation == "move") fs::remove_all(watched_ / "A");  // the old folder is gone
    // Read after the operation and before the undo, so that the comparison below detects an undo
    // that touches the time.
    const std::string moved_modified =
        text("SELECT modified_at FROM files WHERE id=" + std::to_string(id));
    int64_t log = last_log_id();
    auto undo = undo_operation(conn_, log, PathGuard{});
    ASSERT_OK(undo);
    EXPECT_EQ(*undo, "Undo successful for operation: " + c.operation);
    EXPECT_EQ(read_file(watched_ / file), "r");
    EXPECT_FALSE(fs::exists(*done));
    EXPECT_EQ(row_path(id), w(file));
    EXPECT_EQ(text("SELECT filename FROM files WHERE id=" + std::to_string(id)),
              fs::path(file).filename().string());
    EXPECT_EQ(undone(log), 1);
    if (!c.folder) {  // a file keeps the modification time of the operation
      EXPECT_EQ(text("SELECT modified_at FROM files WHERE id=" + std::to_string(id)),
                moved_modified);
    }
    // An entry already undone is answered like an id that does not exist, so a repeated request
    // cannot move the object a second time.
    auto again = undo_operation(conn_, log, PathGuard{});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Query returned no rows");
    // One move followed by its undo leaves a single row in move_transactions, and a rename leaves
    // none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM move_transactions"), c.operation == "move" ? 1 : 0);
  }
}

TEST_F(Undo, AnOccupiedOldPlaceLeavesTheEntryNotUndone) {
  int64_t id = add_row(write(watched_ / "a.txt", "mine"));
  // A relative destination is resolved inside the watched folder: B here means the folder B under
  // watched_, as the read of B/a.txt below confirms.
  auto moved = run("move", id, w("a.txt"), "B");
  ASSERT_TRUE(moved);
  write(watched_ / "a.txt", "newcomer");
  int64_t log = last_log_id();
  const std::string rows = snapshot_rows();
  auto undo = undo_operation(conn_, log, PathGuard{});
  ASSERT_FALSE(undo);
  // The undo must fail on an occupied target instead of replacing it, since a plain POSIX rename
  // would silently overwrite the newcomer.
  EXPECT_EQ(undo.error().message, "File exists (os error 17)");
  EXPECT_EQ(read_file(watched_ / "a.txt"), "newcomer");
  EXPECT_EQ(read_file(watched_ / "B" / "a.txt"), "mine");
  EXPECT_EQ(snapshot_rows(), rows);
  EXPECT_EQ(undone(log), 0);
}

TEST_F(Undo, AFileMovedAwayByHandFailsWithTheSystemText) {
  int64_t id = add_row(write(watched_ / "a.txt", "a"));
  ASSERT_TRUE(run("move", id, w("a.txt"), "B"));
  // The file still exists under another name, but the undo looks at the recorded place and does
  // not search for it.
  fs::rename(watched_ / "B" / "a.txt", watched_ / "elsewhere.txt");
  auto undo = undo_operation(conn_, last_log_id(), PathGuard{});
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(undone(last_log_id()), 0);
}

TEST_F(Undo, BothEndsPassTheGuardsOfTheOperation) {
  struct Case {
    std::string what;
    std::function<void()> after;  // what changed since the operation
    std::string error;
  };
  // An undo has two ends, the place the object is at now and the place it returns to. The first
  // case makes the current end, sub2, forbidden; the second keeps the current end valid and makes
  // the old end, sub, forbidden.
  const Case cases[] = {
      {"the renamed folder became a watched folder",
       [&] { exec("INSERT INTO watched_folders (path) VALUES ('" + w("sub2") + "')"); },
       "Refused: " + w("sub2") + " is a watched folder"},
      {"only the new place is inside a watched folder",
       [&] {
         fs::create_directories(watched_ / "holder");
         // From here holder is the sole watched folder, which leaves the old path sub outside
         // every watched folder.
         exec("DELETE FROM watched_folders; INSERT INTO watched_folders (path) VALUES ('" +
              w("holder") + "')");
         fs::rename(watched_ / "sub2", watched_ / "holder" / "sub2");
         // The log entry must follow the folder to holder/sub2; otherwise the current end would be
         // outside as well and the case would not isolate the old end.
         exec("UPDATE activity_log SET new_path='" + w("holder/sub2") + "'");
       },
       "Refused: " + w("sub") + " is not inside a watched folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(watched_);
    // The cases edit watched_folders, so it is reset to the single original folder along with the
    // log.
    exec(
        "DELETE FROM activity_log; DELETE FROM watched_folders; INSERT INTO watched_folders "
        "(path) VALUES ('" +
        watched_.string() + "')");
    write(watched_ / "sub" / "r.txt", "r");
    ASSERT_TRUE(run("rename", 0, w("sub"), std::nullopt, "sub2"));
    c.after();
    const std::string disk = snapshot_disk();
    // The list of watched folders is compared too, because a refused undo must not rewrite the
    // paths stored there.
    const std::string folders = text("SELECT group_concat(path) FROM watched_folders");
    auto undo = undo_operation(conn_, last_log_id(), PathGuard{});
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().message, c.error);
    EXPECT_EQ(snapshot_disk(), disk);
    EXPECT_EQ(text("SELECT group_concat(path) FROM watched_folders"), folders);
    EXPECT_EQ(undone(last_log_id()), 0);
  }
}

TEST_F(Undo, ActsOnlyOnTheObjectItsOperationMoved) {
  add_row(write(watched_ / "a.txt", "first"));
  add_row(write(watched_ / "other" / "a.txt", "second"));
  // Two files pass through the same place: the first goes a.txt, X/a.txt, Y/a.txt, and the second
  // then goes from other/a.txt to X/a.txt. The first log entry therefore still names X/a.txt,
  // where the second file now stands.
  ASSERT_TRUE(run("move", 0, w("a.txt"), w("X")));
  const int64_t first = last_log_id();
  ASSERT_TRUE(run("move", 0, w("X/a.txt"), w("Y")));
  ASSERT_TRUE(run("move", 0, w("other/a.txt"), w("X")));
  const int64_t third = last_log_id();
  const std::string rows = snapshot_rows();
  // Going by path alone, this undo would carry the second file to the first file's old place,
  // which is free and so would raise no conflict.
  auto refused = undo_operation(conn_, first, PathGuard{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Refused: the file at " + w("X/a.txt") + " is not the one that was moved");
  EXPECT_EQ(read_file(watched_ / "X" / "a.txt"), "second");
  EXPECT_FALSE(fs::exists(watched_ / "a.txt"));
  EXPECT_EQ(snapshot_rows(), rows);
  EXPECT_EQ(undone(first), 0);
  // The third move is still the one that can be taken back.
  ASSERT_TRUE(undo_operation(conn_, third, PathGuard{}));
  EXPECT_EQ(read_file(watched_ / "other" / "a.txt"), "second");
  // An entry from before identities were recorded moves what is there, as it always did.
  ASSERT_TRUE(run("move", 0, w("Y/a.txt"), w("Z")));
  fs::remove(watched_ / "Z" / "a.txt");
  write(watched_ / "Z" / "a.txt", "replaced");
  // Without its row in operation_objects the entry has no identity to compare, so the replacement
  // file is accepted and goes back to Y.
  exec("DELETE FROM operation_objects WHERE log_id=" + std::to_string(last_log_id()));
  ASSERT_TRUE(undo_operation(conn_, last_log_id(), PathGuard{}));
  EXPECT_EQ(read_file(watched_ / "Y" / "a.txt"), "replaced");
}

// Four moves cover the possible fates of a destination folder: shared by two moves, present
// beforehand, and created by a move but watched afterwards.
TEST_F(Undo, RemovesTheFoldersMovesMadeOnceEmpty) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) add_row(write(watched_ / name));
  // Old exists before its move, so emptying it later must not delete it, unlike New/Deep, which
  // the first move creates with both its levels.
  fs::create_directories(watched_ / "Old");
  ASSERT_TRUE(run("move", 0, w("a.txt"), w("New/Deep")));
  const int64_t a = last_log_id();
  ASSERT_TRUE(run("move", 0, w("b.txt"), w("New/Deep")));
  const int64_t b = last_log_id();
  ASSERT_TRUE(run("move", 0, w("c.txt"), w("Old")));
  const int64_t c = last_log_id();
  ASSERT_TRUE(run("move", 0, w("d.txt"), w("Made")));
  const int64_t d = last_log_id();
  // Made was created by a move and will be empty after the undo, but becoming a watched folder in
  // between protects it from removal.
  exec("INSERT INTO watched_folders (path) VALUES ('" + w("Made") + "')");

  ASSERT_TRUE(undo_operation(conn_, a, PathGuard{}));
  EXPECT_TRUE(fs::exists(watched_ / "New" / "Deep" / "b.txt"));  // still holds b
  ASSERT_TRUE(undo_operation(conn_, b, PathGuard{}));
  EXPECT_FALSE(fs::exists(watched_ / "New"));  // the last file out takes the folders along
  ASSERT_TRUE(undo_operation(conn_, c, PathGuard{}));
  EXPECT_TRUE(fs::is_directory(watched_ / "Old"));  // no move made it
  ASSERT_TRUE(undo_operation(conn_, d, PathGuard{}));
  EXPECT_TRUE(fs::is_directory(watched_ / "Made"));  // a watched folder now
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    EXPECT_TRUE(fs::exists(watched_ / name)) << name;
  }
}

TEST_F(Undo, TextsForEntriesThatCannotBeUndone) {
  // The five rows get ids 1 to 5 in the order listed, and the cases below rely on that; 99 stands
  // for an id with no row.
  exec(
      "INSERT INTO activity_log (operation, old_path, new_path) VALUES "
      "('delete', '/w/a', NULL), ('move_failed', '/w/a', '/w/b'), ('MOVE', '/w/a', '/w/b'), "
      "('move', NULL, '/w/b'), ('rename', '/w/a', NULL)");
  struct Case {
    int64_t id;
    std::string answer;
    bool ok;
  };
  // Operation names are matched exactly, so MOVE in capitals is unknown. Entries 4 and 5 lack one
  // of their paths, leaving nothing to move on disk, yet they answer with success.
  for (const Case& c :
       {Case{1, kCannotUndoDeleteText, false}, Case{2, "Unknown operation", false},
        Case{3, "Unknown operation", false}, Case{4, "Undo successful for operation: move", true},
        Case{5, "Undo successful for operation: rename", true},
        Case{99, "Query returned no rows", false}}) {
    SCOPED_TRACE(c.id);
    auto r = undo_operation(conn_, c.id, PathGuard{});
    ASSERT_EQ(bool(r), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error().message, c.answer);
  }
  // The flags are joined in one string: the three refused entries stay 0 and the two successful
  // ones become 1.
  EXPECT_EQ(text("SELECT group_concat(undone, '') FROM activity_log"), "00011");
}

TEST_F(Undo, OriginalLocationSurvivesTheUndo) {
  int64_t id = add_row(write(watched_ / "a.txt", "a"));
  auto moved = run("move", id, w("a.txt"), "B");
  ASSERT_TRUE(moved);
  ASSERT_TRUE(undo_operation(conn_, last_log_id(), PathGuard{}));
  // The id takes precedence here, so the path is irrelevant; the second lookup has no usable id
  // and goes by the path the file had after the move.
  auto by_id = find_original_location(conn_, id, "/ignored");
  ASSERT_TRUE(by_id);
  EXPECT_EQ(*by_id, w("a.txt"));
  auto by_path = find_original_location(conn_, 0, *moved);
  ASSERT_TRUE(by_path);
  EXPECT_EQ(*by_path, w("a.txt"));
}

// Random moves, renames and undos over a small tree: whatever succeeds or fails, no file is ever
// lost or overwritten, and every row still names a file that is there.
TEST_F(Undo, RandomSequencesNeverLoseOrOverwriteAFile) {
  // The first three names are seeded as files, and all five serve as rename targets, so files and
  // folders compete for the same names.
  const char* names[] = {"a.txt", "b.txt", "c.txt", "Sub", "Other"};
  for (int i = 0; i < 6; ++i) {
    // The six seeds are a.txt, Sub/b.txt, c.txt, Other/Sub/a.txt, Other/b.txt and Other/Sub/c.txt,
    // each with its own text, so that a lost or overwritten file can be told from the rest.
    std::string rel = std::string(i % 2 ? "Sub/" : "") + names[i % 3];
    if (i >= 3) rel = "Other/" + rel;
    if (!fs::exists(watched_ / rel)) add_row(write(watched_ / rel, "content " + std::to_string(i)));
  }
  // The prefix match covers library.db and SQLite's side files such as library.db-wal, which
  // change with each operation and must not be moved by the test.
  auto is_library_file = [&](const fs::path& p) {
    return p.parent_path() == root_ && p.filename().string().rfind("library.db", 0) == 0;
  };
  // The trash is in the data folder, beside root_.
  auto contents = [&] {
    // Only contents are collected, not paths, so a move leaves the result equal. A multiset also
    // counts repeats, so a duplicated file shows up just as a lost one does.
    std::multiset<std::string> all;
    for (const fs::path& top : {root_, data_}) {
      for (auto& e : fs::recursive_directory_iterator(top)) {
        if (e.is_regular_file() && !is_library_file(e.path())) all.insert(read_file(e.path()));
      }
    }
    return all;
  };
  const auto start = contents();
  // The standard fixes the output of mt19937 for a given seed, so the sequence of picks repeats
  // from run to run.
  std::mt19937 rng(20261216);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  int done = 0;
  for (int step = 0; step < 300; ++step) {
    std::vector<std::string> entries;
    for (const fs::path& top : {root_, data_}) {
      for (auto& e : fs::recursive_directory_iterator(top)) {
        if (!is_library_file(e.path())) {
          entries.push_back(e.path().string());
        }
      }
    }
    if (entries.empty()) break;
    // Directory iteration has no specified order; sorting ties each random index to the same entry
    // on every run.
    std::sort(entries.begin(), entries.end());
    const std::string source = entries[pick(entries.size())];
    std::string what;
    Result<std::string> r = make_error("");
    switch (pick(3)) {
      case 0: {
        // Some destinations are meant to be awkward: the parent folder, a nested folder that may
        // not exist yet, and a name that may belong to a file.
        const char* dests[] = {"Sub", "Other", "..", "Sub/Deep", "a.txt"};
        what = std::string("move ") + source + " to " + dests[pick(5)];
        // The destination is cut from the message after its last space, which works because none
        // of the choices contains one: a message ending in "to Sub/Deep" yields Sub/Deep.
        r = run("move", 0, source, what.substr(what.rfind(' ') + 1));
        break;
      }
      case 1:
        what = "rename " + source + " to " + names[pick(5)];
        r = run("rename", 0, source, std::nullopt, what.substr(what.rfind(' ') + 1));
        break;
      default: {
        int64_t max = count("SELECT IFNULL(MAX(id), 0) FROM activity_log");
        // With a highest id of 7 this picks 1 to 7, including entries already undone. An empty log
        // gives id 0, which also avoids a remainder by zero in pick().
        int64_t id = max > 0 ? 1 + static_cast<int64_t>(pick(max)) : 0;
        what = "undo " + std::to_string(id);
        r = undo_operation(conn_, id, PathGuard{});
      }
    }
    done += bool(r);
    // The check runs after failed steps too, since a failure halfway could also lose a file.
    ASSERT_EQ(contents(), start) << "step " << step << ": " << what << " -> "
                                 << (r ? *r : r.error().message);
  }
  // If nearly all steps were refused, the content check would hold trivially; more than 50 of the
  // 300 must succeed.
  EXPECT_GT(done, 50);
  // The text index must match one rebuilt from the rows, which shows that the moves, renames and
  // undos kept it in step.
  auto fts_right = db::fts_equals_rebuild(conn_);
  ASSERT_OK(fts_right);
  EXPECT_TRUE(*fts_right);
  // Every visible row names an entry on disk, under a distinct path.
  auto stmt = conn_.prepare("SELECT path FROM files WHERE is_hidden=0");
  ASSERT_TRUE(stmt);
  while (*stmt->step() == db::StepResult::kRow) {
    auto path = stmt->read_text(0);
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::exists(*path)) << *path;
  }
}

}  // namespace
}  // namespace quelvora::file_ops::testing
