#include "search/system_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvora::search {
namespace {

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

TEST(ExcludeSystemResults, DropsSystemPathsKeepingOrder) {
  auto result = [](std::string path, std::string name) {
    SearchResult r;
    r.file.path = std::move(path);
    r.file.filename = std::move(name);
    return r;
  };
  SystemFolders folders{{"/data/app.quelvora"}};
  std::vector<SearchResult> results = {
      result("/d/b.pdf", "b.pdf"),         result("/data/app.quelvora/conversations/c.md", "c.md"),
      result("/d/$x.pdf", "$x.pdf"),       result("/d/.Trash-1000/y.pdf", "y.pdf"),
      result("/d/AppData/a.pdf", "a.pdf"),
  };
  auto kept = exclude_system_results(results, folders);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].file.path, "/d/b.pdf");
  EXPECT_EQ(kept[1].file.path, "/d/$x.pdf");
  EXPECT_EQ(kept[2].file.path, "/d/AppData/a.pdf");
}

}  // namespace
}  // namespace quelvora::search
