// What a start-up makes of operations a kill interrupted: each one's record is there, and the disk
// shows whether its change happened.
#include <sys/stat.h>

#include <iostream>
#include <vector>

#include "file_ops/activity_log.h"
#include "file_ops/file_operations.h"
#include "file_ops_fixture.h"

namespace quelvora::file_ops::testing {
namespace {

class Pending : public FileOpsFixture {
 protected:
  std::string w(const std::string& rel) const { return (watched_ / rel).string(); }

  // The record an operation commits before it touches the disk, as a kill leaves it.
  void record(const std::string& operation, const std::string& source, const std::string& target,
              std::optional<int64_t> row, const std::string& created = "[]",
              std::optional<int64_t> log_id = std::nullopt,
              const std::string& filename = std::string(), const std::string& removed = "[]") {
    struct stat st {};
    ASSERT_EQ(::lstat(source.c_str(), &st), 0) << source;
    auto stmt = db::prepare_bound(
        conn_,
        "INSERT INTO pending_file_operations (operation, log_id, row_id, source, target, "
        "filename, device, inode, is_folder, created_folders, removed_folders) VALUES (?1, ?2, "
        "?3, ?4, NULLIF(?5, ''), NULLIF(?6, ''), ?7, ?8, ?9, ?10, ?11)",
        operation, log_id.value_or(0), row.value_or(0), source, target, filename,
        static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
        int64_t{S_ISDIR(st.st_mode) ? 1 : 0}, created, removed);
    ASSERT_TRUE(stmt);
    if (!log_id) {
      ASSERT_TRUE(stmt->bind_null(2));
    }
    if (!row) {
      ASSERT_TRUE(stmt->bind_null(3));
    }
    ASSERT_TRUE(stmt->execute());
  }

