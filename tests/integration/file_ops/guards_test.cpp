// What the guards refuse beyond a path's text: an id that names another file, the home folder's
// keys and login files, and protected places seen through a bind mount.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "file_ops/activity_log.h"
#include "file_ops/file_operations.h"
#include "file_ops/internal.h"
#include "file_ops_fixture.h"
#include "support/test_kit.h"

namespace quelvora::file_ops::testing {
namespace {

// Each test sets the fields of `guard_` it needs, builds files with matching rows, then sends
// operations through `run`. Because `run` passes `guard_` at the time of the call, the fields have
// to be set before the first operation that relies on them.
class Guards : public FileOpsFixture {
 protected:
  // The error comes back untouched, so a test can compare its exact message. Left-out optionals
  // stay empty, as a delete needs neither a new path nor a new name.
  Result<std::string> run(const std::string& operation, int64_t file_id, const std::string& path,
                          std::optional<std::string> new_path = std::nullopt,
                          std::optional<std::string> new_name = std::nullopt) {
    FileOperation op{operation, file_id, path, std::move(new_path), std::move(new_name), ""};
    return execute_file_operation(conn_, op, std::nullopt, guard_);
  }
  std::string w(const std::string& rel) const { return (watched_ / rel).string(); }
  // Takes the entry with the highest id and joins its operation and its JSON error with a bar, so
  // one comparison checks both.
  std::string last_failure() {
    return text(
        "SELECT operation || '|' || json_extract(extra_data, '$.error') FROM activity_log ORDER "
        "BY id DESC LIMIT 1");
  }

  // Refuses with `error`, changes neither disk nor rows, and leaves one failure entry.
  void expect_refused(const std::string& operation, int64_t id, const std::string& path,
                      std::optional<std::string> new_path, std::optional<std::string> new_name,
                      const std::string& error) {
    // All three readings must come before `run`, since they are the state a refusal has to leave
    // behind.
    const std::string disk = snapshot_disk();
    const std::string rows = snapshot_rows();
    const int64_t entries = count("SELECT COUNT(*) FROM activity_log");
    auto r = run(operation, id, path, new_path, new_name);
    // A fatal assertion here returns from this helper only; the calling test goes on with its next
    // case.
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().message, error);
    EXPECT_EQ(snapshot_disk(), disk);
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log"), entries + 1);
    // A refused "move", for example, is logged as "move_failed", followed here by the bar and the
    // same message the caller got.
    EXPECT_EQ(last_failure(), operation + "_failed|" + error);
    // `snapshot_rows` also covers activity_log, so the expected failure entry has to go before the
    // rows can compare equal. It also keeps entries from piling up between cases.
    exec("DELETE FROM activity_log WHERE id=(SELECT MAX(id) FROM activity_log)");
    EXPECT_EQ(snapshot_rows(), rows);
  }

