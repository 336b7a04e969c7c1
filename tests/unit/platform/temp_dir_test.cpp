#include "platform/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/uuid.h"
#include "support/processes.h"
#include "support/test_kit.h"
#include "text/regex.h"

namespace quelvora::platform {
namespace {

TEST(ProcessTempDir, OnePrivateFolderPerProcess) {
  auto a = process_temp_dir();
  ASSERT_OK(a);
  std::vector<std::filesystem::path> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&, i] { seen[i] = process_temp_dir().value_or(std::filesystem::path()); });
  }
  for (auto& t : threads) t.join();
  for (const auto& p : seen) EXPECT_EQ(p, *a);
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(a->filename().native().rfind("quelvora-" + std::to_string(::getpid()) + "-", 0), 0u);
  // Ours is never taken for stale: the lock inside is held while we live. (The count is not ours
  // to judge: tests killed beside this one leave folders of dead processes in the same place.)
  remove_stale_temp_dirs(a->parent_path());
  EXPECT_TRUE(std::filesystem::is_directory(*a));
}

TEST(StaleTempDirs, RemovedOnlyWhenTheirProcessIsGone) {
  namespace fs = std::filesystem;
  const test_support::TempDir base_dir("qv-stale");
  const fs::path base = base_dir.path();
  const std::string dead = std::to_string(test_support::dead_pid());
  const std::string live = "1";  // init runs as long as we do
  struct Case {
    std::string name;
    enum Lock { kNone, kFree, kFreeAndOld, kHeld } lock;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"quelvora-" + dead + "-aaaaaa", Case::kNone, true},
      {"quelvora-" + dead + "-bbbbbb", Case::kFree, true},
      {"quelvora-" + live + "-cccccc", Case::kNone, false},  // still making its lock file
      {"quelvora-" + live + "-dddddd", Case::kHeld, false},
      {"quelvora-" + live + "-eeeeee", Case::kFreeAndOld, true},  // the pid was reused
      {"quelvora-" + live + "-ffffff", Case::kFree, false},       // about to lock it
      {"quelvora-" + dead + "-abc", Case::kNone, false},
      {"quelvora-x-aaaaaa", Case::kNone, false},
      {"other-" + dead + "-aaaaaa", Case::kNone, false},
  };
  std::vector<int> held;
  for (const auto& c : cases) {
    fs::create_directories(base / c.name / "pages");
    std::ofstream(base / c.name / "pages" / "page-1.png") << "image";
    if (c.lock == Case::kNone) continue;
    const fs::path lock = base / c.name / ".owner";
    std::ofstream(lock).flush();
    if (c.lock == Case::kFreeAndOld) {
      fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    if (c.lock == Case::kHeld) {
      int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      held.push_back(fd);
    }
  }
  // Neither a link nor a file of a stale name is ever removed or followed.
  fs::create_directories(base / "target");
  std::ofstream(base / "target" / "keep") << "x";
  fs::create_directory_symlink(base / "target", base / ("quelvora-" + dead + "-gggggg"));
  std::ofstream(base / ("quelvora-" + dead + "-hhhhhh")) << "x";

  EXPECT_EQ(remove_stale_temp_dirs(base), 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(base / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_symlink(base / ("quelvora-" + dead + "-gggggg")));
  EXPECT_TRUE(fs::exists(base / "target" / "keep"));
  EXPECT_TRUE(fs::is_regular_file(base / ("quelvora-" + dead + "-hhhhhh")));
  for (int fd : held) ::close(fd);
}

TEST(TempFileGuard, RemovesOnEveryPathOut) {
  auto dir = process_temp_dir();
  ASSERT_TRUE(dir);
  auto file = *dir / "guarded.txt";
  {
    TempFileGuard guard(file);
    std::ofstream(file) << "x";
    ASSERT_TRUE(std::filesystem::exists(file));
    TempFileGuard moved = std::move(guard);
    EXPECT_TRUE(guard.path().empty());
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  // A guard over a file that never came to be is harmless.
  { TempFileGuard none(*dir / "never-made"); }
}

TEST(NewUuidV4, FormAndUniqueness) {
  auto form =
      text::Regex::compile("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  ASSERT_TRUE(form);
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    auto id = new_uuid_v4();
    ASSERT_OK(id);
    EXPECT_TRUE(form->is_match(*id)) << *id;
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace quelvora::platform

namespace quelvora::platform {
namespace {

// The parent and the re-executed death-test child agree on this file by the parent's pid.
std::filesystem::path handoff_file(pid_t parent) {
  return std::filesystem::temp_directory_path() / ("qv_temp_dir_handoff_" + std::to_string(parent));
}

// Runs `body` (given its temporary folder, with a file in it) in a death-test child that must
// exit with 0; gives back the folder's path.
template <typename Body>
std::string folder_of_child(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto handoff = handoff_file(::getpid());
  std::filesystem::remove(handoff);
  EXPECT_EXIT(
      {
        auto dir = process_temp_dir();
        std::ofstream(*dir / "page-1.png") << "x";
        std::ofstream(handoff_file(::getppid())) << dir->native();
        body();
      },
      testing::ExitedWithCode(0), "");
  std::ifstream in(handoff);
  std::string child_dir;
  std::getline(in, child_dir);
  std::filesystem::remove(handoff);
  return child_dir;
}

TEST(ProcessTempDirDeathTest, RemovedWhenTheProcessExits) {
  const std::string child_dir = folder_of_child([] { std::exit(0); });
  ASSERT_FALSE(child_dir.empty());
  EXPECT_NE(child_dir, process_temp_dir()->native());
  EXPECT_FALSE(std::filesystem::exists(child_dir));
}

// A forced exit runs no destructors: the folder goes when asked, and is not made again after.
TEST(ProcessTempDirDeathTest, RemovedForGoodBeforeAForcedExit) {
  const std::string child_dir = folder_of_child([] {
    remove_process_temp_dir();
    std::_Exit(process_temp_dir() ? 1 : 0);
  });
  ASSERT_FALSE(child_dir.empty());
  EXPECT_FALSE(std::filesystem::exists(child_dir));
}

}  // namespace
}  // namespace quelvora::platform
