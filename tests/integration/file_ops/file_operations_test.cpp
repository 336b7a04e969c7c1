/*
 * Runs moves, renames and deletes on real files and checks that the disk, the files rows, the
 * search rows and the activity log agree afterwards. A typical test writes files below a watched
 * folder, adds their rows, calls run, then compares the answer or error text with both disk and
 * tables. Refused or failed operations are compared against snapshots taken just before the call.
 * Several tests loop over a table of cases that share one database and tree, so a case either
 * starts by clearing both or must leave them as it found them. The tests on another drive need a
 * mount and are skipped when there is none.
 */
#include "file_ops/file_operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "db/fts.h"
#include "file_ops/activity_log.h"
#include "file_ops/internal.h"
#include "file_ops_fixture.h"
#include "support/test_kit.h"

namespace quelvora::file_ops::testing {
namespace {

// Adds to the fixture a guard with one protected folder and a short way to run an operation with
// it. Both execute_file_operation and undo_operation are given the same guard_.
class FileOperations : public FileOpsFixture {
 protected:
  // The optional arguments default to nullopt, so a test can leave out one that the operation
  // requires and see how that is answered. A file_id of 0 stands for no id. The operation text is
  // passed on unchecked, which lets a test send an unknown one such as "Move".
  Result<std::string> run(const std::string& operation, int64_t file_id, const std::string& path,
                          std::optional<std::string> new_path = std::nullopt,
                          std::optional<std::string> new_name = std::nullopt,
                          std::optional<Batch> batch = std::nullopt) {
    FileOperation op{operation, file_id, path, std::move(new_path), std::move(new_name), "p"};
    return execute_file_operation(conn_, op, batch, guard_);
  }

  std::string w(const std::string& rel) const { return (watched_ / rel).string(); }

  // The highest id marks the newest row, so this must be read before another operation logs its
  // own.
  std::string last_operation() {
    return text("SELECT operation FROM activity_log ORDER BY id DESC LIMIT 1");
  }

