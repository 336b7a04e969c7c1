/*
 * Checks that normal_folder_path turns a folder path into an absolute one with no repeated or
 * trailing slashes and no . or .. parts, joining a relative path to the working directory.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quelvora::platform {
namespace {

TEST(NormalFolderPath, AbsoluteAndLexicallyNormal) {
  const std::string cwd = std::filesystem::current_path().native();
  // An empty path stays empty instead of becoming the working directory, and .. at the root stays
  // there.
  struct Case {
    std::string given;
    std::string expected;
  } cases[] = {
      {"/w", "/w"},
      {"/w/", "/w"},
      {"/w//", "/w"},
      {"/w/.", "/w"},
      {"//w///sub//", "/w/sub"},
      {"/w/../../etc", "/etc"},
      {"/w/a/../b", "/w/b"},
      {"/", "/"},
      {"///", "/"},
      {"/..", "/"},
      {"", ""},
      {"docs", cwd + "/docs"},
      {"./docs/", cwd + "/docs"},
      {"/w/ spaced /", "/w/ spaced "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(normal_folder_path(c.given), c.expected);
  }
}

}  // namespace
}  // namespace quelvora::platform
