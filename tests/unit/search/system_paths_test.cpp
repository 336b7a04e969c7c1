/*
 * Checks that the two filters, one for file records and one for search results, drop entries lying
 * in system places and leave the rest in their original order. Both are judged by path: odd names
 * alone do not hide a file.
 */
#include "search/system_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvora::search {
namespace {

// With no folders configured, only the trash folder is recognised, by its name within the path.
// The name "$odd" is no ground for removal.
TEST(ExcludeSystemFiles, KeepsOrderAndOrdinaryNames) {
  auto rec = [](std::string path, std::string name) {
    FileRecord r;
    r.path = std::move(path);
    r.filename = std::move(name);
    return r;
  };
  std::vector<FileRecord> files = {rec("/d/b.pdf", "b.pdf"), rec("/d/x", "$odd"),
                                   rec("/d/.Trash-1000/c.pdf", "c.pdf"), rec("/d/a.pdf", "a.pdf")};
  auto kept = exclude_system_files(files, text::SystemFolders{});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].path, "/d/b.pdf");
  EXPECT_EQ(kept[1].path, "/d/x");
  EXPECT_EQ(kept[2].path, "/d/a.pdf");
}

TEST(ExcludeSystemResults, DropsSystemPathsKeepingOrder) {
  auto result = [](std::string path, std::string name) {
    SearchResult r;
    r.file.path = std::move(path);
    r.file.filename = std::move(name);
    return r;
  };
  text::SystemFolders folders{{"/data/app.quelvora"}};
  // Two of the five go: the conversation lies inside the configured folder, and the other sits in
  // a trash folder. "$x.pdf" and "AppData" are ordinary names here.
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
