#include "platform/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/uuid.h"
#include "text/regex.h"

namespace quelvora::platform {
namespace {

TEST(ProcessTempDir, OnePrivateFolderPerProcess) {
  auto a = process_temp_dir();
  ASSERT_TRUE(a) << a.error().message;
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
    ASSERT_TRUE(id) << id.error().message;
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

TEST(ProcessTempDirDeathTest, RemovedWhenTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto handoff = handoff_file(::getpid());
  std::filesystem::remove(handoff);
  EXPECT_EXIT(
      {
        auto dir = process_temp_dir();
        std::ofstream(*dir / "left-behind") << "x";
        std::ofstream(handoff_file(::getppid())) << dir->native();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream in(handoff);
  std::string child_dir;
  std::getline(in, child_dir);
  std::filesystem::remove(handoff);
  ASSERT_FALSE(child_dir.empty());
  EXPECT_NE(child_dir, process_temp_dir()->native());
  EXPECT_FALSE(std::filesystem::exists(child_dir));
}

}  // namespace
}  // namespace quelvora::platform