  std::string log_rows() {
    return text(
        "SELECT IFNULL(group_concat(operation || '|' || IFNULL(file_id, '-') || '|' || old_path "
        "|| '|' || IFNULL(new_path, '-') || '|' || IFNULL(old_name, '-') || '|' || "
        "IFNULL(new_name, '-') || '|' || undone, char(10)), '') FROM (SELECT * FROM activity_log "
        "ORDER BY id)");
  }
};

TEST_F(Pending, StartUpFinishesWhatHappenedAndForgetsWhatDidNot) {
  const int64_t a = add_row(write(watched_ / "a.txt", "a"));
  const int64_t b = add_row(write(watched_ / "b.txt", "b"));
  const int64_t c = add_row(write(watched_ / "c.txt", "c"));
  const int64_t d = add_row(write(watched_ / "d.txt", "d"));
  const int64_t e = add_row(write(watched_ / "e.txt", "e"));
  const int64_t g = add_row(write(watched_ / "g.txt", "g"));
  // A move killed after its rename, one killed before it (its folder made), a rename and a
  // delete that happened, a delete that did not, and a move whose file went elsewhere by hand.
  fs::create_directories(watched_ / "N");
  record("move", w("a.txt"), w("N/a.txt"), a, "[\"" + w("N") + "\"]");
  fs::rename(watched_ / "a.txt", watched_ / "N" / "a.txt");
  fs::create_directories(watched_ / "M" / "Deep");
  record("move", w("b.txt"), w("M/Deep/b.txt"), b, "[\"" + w("M") + "\",\"" + w("M/Deep") + "\"]");
  record("rename", w("c.txt"), w("c2.txt"), c, "[]", std::nullopt, "c2.txt");
  fs::rename(watched_ / "c.txt", watched_ / "c2.txt");
  record("delete", w("d.txt"), "", d);
  fs::remove(watched_ / "d.txt");
  record("delete", w("e.txt"), "", e);
  record("move", w("g.txt"), w("G/g.txt"), g);
  fs::rename(watched_ / "g.txt", watched_ / "g-by-hand.txt");

  ASSERT_TRUE(reconcile_pending_operations(conn_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
  EXPECT_EQ(row_path(a), w("N/a.txt"));
  EXPECT_EQ(row_path(b), w("b.txt"));
  EXPECT_FALSE(fs::exists(watched_ / "M"));
  EXPECT_EQ(row_path(c), w("c2.txt"));
  EXPECT_EQ(text("SELECT filename FROM files WHERE id=" + std::to_string(c)), "c2.txt");
  EXPECT_EQ(count("SELECT is_hidden FROM files WHERE id=" + std::to_string(d)), 1);
  EXPECT_EQ(count("SELECT is_hidden FROM files WHERE id=" + std::to_string(e)), 0);
  EXPECT_EQ(read_file(watched_ / "e.txt"), "e");
  EXPECT_EQ(log_rows(), "move|" + std::to_string(a) + "|" + w("a.txt") + "|" + w("N/a.txt") +
                            "|-|-|0\n" + "rename|" + std::to_string(c) + "|" + w("c.txt") + "|" +
                            w("c2.txt") + "|c.txt|c2.txt|0\n" + "delete|" + std::to_string(d) +
                            "|" + w("d.txt") + "|-|d.txt|-|0");
  EXPECT_EQ(text("SELECT original_path || '|' || new_path FROM move_transactions"),
            w("a.txt") + "|" + w("N/a.txt"));

  // What was recorded is undoable as if nothing had interrupted it, its folder included.
  const int64_t move_log = count("SELECT id FROM activity_log WHERE operation='move'");
  ASSERT_TRUE(undo_operation(conn_, move_log, PathGuard{}));
  EXPECT_EQ(read_file(watched_ / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(watched_ / "N"));
}

TEST_F(Pending, AnInterruptedUndoIsFinishedToo) {
  const int64_t a = add_row(write(watched_ / "a.txt", "a"));
  FileOperation op{"move", a, w("a.txt"), w("F/G"), std::nullopt, ""};
  ASSERT_TRUE(execute_file_operation(conn_, op, std::nullopt, PathGuard{}));
  const int64_t log = count("SELECT MAX(id) FROM activity_log");
  const std::string moved_time = text("SELECT modified_at FROM files WHERE id=1");
  record("undo move", w("F/G/a.txt"), w("a.txt"), a, "[]", log, "",
         "[\"" + w("F") + "\",\"" + w("F/G") + "\"]");
  fs::rename(watched_ / "F" / "G" / "a.txt", watched_ / "a.txt");
  ASSERT_TRUE(reconcile_pending_operations(conn_));
  EXPECT_EQ(row_path(a), w("a.txt"));
  EXPECT_EQ(text("SELECT modified_at FROM files WHERE id=1"), moved_time);
  EXPECT_EQ(count("SELECT undone FROM activity_log WHERE id=" + std::to_string(log)), 1);
  EXPECT_FALSE(fs::exists(watched_ / "F"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
}

// A delete killed after it wrote its .trashinfo and before the rename: the next start drops the
// delete and takes back that record, on the home trash's drive as on a drive's own trash; the
// records of other deletes stay, also an older one of the same place whose file is in the trash.
TEST_F(Pending, ADroppedDeleteLeavesNoTrashRecord) {
  auto drive = mount_drive();
  struct Case {
    std::string what;
    fs::path folder;  // watched
    fs::path trash;
  };
  std::vector<Case> cases = {{"the home trash", watched_, data_ / "Trash"}};
  if (drive) {
    cases.push_back(
        {"a drive's trash", *drive / "watched", *drive / (".Trash-" + std::to_string(::getuid()))});
  } else {
    std::cerr << "[ skipped ] a drive's trash: " << drive.error().message << "\n";
  }
  const auto info = [](const std::string& path) {
    return "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-05-01T10:00:00\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folder != watched_) watch(c.folder);
    const fs::path file = c.folder / "my d.txt";
    const std::string escaped = c.folder.string() + "/my%20d.txt";
    const int64_t id = add_row(write(file, "d"));
    // An earlier delete of a file at the same place, finished; then this one's claimed record;
    // and a record of another place whose file has gone from the trash.
    write(c.trash / "files" / "my d.txt", "earlier");
    write(c.trash / "info" / "my d.txt.trashinfo", info(escaped));
    record("delete", file.string(), "", id);
    write(c.trash / "info" / "my d.2.txt.trashinfo", info(escaped));
    write(c.trash / "info" / "other.txt.trashinfo", info(c.folder.string() + "/other.txt"));

    ASSERT_TRUE(reconcile_pending_operations(conn_));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
    EXPECT_EQ(read_file(file), "d");
    EXPECT_EQ(count("SELECT is_hidden FROM files WHERE id=" + std::to_string(id)), 0);
    EXPECT_FALSE(fs::exists(c.trash / "info" / "my d.2.txt.trashinfo"));
    EXPECT_EQ(read_file(c.trash / "info" / "my d.txt.trashinfo"), info(escaped));
    EXPECT_EQ(read_file(c.trash / "files" / "my d.txt"), "earlier");
    EXPECT_TRUE(fs::exists(c.trash / "info" / "other.txt.trashinfo"));
    EXPECT_EQ(log_rows(), "");
  }
}

}  // namespace
}  // namespace quelvora::file_ops::testing
