#include "text/path_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quelvora::text {
namespace {

// One path in each form: the lexical form resolves "." and ".." by the text, the absolute form
// also puts a relative path under the working folder, and the comparison form only drops
// trailing "/".
TEST(PathText, FormsDifferInWhatTheyResolve) {
  const std::string cwd = std::filesystem::current_path().native();
  struct Case {
    std::string given;
    std::string lexical;
    std::string absolute;
    std::string comparison;
  } cases[] = {
      {"/a/b/", "/a/b", "/a/b", "/a/b"},
      {"/a//b/./c/../d/", "/a/b/d", "/a/b/d", "/a//b/./c/../d"},
      {"/..", "/", "/", "/.."},
      {"///", "/", "/", "/"},
      {"", "", "", ""},
      {"docs/../x/", "x", cwd + "/x", "docs/../x"},
      {"a/..", ".", cwd, "a/.."},
      {"./", ".", cwd, "."},
      {"../up", "../up", std::filesystem::path(cwd).parent_path().native() + "/up", "../up"},
      {"C:\\Docs\\", "C:\\Docs\\", cwd + "/C:\\Docs\\", "C:\\Docs\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(lexical_form(c.given), c.lexical);
    EXPECT_EQ(absolute_lexical_form(c.given), c.absolute);
    EXPECT_EQ(comparison_form(c.given), c.comparison);
  }
}

// "Inside a folder" compares the written texts: a ".." in a stored path is not resolved, so a
// path whose lexical form lies elsewhere still counts as inside by its text.
TEST(PathText, WithinComparesTheWrittenText) {
  EXPECT_TRUE(is_path_within("/a/../b/x", "/a"));
  EXPECT_FALSE(is_path_within(lexical_form("/a/../b/x"), "/a"));
  EXPECT_FALSE(is_path_within("/a/./x", "/a/x"));
  EXPECT_TRUE(is_path_within(lexical_form("/a/./x"), "/a/x"));
}

TEST(PathText, ComparisonFormDropsTrailingSlashesOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},
      {"////", "/"},
      {"/docs//", "/docs"},
      {"/docs", "/docs"},
      {"", ""},
      {"a", "a"},
      {"/a//b/", "/a//b"},
      {"/a/./b/", "/a/./b"},
      {"C:\\Docs\\", "C:\\Docs\\"},  // a backslash is an ordinary character on Linux
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(comparison_form(c.in), c.out);
  }
}

TEST(PathText, AbsoluteLexicalFormOfFolders) {
  const std::string cwd = std::filesystem::current_path().native();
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
    EXPECT_EQ(absolute_lexical_form(c.given), c.expected);
  }
}

TEST(PathText, IsPathWithinComparesWholeComponentsExactly) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  } cases[] = {
      {"/a", "/a", true},           {"/a/", "/a", true},
      {"/a/x.pdf", "/a", true},     {"/a/x.pdf", "/a/", true},
      {"/a/sub/y.pdf", "/a", true}, {"/ab/x.pdf", "/a", false},
      {"/A/x.pdf", "/a", false},  // case-sensitive
      {"/a/x.pdf", "/A", false},    {"/anything/at/all", "/", true},
      {"/x", "////", true},         {"/a/x.pdf", "", false},  // an empty folder covers nothing
      {"/a", "/a/x", false},        {"relative/x", "relative", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(is_path_within(c.path, c.folder), c.within);
  }
}

TEST(PathText, SystemPathRule) {
  SystemFolders folders{{"/home/u/.local/share/app.quelvora", "/home/u/.local/share/Trash"}};
  struct Case {
    const char* path;
    bool system;
  } cases[] = {
      {"/home/u/docs/report.pdf", false},
      {"/home/u/AppData/Local/report.pdf", false},
      {"/home/u/Windows/notes.txt", false},
      {"/mnt/d/Program Files (x86)/manual.pdf", false},
      {"/mnt/d/program files/manual.pdf", false},
      {"/mnt/e/$RECYCLE.BIN/old.pdf", false},
      {"/home/u/windows-notes/a.pdf", false},
      {"/home/u/docs/$draft.txt", false},
      {"/home/u/docs/a$b.txt", false},
      // The application's own data folder (saved conversations) and the desktop trash.
      {"/home/u/.local/share/app.quelvora/conversations/c1.md", true},
      {"/home/u/.local/share/app.quelvora", true},
      {"/home/u/.local/share/app.quelvora-other/x.md", false},
      {"/home/u/.local/share/Trash/files/old.pdf", true},
      {"/media/usb/.Trash-1000/files/old.pdf", true},
      {"/media/usb/.Trash/1000/files/old.pdf", true},
      {"/home/u/.Trashy/x.pdf", false},
      {"/Windows/x.pdf", false},
      {"windows/x.pdf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_system_path(c.path, folders), c.system);
  }
}

// Linux's own places are system paths; Windows' names are ordinary names on Linux and stay
// visible (a user may well keep a folder named "Windows" or a file named "$5 receipt.pdf").
TEST(IsSystemPath, LinuxPlacesOnly) {
  SystemFolders folders{{"/home/me/.local/share/app.quelvora", "/home/me/.local/share/Trash"}};
  struct Case {
    const char* path;
    bool system;
  } cases[] = {
      {"/home/me/.local/share/app.quelvora/conversations/chat.md", true},
      {"/home/me/.local/share/app.quelvora", true},
      {"/home/me/.local/share/Trash/files/old.pdf", true},
      {"/media/usb/.Trash-1000/files/old.pdf", true},
      {"/media/usb/.Trash/files/old.pdf", true},
      {"/home/me/.local/share/app.quelvora-old/x.pdf", false},
      {"/home/me/docs/.Trashy/x.pdf", false},
      {"/home/me/docs/report.pdf", false},
      {"/", false},
      {"/mnt/c/Users/me/AppData/Roaming/notes.txt", false},
      {"D:/Backups/$RECYCLE.BIN/x.txt", false},
      {"/home/me/docs/$draft.txt", false},
      {"/mnt/c/Program Files (x86)/Tool/readme.txt", false},
      {"/home/me/Windows/list.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_system_path(c.path, folders), c.system);
  }
}

}  // namespace
}  // namespace quelvora::text
