// The file operations on drives whose file system has neither a rename that refuses to replace
// nor links, and ignores case: FAT and exFAT as USB sticks and SD cards carry them, each a real
// image mounted through FUSE (renameat2 with RENAME_NOREPLACE answers EINVAL there, linkat EPERM).
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_ops/activity_log.h"
#include "file_ops/beneath.h"
#include "file_ops/file_operations.h"
#include "file_ops_fixture.h"
#include "platform/process.h"
#include "support/test_kit.h"

namespace quelvora::file_ops::testing {
namespace {

// One kind of drive to run the tests on. mkfs names the program that formats the image, and name
// also becomes part of the test's name.
struct DriveKind {
  std::string name;
  std::string mkfs;
  bool on_loop_device;  // exfat-fuse run as root mounts block devices only
  // fusefat refuses to rename a folder onto an empty one, so no folder rename there is safe (its
  // own folder renames lose the folder's contents besides).
  bool renames_folders;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// the struct would be printed as raw bytes.
void PrintTo(const DriveKind& kind, std::ostream* out) { *out << kind.name; }

// Gives each test a freshly formatted drive, mounted under the fixture's root. SetUp skips the
// test where the machine cannot mount one, but fails it if the image cannot be made.
class Drive : public FileOpsFixture, public ::testing::WithParamInterface<DriveKind> {
 protected:
  void SetUp() override {
    FileOpsFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so this one has to
    // stop by itself.
    if (HasFatalFailure()) return;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "/dev/fuse cannot be opened here, so no FUSE drive can be mounted";
    }
    const fs::path image = root_ / "drive.img";
    drive_ = root_ / "drive";
    fs::create_directories(drive_);
    std::ofstream(image).close();
    // truncate needs an existing file, hence the empty one made above. The size is 64 MiB, and the
    // image is sparse until something is written to it.
    ASSERT_EQ(::truncate(image.c_str(), 64 << 20), 0);
    auto made = run({GetParam().mkfs, image.string()});
    ASSERT_OK(made);
    ASSERT_EQ(made->exit_code, 0) << made->stderr_text;
    std::string device = image.string();
    if (GetParam().on_loop_device) {
      auto loop = run({"losetup", "--find", "--show", image.string()});
      if (!loop || loop->exit_code != 0) {
        GTEST_SKIP() << "no loop device for the exFAT image: "
                     << (loop ? loop->stderr_text : loop.error().message);
      }
      // losetup prints the device's path followed by a line break, which must not become part of
      // the name.
      device = loop->stdout_text.substr(0, loop->stdout_text.find('\n'));
    }
    auto mounted = GetParam().on_loop_device
                       ? run({"mount.exfat-fuse", device, drive_.string()})
                       : run({"fusefat", "-o", "rw+", device, drive_.string()});
    // Comes before the mount's result is looked at, so a failed mount does not leave the loop
    // device attached.
    if (GetParam().on_loop_device) {
      // Detached now, the device goes with the last user, the drive's own process.
      (void)run({"losetup", "--detach", device});
    }
    ASSERT_OK(mounted);
    if (mounted->exit_code != 0) {
      GTEST_SKIP() << GetParam().name << " cannot be mounted here: " << mounted->stderr_text;
    }
    mounted_ = true;
    exec("INSERT INTO watched_folders (path) VALUES ('" + drive_.string() + "')");
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has skipped, so mounted_ tells whether there is
    // anything to unmount. MNT_DETACH takes the drive out of the tree even if it is busy, and this
    // happens before the base class cleans up.
    if (mounted_) ::umount2(drive_.c_str(), MNT_DETACH);
    FileOpsFixture::TearDown();
  }

  // argv must not be empty: its first element is the program and the rest are its arguments. The
  // PATH names the sbin folders because formatting and loop device tools are often kept there,
  // outside an ordinary user's path.
  static Result<platform::ProcessOutput> run(std::vector<std::string> argv) {
    platform::Command command;
    command.program = argv.front();
    command.args.assign(argv.begin() + 1, argv.end());
    command.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
    command.address_space_limit = 0;
    return platform::run_with_timeout(command, 120);
  }

  Result<std::string> op(const std::string& operation, int64_t file_id, const std::string& path,
                         std::optional<std::string> new_path,
                         std::optional<std::string> new_name = std::nullopt) {
    FileOperation request{operation, file_id, path, std::move(new_path), std::move(new_name), ""};
    return execute_file_operation(conn_, request, std::nullopt, PathGuard{});
  }

