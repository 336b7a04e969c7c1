// Undo acts only on the object its operation moved, at the place where it is now.
#include <functional>

#include "file_ops/activity_log.h"
#include "file_ops/file_operations.h"
#include "file_ops_fixture.h"
#include "support/test_kit.h"

namespace quelvora::file_ops::testing {
namespace {

// The tests address files by path alone: run() passes file id 0, so the row and the object have to
// be found from the path. Each undo is then requested by log id, after the disk has been changed
// behind the application's back.
class UndoIdentity : public FileOpsFixture {
 protected:
  Result<std::string> run(const std::string& operation, const std::string& path,
                          std::optional<std::string> new_path = std::nullopt,
                          std::optional<std::string> new_name = std::nullopt) {
    FileOperation op{operation, 0, path, std::move(new_path), std::move(new_name), ""};
    return execute_file_operation(conn_, op, std::nullopt, PathGuard{});
  }
  std::string w(const std::string& rel) const { return (watched_ / rel).string(); }
  int64_t last_log_id() { return count("SELECT MAX(id) FROM activity_log"); }
};

TEST_F(UndoIdentity, AnUndoActsOnlyWhereItsObjectIs) {
  struct Case {
    std::string what;
    std::string operation;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
    std::function<void()> after;  // what happened by hand since the operation
    std::string error;
  };
  // Every case starts from A/a.txt, so a move to B leaves it at B/a.txt and a rename leaves it at
  // A/b.txt. A missing file gives the system's error text, while a missing folder at either end
  // gives a refusal that names the folder.
  const Case cases[] = {
      {"the file is gone from its place",
       "move",
       w("B"),
       {},
       [&] { fs::remove(watched_ / "B" / "a.txt"); },
       "No such file or directory (os error 2)"},
      {"another file appeared after it went",
       "move",
       w("B"),
       {},
       [&] {
         // Deleting and rewriting gives a different file under the same path, so a check that
         // merely asks whether B/a.txt exists would accept the newcomer.
         fs::remove(watched_ / "B" / "a.txt");
         write(watched_ / "B" / "a.txt", "newcomer");
       },
       "Refused: the file at " + w("B/a.txt") + " is not the one that was moved"},
      {"a folder stands where the file was",
       "rename",
       {},
       "b.txt",
       [&] {
         // The name is taken again by an object of another kind, and the refusal names the kind
         // found there now: a folder, though a file was renamed.
         fs::remove(watched_ / "A" / "b.txt");
         fs::create_directories(watched_ / "A" / "b.txt");
       },
       "Refused: the folder at " + w("A/b.txt") + " is not the one that was renamed"},
      {"the folder it was moved to is gone",
       "move",
       w("B/C"),
       {},
       [&] { fs::remove_all(watched_ / "B"); },
       "Refused: the folder " + w("B/C") + " no longer exists"},
      {"the folder it came from was renamed by hand",
       "move",
       w("B"),
       {},
       [&] { fs::rename(watched_ / "A", watched_ / "A2"); },
       "Refused: the folder " + w("A") + " no longer exists"},
      {"its folder was renamed by hand",
       "rename",
       {},
       "b.txt",
       [&] { fs::rename(watched_ / "A", watched_ / "A2"); },
       "Refused: the folder " + w("A") + " no longer exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one database and one tree, so both are emptied first; a leftover log entry
    // or row would distort the snapshots.
    fs::remove_all(watched_);
    exec(
        "DELETE FROM activity_log; DELETE FROM files_fts; DELETE FROM files; DELETE FROM "
        "watched_folder_objects");
    add_row(write(watched_ / "A" / "a.txt", "mine"));
    auto done = run(c.operation, w("A/a.txt"), c.new_path, c.new_name);
    ASSERT_OK(done);
    c.after();
    // Both snapshots are taken after the change by hand, so any difference found later comes from
    // the undo itself.
    const std::string disk = snapshot_disk();
    const std::string rows = snapshot_rows();
    auto undo = undo_operation(conn_, last_log_id(), PathGuard{});
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().message, c.error);
    EXPECT_EQ(snapshot_disk(), disk);
    EXPECT_EQ(snapshot_rows(), rows);
    EXPECT_EQ(count("SELECT undone FROM activity_log WHERE id=" + std::to_string(last_log_id())),
              0);
    // A refused undo must not leave a pending operation behind either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
  }
}

// The database knows the watched folder by its link, while the file's row holds the real path. The
// first move goes from linked/a.txt to real/Sub, the second from real/Sub/a.txt to linked/Other,
// so each spelling serves once as source and once as destination.
TEST_F(UndoIdentity, TheRealSpellingOfALinkedWatchedFolderIsInsideIt) {
  const fs::path real = root_ / "real";
  fs::create_directories(real);
  fs::create_symlink(real, root_ / "linked");
  exec("DELETE FROM watched_folders; INSERT INTO watched_folders (path) VALUES ('" +
       (root_ / "linked").string() + "')");
  const int64_t id = add_row(write(real / "a.txt", "a"));
  for (const auto& [from, to] :
       {std::pair{(root_ / "linked" / "a.txt").string(), (real / "Sub").string()},
        std::pair{(real / "Sub" / "a.txt").string(), (root_ / "linked" / "Other").string()}}) {
    SCOPED_TRACE(from + " -> " + to);
    auto moved = run("move", from, to);
    ASSERT_OK(moved);
    // The row must hold the same path text that the move returned, whichever spelling the request
    // used.
    EXPECT_EQ(row_path(id), *moved);
  }
  EXPECT_EQ(read_file(real / "Other" / "a.txt"), "a");
  // This takes back the second move only, so the file returns to Sub and not to its first place.
  ASSERT_TRUE(undo_operation(conn_, last_log_id(), PathGuard{}));
  EXPECT_EQ(read_file(real / "Sub" / "a.txt"), "a");
}

}  // namespace
}  // namespace quelvora::file_ops::testing
