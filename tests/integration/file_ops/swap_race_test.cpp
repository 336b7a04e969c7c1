// Another program with write access to a watched folder swaps a folder for a link to an outside
// folder, over and over, while operations and undos run: nothing outside is ever touched, and
// every row names a place where its file is once the swapping stops.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "file_ops/activity_log.h"
#include "file_ops/file_operations.h"
#include "file_ops_fixture.h"

namespace quelvora::file_ops::testing {
namespace {

// A child process exchanging `folder` and `link` (renameat2 RENAME_EXCHANGE) in a tight loop
// until it is stopped; the arrangement is put back afterwards.
class Swapper {
 public:
  Swapper(const fs::path& folder, const fs::path& link) : folder_(folder), link_(link) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    swaps_ = new (shared) std::atomic<long>(0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) {
        if (::syscall(SYS_renameat2, AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(),
                      RENAME_EXCHANGE) == 0) {
          swaps_->fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
  }
  ~Swapper() {
    stop();
    ::munmap(swaps_, sizeof(std::atomic<long>));
  }
  // Gives the number of exchanges made.
  long stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      if (fs::is_symlink(folder_)) {
        ::syscall(SYS_renameat2, AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(),
                  RENAME_EXCHANGE);
      }
    }
    return swaps_->load();
  }

 private:
  fs::path folder_;
  fs::path link_;
  std::atomic<long>* swaps_ = nullptr;
  pid_t pid_ = -1;
};

class SwapRace : public FileOpsFixture {
 protected:
  static constexpr int kRounds = 200;

  std::string w(const std::string& rel) const { return (watched_ / rel).string(); }

  Result<std::string> run(const std::string& operation, const std::string& path,
                          std::optional<std::string> new_path,
                          std::optional<std::string> new_name = std::nullopt) {
    FileOperation op{operation, 0, path, std::move(new_path), std::move(new_name), ""};
    return execute_file_operation(conn_, op, std::nullopt, PathGuard{});
  }

  // The outside tree: every entry, its identity and its contents, one line each.
  std::set<std::string> outside_snapshot() {
    std::set<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(outside_); it != fs::end(it); ++it) {
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      std::string line = it->path().string() + " " + std::to_string(st.st_ino);
      if (it->is_regular_file()) line += " = " + read_file(it->path());
      lines.insert(line);
    }
    return lines;
  }

  // The lines only one of the two snapshots has, marked "-" (gone) or "+" (new).
  static std::vector<std::string> changes(const std::set<std::string>& before,
                                          const std::set<std::string>& after) {
    std::vector<std::string> out;
    for (const auto& l : before) {
      if (!after.count(l)) out.push_back("- " + l);
    }
    for (const auto& l : after) {
      if (!before.count(l)) out.push_back("+ " + l);
    }
    return out;
  }

  // The contents of every file below root_ and in the trash but the library's and the trash's
  // records, counted.
  std::multiset<std::string> contents() {
    std::multiset<std::string> all;
    for (const fs::path& top : {root_, data_}) {
      for (auto it = fs::recursive_directory_iterator(top); it != fs::end(it); ++it) {
        if (it->path().filename().string().rfind("library.db", 0) == 0) continue;
        if (it->path().extension() == ".trashinfo") continue;
        if (it->is_regular_file() && !it->is_symlink()) all.insert(read_file(it->path()));
      }
    }
    return all;
  }

  // Runs `operation(i)` kRounds times and undoes every one that succeeded, while `swapped`
  // (below watched_) is exchanged with a link to the same place below the outside folder.
  void race(const std::string& swapped, const std::function<Result<std::string>(int)>& operation,
            bool swap_during_operations = true) {
    fs::create_directories(outside_ / swapped);
    fs::create_directories(watched_ / swapped);
    write(outside_ / swapped / "bait.txt", "outside bait");
    const fs::path link = watched_ / (swapped + ".swap");
    fs::create_symlink(outside_ / swapped, link);
    const auto outside_before = outside_snapshot();
    const auto before = contents();
    std::vector<int64_t> logged;
    long swaps = 0;
    {
      std::optional<Swapper> swapper;
      if (swap_during_operations) swapper.emplace(watched_ / swapped, link);
      for (int i = 0; i < kRounds; ++i) {
        if (operation(i)) logged.push_back(count("SELECT MAX(id) FROM activity_log"));
      }
      if (swapper) swaps += swapper->stop();
    }
    int undone = 0;
    {
      Swapper swapper(watched_ / swapped, link);
      for (auto it = logged.rbegin(); it != logged.rend(); ++it) {
        undone += bool(undo_operation(conn_, *it, PathGuard{}));
      }
      swaps += swapper.stop();
    }
    EXPECT_GT(swaps, 100);
    EXPECT_GT(logged.size(), 0u);
    EXPECT_EQ(changes(outside_before, outside_snapshot()), std::vector<std::string>());
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
    auto stmt = conn_.prepare("SELECT path FROM files WHERE is_hidden=0");
    ASSERT_TRUE(stmt);
    while (*stmt->step() == db::StepResult::kRow) {
      auto path = stmt->read_text(0);
      ASSERT_TRUE(path);
      EXPECT_TRUE(fs::exists(fs::symlink_status(*path))) << *path;
    }
    std::cerr << "[ swap race ] " << swapped << ": " << swaps << " exchanges, " << logged.size()
              << " operations done, " << undone << " undone\n";
  }

