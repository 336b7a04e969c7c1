/*
 * Runs the file commands against real files in a watched folder and compares the answer, the disk,
 * the library rows and the activity log. Requests are JSON text assembled by hand, with paths
 * escaped by `quote`. The tests cover a move and its undo, operations that are skipped or refused,
 * and opening a file through an opener that launches nothing. The watched folder has to be
 * registered before any operation, since targets outside such folders are refused.
 */
#include <fstream>

#include "app_fixture.h"
#include "platform/opener.h"

namespace quelvora::app::testing {
namespace {

namespace fs = std::filesystem;

class FileCommands : public AppFixture {
 protected:
  // The base class has already built a table around a handle without this opener. Both handle and
  // table are therefore replaced, while the state and its library are kept.
  void SetUp() override {
    AppFixture::SetUp();
    opener_ = std::make_shared<platform::RefusingOpener>();
    app_ = std::make_shared<platform::AppHandle>("0.1.0", nullptr, opener_);
    table_ = std::make_unique<std::vector<ipc::CommandSpec>>(command_table(state_, app_));
    watched_ = root_ / "docs";
    fs::create_directories(watched_);
    ok("cmd_add_watched_folder", "{\"folderPath\":" + quote(watched_.string()) + "}");
  }

  std::string file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path.string();
  }

  // `extra` is pasted in just before the closing brace, so it must be empty or begin with a comma,
  // as in ,"new_name":"gone".
  static std::string op(const std::string& operation, const std::string& path,
                        const std::string& extra = "") {
    return "{\"operation\":\"" + operation + "\",\"file_id\":0,\"file_path\":" + quote(path) +
           ",\"preview\":\"\"" + extra + "}";
  }

  std::shared_ptr<platform::RefusingOpener> opener_;
  fs::path watched_;
};

TEST_F(FileCommands, ExecuteAnswersTheNewPathAsJsonText) {
  // The quotes in the name would break the JSON of the request or the answer if either side left
  // out the escaping.
  int64_t id = add_file(file(watched_ / "a \"b\".pdf"));
  auto answer = ok(
      "cmd_execute_file_operation",
      "{\"operation\":" + op("move", (watched_ / "a \"b\".pdf").string(), ",\"new_path\":\"Sub\"") +
          ",\"batchTitle\":\"Only a title\"}");
  // The relative "Sub" is resolved to a folder under `docs`, which the move creates, and the file
  // keeps its name.
  const std::string target = (watched_ / "Sub" / "a \"b\".pdf").string();
  EXPECT_EQ(answer, quote(target));
  EXPECT_TRUE(fs::exists(target));
  // The request carried file_id 0, yet the row with the real id follows the file, so the row isn't
  // chosen by the id sent.
  EXPECT_EQ(*conn()->query_single_text("SELECT path FROM files WHERE id=" + std::to_string(id)),
            target);
  // A title without a batch id is dropped: both columns stay NULL.
  EXPECT_EQ(*conn()->query_single_i64(
                "SELECT COUNT(*) FROM activity_log WHERE batch_id IS NULL AND batch_title IS NULL"),
            1);
  auto log = parsed(ok("cmd_get_activity_log", R"({"limit":100})"));
  ASSERT_EQ(log.items().size(), 1u);
  // The library is new and the move is its only logged operation, so its entry has id 1.
  auto undo = ok("cmd_undo_operation", R"({"logId":1})");
  EXPECT_EQ(undo, "\"Undo successful for operation: move\"");
  EXPECT_TRUE(fs::exists(watched_ / "a \"b\".pdf"));
  // An entry can be undone once; the second attempt no longer finds it.
  EXPECT_EQ(fail("cmd_undo_operation", R"({"logId":1})"), "Query returned no rows");
}

TEST_F(FileCommands, SkippedAndRefusedOperationsAreErrors) {
  // The text NULL, even padded with spaces, counts as an unknown path and is skipped.
  EXPECT_EQ(fail("cmd_execute_file_operation",
                 "{\"operation\":" + op("delete", " NULL ") + ",\"batchId\":\"b\"}"),
            "Skipped delete: file path is unknown or does not exist.");
  // The application's own data folder stays out of reach even inside a watched folder.
  ok("cmd_add_watched_folder", "{\"folderPath\":" + quote((root_ / "data").string()) + "}");
  auto db = db_path_;
  EXPECT_EQ(fail("cmd_execute_file_operation", "{\"operation\":" + op("delete", db) + "}"),
            "Refused: " + db + " is a system path");
  EXPECT_TRUE(fs::exists(db));
  // A refused delete still leaves a trace in the log, under its own operation name.
  EXPECT_EQ(*conn()->query_single_text("SELECT operation FROM activity_log"), "delete_failed");

  // Nor can anything be put there, or outside the watched folders.
  const std::string doc = file(watched_ / "doc.txt");
  const fs::path conversations = root_ / "data" / "app.quelvora" / "conversations";
  // The `data` folder is watched by now, so its two cases show that the system path rule outranks
  // watching. The last case climbs seven levels, more than the temporary folder is deep, and since
  // `..` at the root stays there it ends at /tmp.
  struct Case {
    std::string new_path;
    std::string error;
  } cases[] = {
      {(conversations / "new").string(),
       "Refused: " + (conversations / "new").string() + " is a system path"},
      {(root_ / "data").string(), "Refused: " + (root_ / "data").string() + " is a system path"},
      {(root_ / "elsewhere").string(),
       "Refused: " + (root_ / "elsewhere").string() + " is not inside a watched folder"},
      {"../../../../../../../tmp", "Refused: /tmp is not inside a watched folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_path);
    EXPECT_EQ(fail("cmd_execute_file_operation",
                   "{\"operation\":" + op("move", doc, ",\"new_path\":" + quote(c.new_path)) + "}"),
              c.error);
    // The source must survive each refusal, also because the next case moves the same file.
    EXPECT_TRUE(fs::exists(doc));
  }
  // The refusal comes before any target folder is created.
  EXPECT_FALSE(fs::exists(conversations / "new"));
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  // The application's folder itself is no rename source either.
  const std::string app_dir = (root_ / "data" / "app.quelvora").string();
  EXPECT_EQ(fail("cmd_execute_file_operation",
                 "{\"operation\":" + op("rename", app_dir, ",\"new_name\":\"gone\"") + "}"),
            "Refused: " + app_dir + " is a system path");
}

TEST_F(FileCommands, OpenFileLaunchesNothingInTheTestHost) {
  // Spaces, quotes and an ampersand show that the path reaches the opener unchanged.
  const std::string path = file(watched_ / "a&b \"c\".pdf");
  EXPECT_EQ(fail("cmd_open_file", "{\"path\":" + quote(path) + "}"), platform::kOpenRefusedText);
  // The opener records what it was asked to open even though it refuses, so exactly one request is
  // expected.
  EXPECT_EQ(opener_->requested(), std::vector<std::string>{path});
}

}  // namespace
}  // namespace quelvora::app::testing