  // The application's data folder stands at watched/data/app, as it does when home is watched.
  PathGuard guard_;
  // The fixture's set-up comes first because the protected root is built from watched_.
  void SetUp() override {
    FileOpsFixture::SetUp();
    // This names the folder without creating it; a test that needs it on disk writes something
    // below it. Guarding data/app also affects its parent: data cannot be moved or renamed, while
    // data/old is refused only when its new name would be app.
    guard_.protected_roots = {w("data/app")};
  }
};

// A move answers with the final path of the thing moved, and that same path must turn up on disk,
// in the files row, in the log and in move_transactions.
TEST_F(FileOperations, MovesFilesAndFolders) {
  struct Case {
    std::string what;
    std::string source;  // below watched_
    bool folder;
    std::string new_path;  // "@" stands for watched_
    std::string answer;    // below watched_
  };
  // A relative new_path starts from the source's own folder: A/x.pdf with "../Archive" goes to
  // Archive/x.pdf. The destination counts as a folder to move into, so a file sent to B/x.pdf ends
  // at B/x.pdf/x.pdf. A folder is the exception when the destination already ends in its name:
  // A/Reports sent to B/Reports ends there, not at B/Reports/Reports.
  const Case cases[] = {
      {"relative folder", "A/x.pdf", false, "Invoices", "A/Invoices/x.pdf"},
      {"absolute folder", "A/x.pdf", false, "@/B", "B/x.pdf"},
      {"destination naming the file", "A/x.pdf", false, "@/B/x.pdf", "B/x.pdf/x.pdf"},
      {"dot-dot is resolved lexically", "A/x.pdf", false, "../Archive", "Archive/x.pdf"},
      {"folder onto its own name", "A/Reports", true, "@/B/Reports", "B/Reports"},
      {"folder into a folder", "A/Reports", true, "@/B", "B/Reports"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases reuse the same source names, and the log queries below have no WHERE clause, so the
    // tree and the tables must both be empty before a case begins.
    fs::remove_all(watched_);
    fs::create_directories(watched_);
    exec(
        "DELETE FROM activity_log; DELETE FROM move_transactions; DELETE FROM files_fts; "
        "DELETE FROM files; DELETE FROM watched_folder_objects");
    // In the folder cases id stays 0, because the folder has no row of its own. The log is then
    // expected to hold a null file_id.
    int64_t id = 0, inner = 0, sibling = 0;
    if (c.folder) {
      inner = add_row(write(watched_ / c.source / "in" / "r.txt", "r"));
      // A/Reports2 begins with the same characters as A/Reports. A prefix match without the
      // closing slash would rewrite this row too.
      sibling = add_row(write(watched_ / (c.source + "2") / "s.txt", "s"));
    } else {
      id = add_row(write(watched_ / c.source, "x"));
    }
    // For "@/B" the first character is dropped and "/B" is appended to watched_. Other values go
    // through as relative paths.
    std::string dest = c.new_path[0] == '@' ? watched_.string() + c.new_path.substr(1) : c.new_path;
    auto moved = run("move", id, w(c.source), dest, std::nullopt, Batch{"b1", "Tidy"});
    ASSERT_OK(moved);
    EXPECT_EQ(*moved, w(c.answer));
    EXPECT_FALSE(fs::exists(watched_ / c.source));
    if (c.folder) {
      EXPECT_EQ(read_file(watched_ / c.answer / "in" / "r.txt"), "r");
      EXPECT_EQ(row_path(inner), w(c.answer) + "/in/r.txt");
      EXPECT_EQ(row_path(sibling), w(c.source + "2") + "/s.txt");  // the prefix is exact
      EXPECT_NE(text("SELECT modified_at FROM files WHERE id=" + std::to_string(inner)),
                "2000-01-01 00:00:00");
    } else {
      EXPECT_EQ(read_file(*moved), "x");
      EXPECT_EQ(row_path(id), *moved);
    }
    // In SQL, joining text with NULL gives NULL, so the file_id of a folder move is turned into
    // the word null first. Otherwise the whole joined string would be lost.
    EXPECT_EQ(text("SELECT operation || '|' || IFNULL(file_id, 'null') || '|' || old_path || '|' "
                   "|| new_path || '|' || batch_id || '|' || batch_title FROM activity_log"),
              "move|" + (id ? std::to_string(id) : std::string("null")) + "|" + w(c.source) + "|" +
                  *moved + "|b1|Tidy");
    EXPECT_EQ(text("SELECT original_path || '|' || new_path FROM move_transactions"),
              w(c.source) + "|" + *moved);
  }
}

// A refusal happens before disk or rows are touched, yet it still logs one row named after the
// operation with _failed added. The layout below offers the ways out of a watched folder: plain
// outside paths, dot-dot, a link, and a link to nowhere.
TEST_F(FileOperations, RefusalsChangeNothingButLeaveAFailureRow) {
  write(root_ / "outside" / "o.txt", "o");
  write(watched_ / "a.txt", "a");
  write(watched_ / ".Trash" / "t.txt", "t");
  write(watched_ / "nested" / "n.txt", "n");
  fs::create_symlink(root_ / "outside", watched_ / "link");
  // The target of this link does not exist, so it cannot be resolved like an existing folder. A
  // move to dangling/new must still be refused, since creating the destination through the link
  // would land outside.
  fs::create_symlink(root_ / "outside" / "not-yet", watched_ / "dangling");
  // This registers a second watched folder inside the first. It makes nested/deeper untouchable
  // itself, and makes nested refused as the holder of a watched folder.
  exec("INSERT INTO watched_folders (path) VALUES ('" + w("nested/deeper") + "')");
  fs::create_directories(watched_ / "nested" / "deeper");
  write(watched_ / "data" / "app" / "c.json", "c");
  write(watched_ / "data" / "old" / "y.txt", "y");
  // With a row for a.txt in the table, the row snapshots have something that a wrongly accepted
  // move or rename would change.
  add_row(w("a.txt"));
  struct Case {
    std::string operation;
    std::string path;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
    std::string error;
  };
  const std::string out = (root_ / "outside" / "o.txt").string();
  // The messages show which spelling is reported: dot-dot is resolved, so ../outside/o.txt appears
  // as the outside path, but a path through a link appears as it was given. Among the bad names,
  // the one with a NUL passes its length of 6 explicitly, because a plain literal would end at
  // "b". The name of 256 letters is one byte over the usual Linux limit of 255.
  const Case cases[] = {
      {"move", out, w("x"), {}, "Refused: " + out + " is not inside a watched folder"},
      {"delete", out, {}, {}, "Refused: " + out + " is not inside a watched folder"},
      {"rename",
       w("link/o.txt"),
       {},
       "p.txt",
       "Refused: " + w("link/o.txt") + " is not inside a watched folder"},
      {"delete",
       w("../outside/o.txt"),
       {},
       {},
       "Refused: " + out + " is not inside a watched folder"},
      {"delete",
       watched_.string(),
       {},
       {},
       "Refused: " + watched_.string() + " is a watched folder"},
      {"move",
       w("nested"),
       root_.string(),
       {},
       "Refused: " + w("nested") + " holds a watched folder"},
      {"rename",
       w("nested/deeper"),
       {},
       "d",
       "Refused: " + w("nested/deeper") + " is a watched folder"},
      {"delete", w(".Trash/t.txt"), {}, {}, "Refused: " + w(".Trash/t.txt") + " is a system path"},
      {"rename", w("a.txt"), {}, "", kInvalidNewNameText},
      {"rename", w("a.txt"), {}, ".", kInvalidNewNameText},
      {"rename", w("a.txt"), {}, "..", kInvalidNewNameText},
      {"rename", w("a.txt"), {}, "../../escape.txt", kInvalidNewNameText},
      {"rename", w("a.txt"), {}, "/etc/x", kInvalidNewNameText},
      {"rename", w("a.txt"), {}, std::string("b\0.txt", 6), kInvalidNewNameText},
      {"rename", w("a.txt"), {}, std::string(256, 'n'), kInvalidNewNameText},
      {"rename", w("a.txt"), {}, "a\nb.pdf", kInvalidNewNameText},
      {"Move", w("a.txt"), w("B"), {}, "Unknown operation: Move"},
      // Where a move or rename may put something.
      {"move",
       w("a.txt"),
       (root_ / "outside").string(),
       {},
       "Refused: " + (root_ / "outside").string() + " is not inside a watched folder"},
      {"move",
       w("a.txt"),
       "../outside/new",
       {},
       "Refused: " + (root_ / "outside" / "new").string() + " is not inside a watched folder"},
      {"move", w("a.txt"), "/etc", {}, "Refused: /etc is not inside a watched folder"},
      {"move",
       w("a.txt"),
       w("link"),
       {},
       "Refused: " + w("link") + " is not inside a watched folder"},
      {"move",
       w("a.txt"),
       w("link/new/deeper"),
       {},
       "Refused: " + w("link/new/deeper") + " is not inside a watched folder"},
      {"move",
       w("a.txt"),
       w("dangling/new"),
       {},
       "Refused: " + w("dangling/new") + " is not inside a watched folder"},
      {"move",
       w("a.txt"),
       w("data/app/conversations"),
       {},
       "Refused: " + w("data/app/conversations") + " is a system path"},
      {"move", w("a.txt"), w(".Trash"), {}, "Refused: " + w(".Trash") + " is a system path"},
      {"rename", w("data/old"), {}, "app", "Refused: " + w("data/app") + " is a system path"},
      {"move", w("data"), w("B"), {}, "Refused: " + w("data") + " holds a protected folder"},
      {"rename", w("data"), {}, "d2", "Refused: " + w("data") + " holds a protected folder"},
      {"delete",
       w("data/app/c.json"),
       {},
       {},
       "Refused: " + w("data/app/c.json") + " is a system path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.path + " " + c.new_name.value_or(""));
    // The snapshots are taken anew for each case, just before the call, so a difference can be
    // blamed on that one operation.
    const std::string disk = snapshot_disk();
    const int64_t rows_before = count("SELECT COUNT(*) FROM activity_log");
    const std::string files_before = snapshot_rows();
    auto r = run(c.operation, 0, c.path, c.new_path, c.new_name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(snapshot_disk(), disk);
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log"), rows_before + 1);
    EXPECT_EQ(last_operation(), c.operation + "_failed");
    EXPECT_EQ(text("SELECT json_extract(extra_data, '$.error') FROM activity_log ORDER BY id "
                   "DESC LIMIT 1"),
              c.error);
    // The failure row is expected, so it is removed before the rows are compared. This also keeps
    // the log from growing from case to case.
    exec("DELETE FROM activity_log WHERE id=(SELECT MAX(id) FROM activity_log)");
    EXPECT_EQ(snapshot_rows(), files_before);
  }
}

// A plain POSIX rename silently replaces an existing file. These cases demand the error instead,
// with both files and both rows left as they were.
TEST_F(FileOperations, OccupiedTargetsAreNeverReplaced) {
  struct Case {
    std::string operation;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
  };
  for (const Case& c : {Case{"move", std::string("B"), {}}, Case{"rename", {}, "b.txt"},
                        Case{"move", std::string(""), {}}}) {
    SCOPED_TRACE(c.operation + " " + c.new_path.value_or(c.new_name.value_or("")));
    fs::remove_all(watched_);
    exec(
        "DELETE FROM activity_log; DELETE FROM files_fts; DELETE FROM files; DELETE FROM "
        "watched_folder_objects");
    int64_t a = add_row(write(watched_ / "a.txt", "mine"));
    // The second file sits where the first would land. A move keeps the file name, so the clash is
    // at B/a.txt; a rename stays in the folder, so it is at b.txt.
    int64_t b = add_row(write(watched_ / (c.new_path ? "B/a.txt" : "b.txt"), "theirs"));
    const std::string disk = snapshot_disk();
    const std::string rows = snapshot_rows();
    auto r = run(c.operation, a, w("a.txt"), c.new_path, c.new_name);
    ASSERT_FALSE(r);
    // Errors from the system carry the Linux errno text and number; 17 is EEXIST.
    EXPECT_EQ(r.error().message, "File exists (os error 17)");
    EXPECT_EQ(snapshot_disk(), disk);
    EXPECT_EQ(last_operation(), c.operation + "_failed");
    // The log is emptied before comparing because the failure row is the one change that is meant
    // to happen.
    exec("DELETE FROM activity_log");
    EXPECT_EQ(snapshot_rows(), rows);
    EXPECT_EQ(row_path(b), c.new_path ? w("B/a.txt") : w("b.txt"));
  }
}

// The fallback is called directly, so the test does not depend on when an operation would choose
// it. It must give the same error as the normal route when the target is taken. On success the old
// name must be gone, as a hard link by itself would leave the file under both names.
TEST_F(FileOperations, TheLinkFallbackRefusesAnOccupiedTargetToo) {
  write(watched_ / "a.txt", "a");
  write(watched_ / "b.txt", "b");
  auto st = rename_by_fallback(w("a.txt"), w("b.txt"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "File exists (os error 17)");
  EXPECT_EQ(read_file(watched_ / "b.txt"), "b");
  ASSERT_TRUE(rename_by_fallback(w("a.txt"), w("c.txt")));
  EXPECT_EQ(read_file(watched_ / "c.txt"), "a");
  EXPECT_FALSE(fs::exists(watched_ / "a.txt"));
}

// When the path names a real file, the row is found by that path, and an id that matches no row is
// ignored rather than trusted or treated as an error.
TEST_F(FileOperations, FileIdsAreCheckedAgainstThePath) {
  int64_t a = add_row(write(watched_ / "a.txt", "a"));
  int64_t other = add_row(write(watched_ / "other.txt", "o"));
  struct Case {
    std::string what;
    int64_t file_id;
  };
  for (const Case& c : {Case{"an invented id", 999}, Case{"no id", 0}, Case{"a negative id", -4}}) {
    SCOPED_TRACE(c.what);
    // The id is worked into the names to keep the cases apart: with 999 the file goes to
    // Sub999/a.txt and is then renamed to Sub999/a999.
    auto moved = run("move", c.file_id, row_path(a), "Sub" + std::to_string(c.file_id));
    ASSERT_OK(moved);
    EXPECT_EQ(row_path(a), *moved);
    EXPECT_EQ(row_path(other), w("other.txt"));
    // The log must record the id of the row found by path, not the id that was passed in.
    EXPECT_EQ(count("SELECT file_id FROM activity_log ORDER BY id DESC LIMIT 1"), a);
    auto renamed = run("rename", c.file_id, *moved, std::nullopt, "a" + std::to_string(c.file_id));
    ASSERT_OK(renamed);
    EXPECT_EQ(row_path(a), *renamed);
    EXPECT_EQ(text("SELECT filename FROM files WHERE id=" + std::to_string(a)),
              "a" + std::to_string(c.file_id));
    EXPECT_EQ(row_path(other), w("other.txt"));
    // The search table uses the files id as its rowid, and its copy of the name has to follow the
    // rename.
    EXPECT_EQ(text("SELECT filename FROM files_fts WHERE rowid=" + std::to_string(a)),
              "a" + std::to_string(c.file_id));
    // Moving the file back and restoring its name gives the next case the same starting point, and
    // the delete after the loop also relies on a.txt being in place.
    auto back = run("move", 0, *renamed, watched_.string());
    ASSERT_TRUE(back);
    ASSERT_TRUE(run("rename", 0, *back, std::nullopt, "a.txt"));
  }
  auto deleted = run("delete", 999, w("a.txt"));
  ASSERT_OK(deleted);
  EXPECT_EQ(*deleted, "deleted");
  // A delete hides the files row instead of removing it, but takes its entry out of the search
  // table.
  EXPECT_EQ(count("SELECT is_hidden FROM files WHERE id=" + std::to_string(a)), 1);
  EXPECT_EQ(count("SELECT is_hidden FROM files WHERE id=" + std::to_string(other)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE rowid=" + std::to_string(a)), 0);
}

// Here the roles are reversed: the path text matches nothing, so the id supplies the real path.
// The relative "Kept" is then taken from the folder of that real path.
TEST_F(FileOperations, AFileIdResolvesAPathThatNamesNothing) {
  int64_t id = add_row(write(watched_ / "real.txt", "r"));
  auto moved = run("move", id, " null ", "Kept");
  ASSERT_OK(moved);
  EXPECT_EQ(*moved, w("Kept/real.txt"));
  EXPECT_EQ(row_path(id), *moved);
}

// With no usable path and no id that names a row, there is nothing to act on. Unlike a refusal,
// this is answered without a log row.
TEST_F(FileOperations, UnresolvablePathsAreSkippedAsErrors) {
  for (const char* path : {" NULL ", "unknown", "", "/nowhere/at/all.pdf"}) {
    SCOPED_TRACE(path);
    auto r = run("move", 0, path, "X");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Skipped move: file path is unknown or does not exist.");
  }
  auto r = run("delete", 77, "/nowhere");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Skipped delete: file path is unknown or does not exist.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log"), 0);
}

// The file exists, so the error can come only from the absent argument. It is found before
// anything is logged, which is why the log stays empty.
TEST_F(FileOperations, MissingArgumentsLeaveNoRow) {
  write(watched_ / "a.txt");
  auto move = run("move", 0, w("a.txt"));
  ASSERT_FALSE(move);
  EXPECT_EQ(move.error().message, "new_path required for move");
  auto rename = run("rename", 0, w("a.txt"));
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().message, "new_name required for rename");
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log"), 0);
}

// Pins the stored failure text byte for byte: keys in alphabetical order, no spaces, and absent
// values written as null instead of being left out. The failure comes from deleting a folder that
// is not empty, which is errno 39, ENOTEMPTY, on Linux.
TEST_F(FileOperations, FailureRowBytes) {
  add_row(write(watched_ / "Full" / "x.pdf", "x"));
  auto r = run("delete", 999, w("Full"), std::nullopt, std::nullopt, Batch{"b", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(watched_ / "Full" / "x.pdf"));
  auto log = get_activity_log(conn_, 1);
  ASSERT_TRUE(log);
  const auto& e = log->front();
  EXPECT_EQ(e.operation, "delete_failed");
  EXPECT_EQ(e.file_id, std::nullopt);  // the id names no row
  EXPECT_EQ(e.old_path, w("Full"));
  EXPECT_EQ(e.old_name, "Full");
  EXPECT_EQ(e.new_path, std::nullopt);
  EXPECT_EQ(e.batch_id, "b");
  EXPECT_EQ(e.batch_title, std::nullopt);
  EXPECT_EQ(e.extra_data,
            "{\"error\":\"Directory not empty (os error 39)\",\"new_name\":null,"
            "\"new_path\":null,\"old_name\":\"Full\",\"old_path\":\"" +
                w("Full") + "\",\"operation\":\"delete\",\"status\":\"failed\"}");
  EXPECT_EQ(failure_details_json("move", "e\"\\", std::string("/a\\b"), std::string("N"),
                                 std::nullopt, std::string("n")),
            "{\"error\":\"e\\\"\\\\\",\"new_name\":\"n\",\"new_path\":\"N\",\"old_name\":null,"
            "\"old_path\":\"/a\\\\b\",\"operation\":\"move\",\"status\":\"failed\"}");
}

TEST_F(FileOperations, DeletesGoToTheTrashWithTheirPlaceRecorded) {
  int64_t id = add_row(write(watched_ / "d.txt", "d"));
  fs::create_directories(watched_ / "Empty");
  // The link points at the folder that holds the library database, so following it during the
  // delete would put that file at risk.
  fs::create_symlink(root_, watched_ / "link");
  write(watched_ / "Full" / "inside.txt", "i");
  const fs::path trash = data_ / "Trash";
  for (const std::string rel : {"d.txt", "Empty", "link"}) {
    SCOPED_TRACE(rel);
    auto r = run("delete", rel == "d.txt" ? id : 0, w(rel));
    ASSERT_OK(r);
    EXPECT_EQ(*r, "deleted");
    // symlink_status looks at the link itself. A plain exists would follow it, and could not tell
    // a removed link from one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(watched_ / rel)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(trash / "files" / rel)));
    // The newlines around the entry make this a match on the whole line, so a longer path that
    // merely contains this one would not pass.
    EXPECT_NE(read_file(trash / "info" / (rel + ".trashinfo")).find("\nPath=" + w(rel) + "\n"),
              std::string::npos);
    EXPECT_EQ(text("SELECT operation || '|' || old_name FROM activity_log ORDER BY id DESC "
                   "LIMIT 1"),
              "delete|" + rel);
  }
  EXPECT_EQ(read_file(trash / "files" / "d.txt"), "d");
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));  // the link went, not what it named
  EXPECT_TRUE(fs::exists(root_ / "library.db"));
  EXPECT_EQ(count("SELECT is_hidden FROM files WHERE id=" + std::to_string(id)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts"), 0);
  auto fts_right = db::fts_equals_rebuild(conn_);
  ASSERT_OK(fts_right);
  EXPECT_TRUE(*fts_right);
  // Only empty folders can be deleted. A full one fails and keeps its contents.
  auto full = run("delete", 0, w("Full"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "Directory not empty (os error 39)");
  EXPECT_EQ(read_file(watched_ / "Full" / "inside.txt"), "i");
  // The lowest log id belongs to the delete of d.txt, the first case of the loop. Undo refuses it
  // and points to the Trash instead of moving the file back.
  auto undo = undo_operation(conn_, count("SELECT MIN(id) FROM activity_log"), guard_);
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().message,
            "Cannot undo delete \xE2\x80\x94 the file was moved to the Trash; restore it from "
            "there");
}

// On another drive a delete goes to that drive's own trash, found from the folder's descriptor:
// the user's folder in an administrator's sticky .Trash, else .Trash-UID at the drive's top.
TEST_F(FileOperations, DeletesOnAnotherDriveGoToThatDrivesTrash) {
  auto drive = mount_drive();
  if (!drive) GTEST_SKIP() << drive.error().message;
  const fs::path top = *drive;
  const std::string uid = std::to_string(::getuid());
  // The mode is set in a second step because the permissions given at creation are cut down by the
  // process umask.
  const auto folder = [&](const std::string& rel, fs::perms mode) {
    fs::create_directory(top / rel);
    fs::permissions(top / rel, mode);
  };
  constexpr fs::perms kPrivate = fs::perms::owner_all;
  constexpr fs::perms kShared = fs::perms::all | fs::perms::sticky_bit;
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string trash;  // below top
    std::string decoy;  // a folder below top that must stay empty, or ""
  };
  // A folder in .Trash counts only when .Trash is a real sticky directory and the user's entry in
  // it is a real folder they own. When one of these fails, the delete uses .Trash-UID and must
  // leave the decoy, the place a careless check would have used, empty.
  const Case cases[] = {
      {"nothing there yet", [] {}, ".Trash-" + uid, ""},
      {"the user's .Trash-UID",
       [&] {
         folder(".Trash-" + uid, kPrivate);
         folder(".Trash-" + uid + "/files", kPrivate);
         folder(".Trash-" + uid + "/info", kPrivate);
       },
       ".Trash-" + uid, ""},
      {"a sticky .Trash", [&] { folder(".Trash", kShared); }, ".Trash/" + uid, ""},
      {"a sticky .Trash with the user's folder",
       [&] {
         folder(".Trash", kShared);
         folder(".Trash/" + uid, kPrivate);
       },
       ".Trash/" + uid, ""},
      {"a .Trash without the sticky bit", [&] { folder(".Trash", fs::perms::all); },
       ".Trash-" + uid, ".Trash"},
      {"a .Trash that is a link to a sticky folder",
       [&] {
         folder("shared", kShared);
         fs::create_directory_symlink(top / "shared", top / ".Trash");
       },
       ".Trash-" + uid, "shared"},
      {"a sticky .Trash whose user folder is a link",
       [&] {
         folder(".Trash", kShared);
         folder("mine", kPrivate);
         fs::create_directory_symlink(top / "mine", top / ".Trash" / uid);
       },
       ".Trash-" + uid, "mine"},
      {"a sticky .Trash whose user folder is another user's",
       [&] {
         folder(".Trash", kShared);
         folder(".Trash/" + uid, kPrivate);
         // A failed ASSERT here returns from the lambda, not from the test, so the case would
         // still run with the failure recorded.
         ASSERT_EQ(
             ::chown((top / ".Trash" / uid).c_str(), test_support::kNobody, test_support::kNobody),
             0);
       },
       ".Trash-" + uid, ".Trash/" + uid},
  };
  // The folder is registered once, before it exists. Clearing the drive removes it from disk but
  // leaves its registration, as the table clean-up does not touch watched_folders.
  watch(top / "watched");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The drive stays mounted for all the cases, so its contents are removed and the mount point
    // itself is kept.
    for (const auto& entry : fs::directory_iterator(top)) test_support::remove_tree(entry.path());
    exec(
        "DELETE FROM activity_log; DELETE FROM files_fts; DELETE FROM files; DELETE FROM "
        "watched_folder_objects");
    c.arrange();
    const fs::path file = top / "watched" / "deep" / "x y.txt";
    const int64_t id = add_row(write(file, "x"));
    auto r = run("delete", id, file.string());
    ASSERT_OK(r);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    const fs::path trash = top / c.trash;
    EXPECT_EQ(read_file(trash / "files" / "x y.txt"), "x");
    // The info file percent-encodes the space as %20, while the file in the trash keeps its plain
    // name.
    const std::string path = (top / "watched" / "deep").string() + "/x%20y.txt";
    const std::string info = read_file(trash / "info" / "x y.txt.trashinfo");
    // rfind with position 0 tests for a prefix. The text stops at DeletionDate= because the time
    // differs from run to run.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + path + "\nDeletionDate=", 0), 0u) << info;
    // The private mode, 0700, is required both of folders that were arranged and of those the
    // delete had to make.
    for (const fs::path& made : {trash, trash / "files", trash / "info"}) {
      EXPECT_EQ(fs::symlink_status(made).permissions(), kPrivate) << made;
    }
    if (!c.decoy.empty()) {
      EXPECT_TRUE(fs::is_empty(top / c.decoy));
    }
    EXPECT_EQ(count("SELECT is_hidden FROM files WHERE id=" + std::to_string(id)), 1);
    EXPECT_EQ(last_operation(), "delete");
  }
  // An operation writes a pending record before it changes the disk, and a finished one must have
  // cleared it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
}

// A drive trash that is a link, not a folder, another user's or cannot be made: the delete fails,
// and nothing on the drive changes, not even where a link points.
TEST_F(FileOperations, ADeleteWhereNoTrashCanBeFailsAndKeepsTheFile) {
  auto drive = mount_drive();
  if (!drive) GTEST_SKIP() << drive.error().message;
  const fs::path top = *drive;
  const std::string own = ".Trash-" + std::to_string(::getuid());
  const auto trash_folders_at = [&](const fs::path& at) {
    for (const char* sub : {"files", "info"}) fs::create_directories(at / sub);
    fs::permissions(at, fs::perms::owner_all);
  };
  struct Case {
    std::string what;
    std::function<void()> arrange;
    // The read-only state is a flag and not part of arrange, because the watched file has to be
    // written after arrange has run.
    bool read_only = false;
  };
  const Case cases[] = {
      {own + " is a link to a trash elsewhere",
       [&] {
         trash_folders_at(top / "elsewhere");
         fs::create_directory_symlink(top / "elsewhere", top / own);
       }},
      {own + "/files is a link",
       [&] {
         trash_folders_at(top / "elsewhere");
         trash_folders_at(top / own);
         fs::remove(top / own / "files");
         fs::create_directory_symlink(top / "elsewhere" / "files", top / own / "files");
       }},
      {own + " is a file", [&] { write(top / own, "not a folder"); }},
      {own + " is another user's",
       [&] {
         trash_folders_at(top / own);
         ASSERT_EQ(::chown((top / own).c_str(), test_support::kNobody, test_support::kNobody), 0);
       }},
      {"a read-only drive", [] {}, true},
  };
  watch(top / "watched");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(top)) test_support::remove_tree(entry.path());
    exec(
        "DELETE FROM activity_log; DELETE FROM files_fts; DELETE FROM files; DELETE FROM "
        "watched_folder_objects");
    c.arrange();
    const fs::path file = top / "watched" / "x.pdf";
    const int64_t id = add_row(write(file, "x"));
    if (c.read_only) {
      ASSERT_EQ(::mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
    const std::string disk = snapshot_disk();
    auto r = run("delete", id, file.string());
    EXPECT_EQ(snapshot_disk(), disk);
    // The drive is made writable again before the assertions. A failed ASSERT would otherwise
    // leave the test with the drive still read-only, and the clean-up could not remove anything
    // from it.
    if (c.read_only) {
      ASSERT_EQ(::mount(nullptr, top.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
    }
    ASSERT_FALSE(r);
    // The message is fixed up to the opening bracket; the reason inside differs between the cases
    // and is left open.
    EXPECT_EQ(r.error().message.rfind(std::string(kNoTrashPrefix) + file.string() + " (", 0), 0u)
        << r.error().message;
    EXPECT_EQ(read_file(file), "x");
    EXPECT_EQ(count("SELECT is_hidden FROM files WHERE id=" + std::to_string(id)), 0);
    EXPECT_EQ(last_operation(), "delete_failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
  }
}

TEST_F(FileOperations, FolderRenameRewritesTheRowsInside) {
  int64_t in = add_row(write(watched_ / "Reports" / "q1" / "a.txt"));
  int64_t twin = add_row(write(watched_ / "Reports2" / "b.txt"));
  // SQLite's LIKE ignores ASCII case by default, so a prefix search built on it would also rewrite
  // this row.
  int64_t upper = add_row(w("REPORTS/c.txt"));  // a stale row of another spelling
  auto r = run("rename", 0, w("Reports"), std::nullopt, "Old Reports");
  ASSERT_OK(r);
  EXPECT_EQ(row_path(in), w("Old Reports/q1/a.txt"));
  EXPECT_EQ(row_path(twin), w("Reports2/b.txt"));
  EXPECT_EQ(row_path(upper), w("REPORTS/c.txt"));
  // This relies on the rename's log row being the last insert on the connection; the row_path
  // reads in between do not change that number.
  auto undo = undo_operation(conn_, conn_.last_insert_rowid(), guard_);
  ASSERT_OK(undo);
  EXPECT_EQ(row_path(in), w("Reports/q1/a.txt"));
  EXPECT_TRUE(fs::exists(watched_ / "Reports" / "q1" / "a.txt"));
}

// A hidden row can still hold a path that a live file now needs. It is removed so that the moved
// row can take the path, and log rows that named it stay with a null file_id.
TEST_F(FileOperations, AHiddenRowAtTheTargetIsRetired) {
  int64_t ghost = add_row(w("B/a.txt"), true);
  int64_t ghost_named = add_row(w("b.txt"), true);
  exec("INSERT INTO activity_log (operation, file_id, old_path) VALUES ('delete', " +
       std::to_string(ghost) + ", 'x')");
  int64_t a = add_row(write(watched_ / "a.txt", "a"));
  auto moved = run("move", a, w("a.txt"), "B");
  ASSERT_OK(moved);
  EXPECT_EQ(row_path(a), w("B/a.txt"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE id=" + std::to_string(ghost)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log WHERE file_id IS NULL"), 1);
  auto renamed = run("rename", a, *moved, std::nullopt, "b.txt");
  ASSERT_OK(renamed);
  EXPECT_EQ(row_path(a), w("B/b.txt"));
  // The rename happens inside B, so its target is B/b.txt. The hidden row for b.txt one level up
  // is not in the way and must survive.
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE id=" + std::to_string(ghost_named)), 1);
}

TEST_F(FileOperations, CrossDeviceMovesFailWithTheSystemText) {
  auto elsewhere = watched_folder_elsewhere();
  if (!elsewhere) GTEST_SKIP() << "no second file system to move to";
  const fs::path other = *elsewhere;
  int64_t id = add_row(write(watched_ / "x.pdf", "x"));
  auto r = run("move", id, w("x.pdf"), (other / "Dest").string());
  // The result is noted and the other folder removed before the first assertion, so a failure
  // cannot leave that folder behind. Dest did not exist beforehand, so a move that fails must also
  // take away any folder it made on the way.
  const bool no_folder_left = !fs::exists(other / "Dest");
  fs::remove_all(other);
  ASSERT_FALSE(r);
  // Errno 18 is EXDEV. The move is not replaced by a copy and delete, so the source file and its
  // row stay as they were.
  EXPECT_EQ(r.error().message, "Invalid cross-device link (os error 18)");
  EXPECT_EQ(read_file(watched_ / "x.pdf"), "x");
  EXPECT_EQ(row_path(id), w("x.pdf"));
  EXPECT_EQ(text("SELECT json_extract(extra_data, '$.error') FROM activity_log"),
            "Invalid cross-device link (os error 18)");
  EXPECT_EQ(count("SELECT COUNT(*) FROM move_transactions"), 0);
  EXPECT_TRUE(no_folder_left);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
}

// The pending record must reach the disk before the change, and SQLite will not make commits
// wait for the disk inside an open transaction: the operation is refused before it starts.
TEST_F(FileOperations, AnOperationThatCannotCommitDurablyTouchesNothing) {
  struct Case {
    std::string operation;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
  };
  const Case cases[] = {{"move", "Sub", std::nullopt},
                        {"rename", std::nullopt, "b.txt"},
                        {"delete", std::nullopt, std::nullopt}};
  const int64_t id = add_row(write(watched_ / "a.txt", "a"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    {
      // The transaction lives in its own block and ends without a commit before the checks, so the
      // tables are read outside it and the next case can begin a new one.
      auto tx = db::Transaction::begin(conn_);
      ASSERT_OK(tx);
      auto r = run(c.operation, id, w("a.txt"), c.new_path, c.new_name);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Safety level may not be changed inside a transaction");
    }
    EXPECT_EQ(read_file(watched_ / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(watched_ / "Sub"));
    EXPECT_FALSE(fs::exists(watched_ / "b.txt"));
    EXPECT_EQ(row_path(id), w("a.txt"));
    EXPECT_EQ(count("SELECT is_hidden FROM files WHERE id=" + std::to_string(id)), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
    // The connection must be left at its normal level, not at the stricter one that the operation
    // asked for.
    EXPECT_EQ(count("PRAGMA synchronous"), 1);  // NORMAL
  }
}

}  // namespace
}  // namespace quelvora::file_ops::testing
