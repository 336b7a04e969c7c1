// A watched folder is the folder its path reached when it was chosen: another program that turns
// the path into a link (a nested watched folder included) gets every operation and undo refused,
// and only the file that the review named is ever acted on.
#include <unistd.h>

#include "file_ops/activity_log.h"
#include "file_ops/file_operations.h"
#include "file_ops/internal.h"
#include "file_ops/path_guard.h"
#include "file_ops_fixture.h"

namespace quelvora::file_ops::testing {
namespace {

class WatchedIdentity : public FileOpsFixture {
 protected:
  void SetUp() override {
    FileOpsFixture::SetUp();
    outside_ = root_ / "outside";
    write(outside_ / "o.txt", "outside");
    write(outside_ / "sub" / "deep.txt", "outside deep");
  }

  Result<std::string> run(const std::string& operation, int64_t id, const std::string& path,
                          std::optional<std::string> new_path = std::nullopt,
                          std::optional<std::string> new_name = std::nullopt) {
    FileOperation op{operation, id, path, std::move(new_path), std::move(new_name), ""};
    return execute_file_operation(conn_, op, std::nullopt, PathGuard{});
  }

  std::string w(const std::string& rel) const { return (watched_ / rel).string(); }

  // What another program does: the folder moves aside and a link to the outside takes its name.
  void replace_with_link(const fs::path& folder, const fs::path& to) {
    fs::rename(folder, folder.string() + ".real");
    fs::create_symlink(to, folder);
  }

  fs::path outside_;
};

TEST_F(WatchedIdentity, AWatchedFolderReplacedByALinkIsRefusedForEveryOperationAndUndo) {
  const fs::path nested = watched_ / "s";
  add_row(write(nested / "back.txt", "mine"));
  add_row(write(watched_ / "a.txt", "a"));
  watch(nested);
  ASSERT_OK(run("move", 0, w("s/back.txt"), w("Done")));
  const int64_t moved = count("SELECT MAX(id) FROM activity_log");
  const fs::path top = root_ / "top";
  write(top / "t.txt", "top");
  watch(top);
  write(root_ / "outside2" / "o.txt", "outside");
  write(root_ / "outside2" / "sub" / "deep.txt", "outside deep");
  replace_with_link(nested, outside_);
  replace_with_link(top, root_ / "outside2");

  const std::string nested_refusal = replaced_folder_text(nested.string());
  const std::string top_refusal = replaced_folder_text(top.string());
  struct Case {
    std::string operation;
    std::string path;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
    std::string error;
  } cases[] = {
      {"move", w("s/o.txt"), w("Pulled"), std::nullopt, nested_refusal},
      {"rename", w("s/o.txt"), std::nullopt, "p.txt", nested_refusal},
      {"delete", w("s/o.txt"), std::nullopt, std::nullopt, nested_refusal},
      {"move", w("s/sub"), w("Pulled"), std::nullopt, nested_refusal},
      {"move", w("a.txt"), w("s"), std::nullopt, nested_refusal},
      {"move", w("a.txt"), w("s/new"), std::nullopt, nested_refusal},
      {"move", (top / "o.txt").string(), (top / "x").string(), std::nullopt, top_refusal},
      {"delete", (top / "sub" / "deep.txt").string(), std::nullopt, std::nullopt, top_refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.path + " " + c.new_path.value_or(""));
    const std::string disk = snapshot_disk();
    auto r = run(c.operation, 0, c.path, c.new_path, c.new_name);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(snapshot_disk(), disk);
  }
  // The undo would put the file back through the link.
  auto undo = undo_operation(conn_, moved, PathGuard{});
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().message, nested_refusal);
  EXPECT_EQ(read_file(watched_ / "Done" / "back.txt"), "mine");
  EXPECT_FALSE(fs::exists(outside_ / "back.txt"));
  EXPECT_EQ(read_file(outside_ / "o.txt"), "outside");
  EXPECT_EQ(read_file(outside_ / "sub" / "deep.txt"), "outside deep");
}

TEST_F(WatchedIdentity, AStartTrustsAPlainFolderAgainButNeverALink) {
  const fs::path top = root_ / "top";
  write(top / "f.txt", "f");
  watch(top);
  replace_with_link(top, outside_);
  ASSERT_OK(remember_watched_folders_at_start(conn_));
  auto refused = run("delete", 0, (top / "o.txt").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, replaced_folder_text(top.string()));

  // The user makes the folder anew while the app is closed: the next start takes it.
  fs::remove(top);
  write(top / "g.txt", "g");
  EXPECT_FALSE(run("rename", 0, (top / "g.txt").string(), std::nullopt, "h.txt"));
  ASSERT_OK(remember_watched_folders_at_start(conn_));
  ASSERT_OK(run("rename", 0, (top / "g.txt").string(), std::nullopt, "h.txt"));
  EXPECT_EQ(read_file(top / "h.txt"), "g");

  // A watched folder that the user chose as a link is trusted as that link's folder only.
  const fs::path kept = root_ / "kept";
  write(kept / "k.txt", "k");
  const fs::path linked = root_ / "linked";
  fs::create_symlink(kept, linked);
  watch(linked);
  ASSERT_OK(run("rename", 0, (linked / "k.txt").string(), std::nullopt, "k2.txt"));
  EXPECT_EQ(read_file(kept / "k2.txt"), "k");
  fs::remove(linked);
  fs::create_symlink(outside_, linked);
  ASSERT_OK(remember_watched_folders_at_start(conn_));
  auto elsewhere = run("rename", 0, (linked / "o.txt").string(), std::nullopt, "o2.txt");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message, replaced_folder_text(linked.string()));
  EXPECT_EQ(read_file(outside_ / "o.txt"), "outside");
}

