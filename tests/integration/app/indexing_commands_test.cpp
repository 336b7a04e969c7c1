/*
 * Indexes a small folder on disk through cmd_index_folder, then compares the answered paths with
 * what cmd_get_files lists.
 */
#include <fstream>

#include "app_fixture.h"

namespace quelvora::app::testing {
namespace {

class IndexingCommands : public AppFixture {};

TEST_F(IndexingCommands, IndexFolderAnswersThePathsAndFillsTheLibrary) {
  const auto folder = root_ / "docs";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "note.txt") << "quarterly figures";
  // Must show up in neither the answer nor the library, which both hold one file.
  std::ofstream(folder / "skip.md") << "ignored";
  const std::string answer =
      ok("cmd_index_folder", "{\"folderPath\":" + quote(folder.string()) + "}");
  EXPECT_EQ(answer, "[" + quote((folder / "note.txt").string()) + "]");
  const json::Node files = parsed(ok("cmd_get_files"));
  ASSERT_EQ(files.kind(), json::Kind::kArray);
  EXPECT_EQ(files.items().size(), 1u);

  // A folder that does not exist gives an empty list, not an error; only the missing argument
  // fails.
  EXPECT_EQ(ok("cmd_index_folder", "{\"folderPath\":" + quote((root_ / "none").string()) + "}"),
            "[]");
  EXPECT_EQ(fail("cmd_index_folder", "{}"),
            "invalid args `folderPath` for command `cmd_index_folder`: command cmd_index_folder "
            "missing required key folderPath");
}

}  // namespace
}  // namespace quelvora::app::testing