  std::string d(const std::string& rel) const { return (drive_ / rel).string(); }

  // Every entry on the drive with its contents, by the names its listing gives.
  std::string listing() {
    // Folders end in "/" and files show their contents, so comparing two listings catches lost,
    // added, renamed, emptied and changed entries. Sorting makes up for the unspecified order of
    // the iteration. A drive with in/a.txt and an empty folder out gives "in/", "in/a.txt = mine"
    // and "out/", one to a line.
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(drive_); it != fs::end(it); ++it) {
      std::string line = fs::relative(it->path(), drive_).string();
      if (it->is_directory()) line += "/";
      if (it->is_regular_file()) line += " = " + read_file(it->path());
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  fs::path drive_;
  bool mounted_ = false;
};

TEST_P(Drive, MovesAndRenamesOfFilesAndFoldersGoThroughAndBack) {
  struct Case {
    std::string what;
    std::string operation;
    std::string source;  // on the drive
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
    std::string answer;  // on the drive
  };
  // A bare folder name such as "Invoices" is taken relative to the source's own folder, giving
  // in/Invoices/a.txt, while d("out") is a full path.
  const Case cases[] = {
      {"file into a new folder", "move", "in/a.txt", "Invoices", {}, "in/Invoices/a.txt"},
      {"file into a folder", "move", "in/a.txt", d("out"), {}, "out/a.txt"},
      {"file renamed", "rename", "in/a.txt", {}, "b.txt", "in/b.txt"},
      {"folder into a folder", "move", "in/Reports", d("out"), {}, "out/Reports"},
      {"folder renamed", "rename", "in/Reports", {}, "Letters", "in/Letters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The drive is mounted once for all the cases of a test, so each case starts by emptying both
    // the drive and the tables.
    for (const auto& entry : fs::directory_iterator(drive_)) fs::remove_all(entry.path());
    exec("DELETE FROM activity_log; DELETE FROM move_transactions; DELETE FROM files");
    // A source without a dot is taken for a folder, so new cases must give files an extension and
    // keep dots out of folder paths.
    const bool folder = c.source.find('.') == std::string::npos;
    const std::string file = folder ? c.source + "/r.txt" : c.source;
    const int64_t id = add_row(write(drive_ / file, "mine"));
    fs::create_directories(drive_ / "out");
    const std::string before = listing();
    auto done = op(c.operation, folder ? 0 : id, d(c.source), c.new_path, c.new_name);
    // A refusal has to leave everything as it was, on the drive and in the file's row alike.
    if (folder && !GetParam().renames_folders) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, kNoSafeRenameText);
      EXPECT_EQ(listing(), before);
      EXPECT_EQ(row_path(id), d(file));
      continue;
    }
    ASSERT_OK(done);
    EXPECT_EQ(*done, d(c.answer));
    EXPECT_FALSE(fs::exists(drive_ / c.source));
    const std::string now = folder ? c.answer + "/r.txt" : c.answer;
    EXPECT_EQ(read_file(drive_ / now), "mine");
    // After the folder rename, the row's path is not compared here; the undo below checks it again
    // for every case that gets this far.
    if (c.operation == "move" || !folder) {
      EXPECT_EQ(row_path(id), d(now));
    }
    // No claim on a name is left behind, nor a file the drive hid.
    const std::string after = listing();
    EXPECT_EQ(after.find("quelvora-rename-"), std::string::npos) << after;
    EXPECT_EQ(after.find(".fuse_hidden"), std::string::npos) << after;
    // The tables were emptied at the start of the case, so the highest id belongs to the operation
    // just made.
    auto undo = undo_operation(conn_, count("SELECT MAX(id) FROM activity_log"), PathGuard{});
    ASSERT_OK(undo);
    // Listings include empty folders, so undoing the first case must also remove the Invoices
    // folder that the move created.
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(row_path(id), d(file));
  }
}

TEST_P(Drive, OccupiedTargetsFailWithFileExistsAndStayAsTheyWere) {
  struct Case {
    std::string what;
    std::string operation;
    std::string source;
    std::optional<std::string> new_path;
    std::optional<std::string> new_name;
    std::string occupant;  // a file, or a folder ending in "/"
  };
  const Case cases[] = {
      {"file moved onto a file", "move", "a.txt", d("B"), {}, "B/a.txt"},
      {"file moved onto another case of it", "move", "a.txt", d("B"), {}, "B/A.TXT"},
      {"file renamed onto a file", "rename", "a.txt", {}, "b.txt", "b.txt"},
      {"file renamed onto another case of a file", "rename", "a.txt", {}, "B.TXT", "b.txt"},
      {"file renamed onto an empty folder", "rename", "a.txt", {}, "E", "E/"},
      {"folder moved onto an empty folder", "move", "F", d("B"), {}, "B/F/"},
      {"folder moved onto a file", "move", "F", d("B"), {}, "B/F"},
      {"folder renamed onto a folder", "rename", "F", {}, "G", "G/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(drive_)) fs::remove_all(entry.path());
    exec("DELETE FROM activity_log; DELETE FROM move_transactions; DELETE FROM files");
    write(drive_ / "a.txt", "mine");
    write(drive_ / "F" / "f.txt", "folder's");
    // Of the occupying folders, G alone gets a file; E and B/F stay empty, since replacing an
    // empty folder is what a plain rename may do without an error.
    if (c.occupant.back() == '/') {
      fs::create_directories(drive_ / c.occupant);
      if (c.occupant == "G/") write(drive_ / "G" / "g.txt", "theirs");
    } else {
      write(drive_ / c.occupant, "theirs");
    }
    const std::string before = listing();
    auto r = op(c.operation, 0, d(c.source), c.new_path, c.new_name);
    ASSERT_FALSE(r);
    // The same error is expected from both kinds of drive, also for folders where the drive cannot
    // rename them: an occupied target is reported ahead of the missing safe rename.
    EXPECT_EQ(r.error().message, "File exists (os error 17)");
    EXPECT_EQ(listing(), before);
    // The failed attempt is logged too, as move_failed or rename_failed.
    EXPECT_EQ(text("SELECT operation FROM activity_log ORDER BY id DESC LIMIT 1"),
              c.operation + "_failed");
  }
}

// The drive takes the new spelling for the old name, so the rename claims no name of its own.
TEST_P(Drive, ACaseChangeAloneRenamesTheEntryItself) {
  struct Case {
    std::string what;
    std::string source;
    std::string new_name;
  };
  const Case cases[] = {
      {"file", "a.pdf", "A.pdf"},
      {"folder", "Reports", "REPORTS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(drive_)) fs::remove_all(entry.path());
    exec("DELETE FROM activity_log; DELETE FROM move_transactions; DELETE FROM files");
    const bool folder = c.source.find('.') == std::string::npos;
    const int64_t id = add_row(write(drive_ / (folder ? c.source + "/r.txt" : c.source), "mine"));
    // A bystander that has to come through the rename and the undo unchanged.
    write(drive_ / "other.txt", "other");
    const std::string before = listing();
    auto done = op("rename", folder ? 0 : id, d(c.source), std::nullopt, c.new_name);
    if (folder && !GetParam().renames_folders) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, kNoSafeRenameText);
      EXPECT_EQ(listing(), before);
      continue;
    }
    ASSERT_OK(done);
    EXPECT_EQ(*done, d(c.new_name));
    // Upper case sorts before lower case by byte value, so the renamed entry comes ahead of
    // other.txt in the listing.
    const std::string expected =
        folder ? c.new_name + "/\n" + c.new_name + "/r.txt = mine\nother.txt = other\n"
               : c.new_name + " = mine\nother.txt = other\n";
    EXPECT_EQ(listing(), expected);
    if (!folder) {
      EXPECT_EQ(row_path(id), d(c.new_name));
    }
    auto undo = undo_operation(conn_, count("SELECT MAX(id) FROM activity_log"), PathGuard{});
    ASSERT_OK(undo);
    // The names are read from the folder because the drive ignores case: asking whether a.pdf
    // exists would also succeed if the entry were still called A.pdf.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{c.source, "other.txt"}));
  }
}

// Runs every Drive test once for each kind. On FAT the folder renames end in the refusal branches,
// on exFAT they go through. The last argument makes the kind's name the test's suffix, so it may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FatAndExfat, Drive,
                         ::testing::Values(DriveKind{"FAT", "mkfs.vfat", false, false},
                                           DriveKind{"exFAT", "mkfs.exfat", true, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quelvora::file_ops::testing
