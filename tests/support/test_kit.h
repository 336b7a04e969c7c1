// What every test binary shares: private temporary folders, scoped environment changes, reading a
// file whole, running a piece of code as an unprivileged user, and ASSERT_OK / EXPECT_OK for
// Result values that print the error's message when they fail.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace quelvora::test_support {

// The folder temporary folders go into: $TMPDIR when set and absolute, else /tmp.
std::filesystem::path temp_root();

// A new private folder below temp_root(), removed with everything in it on destruction (folders a
// test made unreadable included). Aborts the test binary when none can be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qv-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path text of `name` inside the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Removes `path` and everything below it, giving folders back their owner's permissions first.
void remove_tree(const std::filesystem::path& path);

// Sets (or, with nullptr, removes) one environment variable for the life of the object, then puts
// back the value it had or removes it again.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes `dir` the working folder for the life of the object, then goes back to the one before.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir);
  ~ScopedWorkingDir();
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path old_;
};

// One data folder (XDG_DATA_HOME) for a whole test binary, for code that reads it once and keeps
// it (GIO finds its trash so): set before the first test, put back and removed after the last. A
// binary registers it once with ::testing::AddGlobalTestEnvironment.
class SharedDataHome : public ::testing::Environment {
 public:
  // The folder; empty outside the binary's run.
  static const std::filesystem::path& path();
  void SetUp() override;
  void TearDown() override;

 private:
  std::optional<TempDir> dir_;
  std::optional<ScopedEnv> env_;
};

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Makes or truncates the file and writes `bytes` to it.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The user and group an unprivileged run takes when the tests run as root.
inline constexpr uid_t kNobody = 65534;

// Runs `body` as an unprivileged user and gives back the text it returned: as root, in a forked
// child that drops to kNobody (groups, gid, uid) first, the text coming back through a pipe;
// otherwise in this process as it is. `body` reports through its text only (no gtest assertions:
// in the child they would go nowhere). A child that cannot drop its privileges, or dies, fails the
// test and gives an empty text.
std::string run_unprivileged(const std::function<std::string()>& body);

// Lets kNobody, when the tests run as root, reach into `dir` and list it (it stays unwritable to
// them), and pass through every folder above it, so that run_unprivileged meets only the
// permissions a test sets below it. The user then tries the path itself: a folder it still
// cannot pass or list fails the test, named.
void let_unprivileged_in(const std::filesystem::path& dir);

template <class T>
::testing::AssertionResult result_is_ok(const char* expression, const Result<T>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << ": " << result.error().message;
}

}  // namespace quelvora::test_support

// Like ASSERT_TRUE / EXPECT_TRUE on a Result, printing its error's message when it holds one; more
// context can be streamed after it.
#define ASSERT_OK(result) ASSERT_PRED_FORMAT1(::quelvora::test_support::result_is_ok, result)
#define EXPECT_OK(result) EXPECT_PRED_FORMAT1(::quelvora::test_support::result_is_ok, result)
