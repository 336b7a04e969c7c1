// The confined text reader, as started for real: what it may no longer do once set up.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "extract/reader.h"
#include "platform/process.h"
#include "support/test_kit.h"

namespace quelvora::extract {
namespace {

namespace fs = std::filesystem;

TEST(ReaderConfinementTest, CannotWriteFilesStartProgramsOrOpenSockets) {
  test_support::TempDir tmp{"qv-confined"};
  const std::string program = reader_program({});
  ASSERT_FALSE(program.empty()) << "quelvora-extract is not beside the test program";
  platform::Command cmd{program, {"--check-confinement", tmp.path().native()}, {}};
  cmd.clean_environment = true;
  cmd.address_space_limit = 0;  // the sanitized builds' shadow memory needs more
  auto run = platform::run_with_timeout(cmd, 60);
  ASSERT_OK(run);
  ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
  std::map<std::string, std::string> said;
  std::istringstream lines(run->stdout_text);
  for (std::string line; std::getline(lines, line);) {
    said[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  }
  const std::map<std::string, std::string> expected = {{"open-for-writing", "Permission denied"},
                                                       {"exec", "Operation not permitted"},
                                                       {"unix-socket", "Operation not permitted"},
                                                       {"inet-socket", "Operation not permitted"},
                                                       {"fork", "Operation not permitted"}};
  for (const auto& [attempt, outcome] : expected) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(said[attempt], outcome) << run->stdout_text;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "written-by-reader"));
  // Where the kernel has Landlock, nothing outside the parsers' folders can be read.
  if (said["landlock"] == "on") {
    EXPECT_EQ(said["read-outside"], "Permission denied");
  }
}

}  // namespace
}  // namespace quelvora::extract