  // The files the operations act on, each with a namesake outside that an escaped operation
  // would act on instead; without namesakes, where an escaped undo would land outside.
  void files_in(const std::string& folder, bool namesakes = true) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      add_row(write(watched_ / folder / name, "watched " + std::to_string(i)));
      if (namesakes) write(outside_ / folder / name, "outside " + std::to_string(i));
    }
  }

  void SetUp() override {
    FileOpsFixture::SetUp();
    outside_ = root_ / "outside";
  }

  fs::path outside_;
};

std::string name_of(int i) { return "f" + std::to_string(i) + ".txt"; }

TEST_F(SwapRace, TheDestinationFolder) {
  files_in("src");
  race("D", [&](int i) { return run("move", w("src/" + name_of(i)), w("D")); });
}

TEST_F(SwapRace, AnAncestorOfTheDestination) {
  files_in("src");
  fs::create_directories(outside_ / "A" / "B");
  fs::create_directories(watched_ / "A" / "B");
  race("A", [&](int i) {
    return run("move", w("src/" + name_of(i)), w("A/B/C" + std::to_string(i % 3)));
  });
}

TEST_F(SwapRace, TheSourceFolder) {
  files_in("S");
  race("S", [&](int i) {
    switch (i % 3) {
      case 0:
        return run("move", w("S/" + name_of(i)), w("T"));
      case 1:
        return run("rename", w("S/" + name_of(i)), std::nullopt, "g" + name_of(i));
      default:
        return run("delete", w("S/" + name_of(i)), std::nullopt);
    }
  });
}

// A watched folder inside another one, swapped: its operations reach it through the outer
// folder's descriptors, and its link is never taken for it.
TEST_F(SwapRace, ANestedWatchedFolder) {
  files_in("S");
  files_in("src", false);
  watch(watched_ / "S");
  race("S", [&](int i) {
    switch (i % 4) {
      case 0:
        return run("move", w("S/" + name_of(i)), w("T"));
      case 1:
        return run("rename", w("S/" + name_of(i)), std::nullopt, "g" + name_of(i));
      case 2:
        return run("delete", w("S/" + name_of(i)), std::nullopt);
      default:
        return run("move", w("src/" + name_of(i)), w("S/In"));
    }
  });
}

TEST_F(SwapRace, TheOldPlaceDuringUndo) {
  files_in("O", false);
  race(
      "O", [&](int i) { return run("move", w("O/" + name_of(i)), w("T")); },
      /*swap_during_operations=*/false);
}

// On a drive of its own, with the outside folder on the same drive, so that an escaped rename
// would succeed: each delete goes to the drive's trash from the real folder or is refused with
// the file left in place, and the trash holds no entry without its file or the other way round.
TEST_F(SwapRace, TheSourceFolderOfDeletesIntoADrivesTrash) {
  auto drive = mount_drive();
  if (!drive) GTEST_SKIP() << drive.error().message;
  watched_ = *drive / "watched";
  outside_ = *drive / "outside";
  watch(watched_);
  files_in("S");
  std::vector<bool> deleted(kRounds);
  race("S", [&](int i) {
    auto r = run("delete", w("S/" + name_of(i)), std::nullopt);
    deleted[i] = bool(r);
    return r;
  });
  const fs::path trash = *drive / (".Trash-" + std::to_string(::getuid()));
  std::map<std::string, std::string> trashed;  // recorded path -> the content of its entry
  for (const auto& entry : fs::directory_iterator(trash / "info")) {
    const std::string info = read_file(entry.path());
    const size_t at = info.find("\nPath=") + 6;
    const std::string path = info.substr(at, info.find('\n', at) - at);
    const fs::path file = trash / "files" / entry.path().stem();
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << entry.path();
    trashed[path] = read_file(file);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(trash / "files"), fs::directory_iterator()),
            static_cast<long>(trashed.size()));
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(name_of(i));
    const std::string path = w("S/" + name_of(i));
    const std::string content = "watched " + std::to_string(i);
    if (deleted[i]) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      EXPECT_EQ(trashed[path], content);
    } else {
      EXPECT_EQ(read_file(path), content);
      EXPECT_EQ(trashed.count(path), 0u);
    }
  }
}

}  // namespace
}  // namespace quelvora::file_ops::testing
