/*
 * Fixes the rules by which paths are compared and system files are left out of a file list. The
 * paths are plain text here and nothing is created on disk. Normalising, containment and the
 * system check are each run over a table of cases, and the last test applies the check to whole
 * records, where the order of the kept files matters too.
 */
#include <gtest/gtest.h>

#include "search/system_paths.h"

namespace quelvora::search {
namespace {

// The root keeps one slash, so //// becomes / and not an empty string. Slashes and dots inside the
// path stay: /a//b/ gives /a//b.
TEST(PathRules, NormalizePathDropsTrailingSlashesOnly) {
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
    EXPECT_EQ(normalize_path(c.in), c.out);
  }
}

// A folder contains itself, and its trailing slashes do not matter. /ab/x.pdf is outside /a
// because the match has to end at a component boundary.
TEST(PathRules, IsPathWithinComparesWholeComponentsExactly) {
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

TEST(PathRules, SystemPathRule) {
  // The listed folders match by whole components: the folder itself counts, app.quelvora-other
  // does not. The trash folders under /media/usb are not listed, so they have to be recognised by
  // name.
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

TEST(PathRules, ExcludeSystemFilesKeepsOrderAndOrdinaryNames) {
  auto rec = [](std::string path, std::string name) {
    FileRecord r;
    r.path = std::move(path);
    r.filename = std::move(name);
    return r;
  };
  std::vector<FileRecord> files = {rec("/d/b.pdf", "b.pdf"), rec("/d/x", "$odd"),
                                   rec("/d/.Trash-1000/c.pdf", "c.pdf"), rec("/d/a.pdf", "a.pdf")};
  // With no folders listed, only the record under .Trash-1000 goes, because of its path. The
  // record named $odd stays, since a leading $ does not mark a system file.
  auto kept = exclude_system_files(files, SystemFolders{});
  // Stops the test on a wrong count, before the indexing below.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].path, "/d/b.pdf");
  EXPECT_EQ(kept[1].path, "/d/x");
  EXPECT_EQ(kept[2].path, "/d/a.pdf");
}

}  // namespace
}  // namespace quelvora::search
