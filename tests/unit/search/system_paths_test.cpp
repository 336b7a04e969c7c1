#include "search/system_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvora::search {
namespace {

// The rule's own examples, in the spelling a Linux path takes (a Windows drive becomes a mount
// point or stays a first component), beside Linux's own system folders.
TEST(IsSystemPath, TheRuleOnWindowsStyleAndLinuxPaths) {
  SystemFolders folders{{"/home/me/.local/share/app.quelvora", "/home/me/.local/share/Trash"}};
  struct Case {
    const char* path;
    bool system;
  } cases[] = {
      {"/mnt/c/Users/me/AppData/Roaming/notes.txt", true},
      {"C:/Users/me/AppData/Roaming/notes.txt", true},
      {"D:/Backups/$RECYCLE.BIN/x.txt", true},
      {"C:/Docs/$temp.docx", true},
      {"/mnt/c/Program Files (x86)/Tool/readme.txt", true},
      {"C:/Docs/Windows/list.txt", true},
      {"/mnt/d/PROGRAM FILES/x.pdf", true},
      {"AppData/notes.txt", false},  // the component is the first
      {"C:/Docs/my windows notes.txt", false},
      {"D:/windows-notes/x.pdf", false},
      // On Linux a backslash is part of a name, never a separator.
      {"C:\\Docs\\Windows\\list.txt", false},
      {"/home/me/docs/report.pdf", false},
      {"/home/me/docs/$draft.txt", true},
      {"/home/me/docs/$draft/report.pdf", false},  // only the file name counts
      {"/home/me/docs/", false},
      {"/", false},
      {"/home/me/.local/share/app.quelvora/conversations/chat.md", true},
      {"/home/me/.local/share/Trash/files/old.pdf", true},
      {"/media/usb/.Trash-1000/files/old.pdf", true},
      {"/home/me/docs/$RECYCLE.BIN", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_system_path(c.path, folders), c.system);
  }
}

TEST(ExcludeSystemResults, DropsByPathNameAndRecycleBinKeepingOrder) {
  auto result = [](std::string path, std::string name) {
    SearchResult r;
    r.file.path = std::move(path);
    r.file.filename = std::move(name);
    return r;
  };
  std::vector<SearchResult> results = {
      result("/d/b.pdf", "b.pdf"),  result("/d/AppData/c.pdf", "c.pdf"),
      result("/d/x.pdf", "$x.pdf"), result("/d/old$Recycle.Bin/y.pdf", "y.pdf"),
      result("/d/a.pdf", "a.pdf"),
  };
  auto kept = exclude_system_results(results, SystemFolders{});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].file.path, "/d/b.pdf");
  EXPECT_EQ(kept[1].file.path, "/d/a.pdf");
}

}  // namespace
}  // namespace quelvora::search