  PathGuard guard_{{}, {}, std::nullopt};
};

TEST_F(Guards, AnIdThatNamesAnotherFileIsRefused) {
  const int64_t contract = add_row(write(watched_ / "important_contract.txt", "c"));
  const int64_t notes = add_row(write(watched_ / "notes.txt", "n"));
  // One file gets two spellings: its row holds `real/s.txt`, while `alias/s.txt` reaches it
  // through the link.
  fs::create_directories(watched_ / "real");
  fs::create_symlink(watched_ / "real", watched_ / "alias");
  const int64_t spelled = add_row(write(watched_ / "real" / "s.txt", "s"));
  const std::string contract_path = w("important_contract.txt");
  struct Case {
    std::string operation;
    int64_t id;
    std::string path;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
  };
  // No file is ever written here. The refusal must still be about the mismatched id, not about a
  // missing file.
  const std::string gone = w("old_copy_of_notes.txt");
  const Case refused[] = {
      {"delete", contract, gone, {}, {}},
      {"move", contract, gone, w("Archive"), {}},
      {"rename", contract, gone, {}, "x.txt"},
      {"delete", contract, w("notes.txt"), {}, {}},
      {"move", contract, w("notes.txt"), w("Archive"), {}},
      {"rename", notes, contract_path, {}, "x.txt"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.operation + " " + std::to_string(c.id) + " " + c.path);
    // The message must give both sides. If the contract has id 1 and the request says `notes.txt`,
    // it reads "file_id 1 names", the contract's path, "not" and the path of `notes.txt`.
    const std::string named = row_path(c.id);
    expect_refused(
        c.operation, c.id, c.path, c.new_path, c.new_name,
        "Refused: file_id " + std::to_string(c.id) + " names " + named + ", not " + c.path);
  }
  // An id whose row is the path, the same file under a link's spelling, a path without an id or
  // with an id that has no row: each acts on the path.
  const Case agreeing[] = {
      {"move", notes, w("notes.txt"), w("Kept"), {}},
      {"move", spelled, w("alias/s.txt"), w("Kept"), {}},
      {"move", 0, contract_path, w("Kept"), {}},
      {"move", 4242, w("Kept/notes.txt"), w("Again"), {}},
  };
  // Order matters: the last case starts from `Kept/notes.txt`, where the first one put the file.
  for (const auto& c : agreeing) {
    SCOPED_TRACE(c.operation + " " + std::to_string(c.id) + " " + c.path);
    auto r = run(c.operation, c.id, c.path, c.new_path, c.new_name);
    ASSERT_OK(r);
  }
  // This move was sent with id 0, so the row can only have been found by its path. The notes row
  // likewise followed a second move sent under 4242, an id without a row.
  EXPECT_EQ(row_path(contract), w("Kept/important_contract.txt"));
  EXPECT_EQ(row_path(notes), w("Again/notes.txt"));
  EXPECT_EQ(row_path(spelled), w("Kept/s.txt"));
}

TEST_F(Guards, TheHomeFoldersKeysAndLoginFilesAreProtected) {
  guard_.home = watched_.string();  // the home folder is watched, as many users choose
  for (const char* rel : {".ssh/id_ed25519", ".ssh/authorized_keys", ".gnupg/private/k.key",
                          ".profile", ".bashrc", ".zshrc", ".config/autostart/a.desktop",
                          ".local/share/x", ".pam_environment", ".xsessionrc", ".login"}) {
    add_row(write(watched_ / rel, rel));
  }
  add_row(write(watched_ / "Public" / "a.txt", "a"));
  // Has no leading dot and so is an ordinary source; when it is moved to `.ssh`, the refusal can
  // only come from the target.
  add_row(write(watched_ / "authorized_keys", "planted"));
  add_row(write(watched_ / "Docs" / ".hidden" / "h.txt", "h"));
  // Keys kept in a dotfiles folder and linked into place; a hidden link to the home folder itself
  // protects nothing more.
  add_row(write(watched_ / "dotfiles" / "ssh" / "id_rsa", "k"));
  // Makes `dotfiles/ssh` protected although nothing in that path is hidden; the cases below name
  // it directly, not through the link.
  fs::create_symlink(watched_ / "dotfiles" / "ssh", watched_ / ".ssh2");
  // If this link's target counted as protected, every path in the watched folder would be refused,
  // and the ordinary moves at the end would fail. The disk snapshot does not loop here, because
  // the directory iterator does not follow links to folders by default.
  fs::create_symlink(watched_, watched_ / ".home");
  struct Case {
    std::string operation;
    std::string path;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
    std::string refused;  // the path the refusal names
  };
  // A source case expects its own path in the message, a target case the requested folder.
  // `.gnupg/new/deeper` does not exist beforehand, and the disk snapshot shows that the refusal
  // did not create it.
  const Case cases[] = {
      // As sources.
      {"move", w(".ssh/id_ed25519"), w("Public"), {}, w(".ssh/id_ed25519")},
      {"delete", w(".gnupg/private/k.key"), {}, {}, w(".gnupg/private/k.key")},
      {"delete", w(".gnupg"), {}, {}, w(".gnupg")},
      {"rename", w(".bashrc"), {}, "bashrc", w(".bashrc")},
      {"move", w(".profile"), w("Public"), {}, w(".profile")},
      {"move", w(".ssh"), w("Public"), {}, w(".ssh")},
      {"delete", w(".pam_environment"), {}, {}, w(".pam_environment")},
      {"rename", w(".xsessionrc"), {}, "x", w(".xsessionrc")},
      {"move", w(".config/autostart/a.desktop"), w("Public"), {}, w(".config/autostart/a.desktop")},
      {"move", w("dotfiles/ssh/id_rsa"), w("Public"), {}, w("dotfiles/ssh/id_rsa")},
      {"delete", w("dotfiles/ssh"), {}, {}, w("dotfiles/ssh")},
      // As targets.
      {"move", w("authorized_keys"), w(".ssh"), {}, w(".ssh")},
      {"move", w("Public/a.txt"), w(".bash_profile"), {}, w(".bash_profile")},
      {"move", w("Public/a.txt"), w(".config/autostart"), {}, w(".config/autostart")},
      {"move", w("Public/a.txt"), w(".gnupg/new/deeper"), {}, w(".gnupg/new/deeper")},
      {"move", w("Public/a.txt"), w("dotfiles/ssh"), {}, w("dotfiles/ssh")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.path);
    expect_refused(c.operation, 0, c.path, c.new_path, c.new_name,
                   "Refused: " + c.refused + " is a system path");
  }
  // A rename cannot name a login file at all: a new name never begins with a dot.
  for (const char* name : {".profile", ".zlogin"}) {
    SCOPED_TRACE(name);
    // The source may be renamed, so the error has to be about the new name.
    expect_refused("rename", 0, w("authorized_keys"), std::nullopt, name, kInvalidNewNameText);
  }
  // Hidden names deeper down are ordinary files.
  ASSERT_TRUE(run("move", 0, w("Docs/.hidden/h.txt"), w("Public")));
  // Puts the file back where the first move found it, which tests the hidden folder as a target
  // too; the rename then needs it there.
  ASSERT_TRUE(run("move", 0, w("Public/h.txt"), w("Docs/.hidden")));
  ASSERT_TRUE(run("rename", 0, w("Docs/.hidden/h.txt"), std::nullopt, "h2.txt"));
}

// mount(2) as root; none where the machine does not allow it.
bool bind(const fs::path& from, const fs::path& to) {
  // A mount needs an existing folder to be placed on.
  fs::create_directories(to);
  return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

TEST_F(Guards, ABindMountOfAProtectedPlaceIsRefused) {
  // Both protected places lie outside the watched folder, so the text of a path below `watched_`
  // gives no hint of them.
  const fs::path app = root_ / "appdata";
  const fs::path home = root_ / "home";
  write(app / "library.db", "library");
  write(home / ".config" / "autostart" / "a.desktop", "autostart");
  write(home / ".ssh" / "id_ed25519", "key");
  write(root_ / "plain" / "p.txt", "p");
  // The guard is given the real locations only, never the mount points.
  guard_.protected_roots = {app.string()};
  guard_.home = home.string();
  add_row(write(watched_ / "a.txt", "a"));
  // Holds only mounts that succeeded, so both the skip and the normal end undo exactly those.
  std::vector<fs::path> mounts;
  for (auto [from, to] :
       {std::pair{app, watched_ / "appview"}, std::pair{home / ".config", watched_ / "cfg"},
        std::pair{home / ".ssh", watched_ / "keys"},
        std::pair{root_ / "plain", watched_ / "plainview"}}) {
    if (!bind(from, to)) {
      // Skipping returns from the test at once, so earlier mounts have to be undone first.
      for (const auto& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
      GTEST_SKIP() << "mount(2) failed (" << std::strerror(errno)
                   << "): the bind-mount cases need a machine that allows mounting";
    }
    mounts.push_back(to);
  }
  struct Case {
    std::string operation;
    std::string path;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
    std::string error;
  };
  // Refusals name the path as requested, below the watched folder, not the real place behind the
  // mount. `plainview` is the contrast: nothing protects it, but rename(2) does not work across
  // mount points, even within one file system, and fails with error 18, EXDEV.
  const Case cases[] = {
      {"rename",
       w("appview/library.db"),
       {},
       "x.db",
       "Refused: " + w("appview/library.db") + " is a system path"},
      {"delete",
       w("appview/library.db"),
       {},
       {},
       "Refused: " + w("appview/library.db") + " is a system path"},
      {"move", w("a.txt"), w("appview"), {}, "Refused: " + w("appview") + " is a system path"},
      {"move",
       w("cfg/autostart/a.desktop"),
       w("Out"),
       {},
       "Refused: " + w("cfg/autostart/a.desktop") + " is a system path"},
      {"move",
       w("a.txt"),
       w("cfg/autostart"),
       {},
       "Refused: " + w("cfg/autostart") + " is a system path"},
      {"rename", w("cfg"), {}, "c", "Refused: " + w("cfg") + " is a system path"},
      {"move",
       w("keys/id_ed25519"),
       w("Out"),
       {},
       "Refused: " + w("keys/id_ed25519") + " is a system path"},
      {"move", w("a.txt"), w("keys"), {}, "Refused: " + w("keys") + " is a system path"},
      // A mount of an ordinary folder is another file system to the operations.
      {"move", w("plainview/p.txt"), w("Out"), {}, "Invalid cross-device link (os error 18)"},
      {"move", w("a.txt"), w("plainview"), {}, "Invalid cross-device link (os error 18)"},
  };
  for (const auto& c : cases) {
    // The label ends with the new folder, else the new name, else nothing for a delete.
    SCOPED_TRACE(c.operation + " " + c.path + " " + c.new_path.value_or(c.new_name.value_or("")));
    expect_refused(c.operation, 0, c.path, c.new_path, c.new_name, c.error);
  }
  // `TearDown` only unmounts `drive_`, so these mounts have to be undone here.
  for (const auto& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
  // Read at the real locations with the mounts gone, to show that no operation reached through a
  // mount and changed the originals.
  EXPECT_EQ(read_file(app / "library.db"), "library");
  EXPECT_EQ(read_file(home / ".ssh" / "id_ed25519"), "key");
  EXPECT_EQ(read_file(home / ".config" / "autostart" / "a.desktop"), "autostart");
}

}  // namespace
}  // namespace quelvora::file_ops::testing