// The user's file manager renamed the reviewed file: the move fails, and a file of the same name
// elsewhere in the watched folders is another file, left where it is with its own row.
TEST_F(WatchedIdentity, OnlyTheReviewedFileIsMoved) {
  const int64_t reviewed = add_row(write(watched_ / "a" / "report.pdf", "reviewed"));
  const int64_t stranger = add_row(write(watched_ / "b" / "report.pdf", "stranger"));
  fs::rename(watched_ / "a" / "report.pdf", watched_ / "a" / "renamed.pdf");
  const std::string rows = snapshot_rows();
  auto r = run("move", reviewed, w("a/report.pdf"), w("Archive"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Skipped move: file path is unknown or does not exist.");
  // The same when it vanishes after the path was resolved.
  auto direct =
      execute_move(conn_, reviewed, w("a/report.pdf"), w("Archive"), std::nullopt, PathGuard{});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, "Source path not found on disk: " + w("a/report.pdf"));
  EXPECT_EQ(read_file(watched_ / "b" / "report.pdf"), "stranger");
  EXPECT_FALSE(fs::exists(watched_ / "Archive"));
  EXPECT_EQ(row_path(stranger), w("b/report.pdf"));
  EXPECT_EQ(row_path(reviewed), w("a/report.pdf"));
  exec("DELETE FROM activity_log WHERE operation='move_failed'");
  EXPECT_EQ(snapshot_rows(), rows);
}

// A file behind a folder the app may not enter exists: the answer is the system's own text, not
// that the file is unknown.
TEST_F(WatchedIdentity, AFileTheAppMayNotReachIsAnsweredPermissionDenied) {
  write(watched_ / "locked" / "f.txt", "f");
  write(watched_ / "open" / "f.txt", "f");
  test_support::let_unprivileged_in(watched_);
  test_support::let_unprivileged_in(watched_ / "open");
  fs::permissions(watched_ / "locked", fs::perms(0700));
  const std::string answer = test_support::run_unprivileged([&]() -> std::string {
    // The control: the folders above are open to this user, only the mode of "locked" keeps out.
    if (::access(w("open/f.txt").c_str(), F_OK) != 0) return "the open folder cannot be reached";
    auto r = run("move", 0, w("locked/f.txt"), w("Elsewhere"));
    return r ? "moved" : r.error().message;
  });
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(watched_ / "locked" / "f.txt"), "f");
}

}  // namespace
}  // namespace quelvora::file_ops::testing
