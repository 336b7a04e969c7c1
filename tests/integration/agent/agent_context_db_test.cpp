// The agent's context readers on a real library file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/agent_context.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/file_queries.h"
#include "search/system_paths.h"
#include "support/test_kit.h"

namespace quelvora::ai {
namespace {

namespace fs = std::filesystem;

// Runs the agent's context readers on a real database in a temporary directory, opened afresh for
// each test. Rows go in through add() or plain SQL, and the readers' texts are then compared with
// exact strings or, for the file lines, with the slower route over the whole file list. The system
// folder set in SetUp decides which of the inserted paths the readers must leave out. The paths
// are only strings in the tables; no test creates the files they name.
class AgentContextDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_db((root_ / "lib.db").string());
    ASSERT_OK(conn);
    conn_ = std::move(*conn);
    // Paths below this root count as system files, which is why several tests insert rows under
    // its conversations folder.
    folders_.roots = {"/home/me/.local/share/app.quelvora"};
  }
  // Assigning an empty connection lets go of the open one before the temporary directory is
  // removed.
  void TearDown() override { conn_ = db::Connection(); }

  void exec(const std::string& sql) {
    auto st = conn_.execute_batch(sql);
    ASSERT_OK(st) << sql;
  }

  // Inserts one row and returns its id. The filename is the last part of the path, and the
  // extension, cluster, text, entities and embedding are the same for all rows, so tests differ
  // only in path, time, hidden flag, category and summary. An absent category or summary leaves
  // the column without a value.
  int64_t add(const std::string& path, const std::string& indexed_at, bool hidden = false,
              const std::optional<std::string>& category = std::nullopt,
              const std::optional<std::string>& summary = std::nullopt) {
    std::string name = fs::path(path).filename().string();
    auto st = db::execute_statement(
        conn_,
        "INSERT INTO files (path, filename, extension, size_bytes, extracted_text, category, "
        "cluster, summary, entities, embedding, indexed_at, is_hidden) VALUES (?1, ?2, 'pdf', 1, "
        "'some text', ?3, 'c', ?4, '{\"vendor\":null}', '[0.5]', ?5, ?6)",
        path, name, category, summary, indexed_at, int64_t{hidden ? 1 : 0});
    EXPECT_OK(st);
    return conn_.last_insert_rowid();
  }

  // The lines as the whole file list gives them: every row, then the visible, non-system ones.
  FileLines lines_from_the_whole_list() {
    // The reference route: load every row, drop the hidden ones, then the system files, and cut to
    // the limit last. Cutting earlier would let excluded rows use up places in the list.
    auto all = db::get_all_files(conn_);
    EXPECT_TRUE(all);
    std::vector<FileRecord> visible;
    for (auto& f : *all) {
      if (!f.is_hidden) visible.push_back(std::move(f));
    }
    return file_lines_from_records(search::exclude_system_files(std::move(visible), folders_),
                                   kContextFileLimit);
  }

  // The order of these members matters: root_ is initialised from tmp_, and since members are
  // destroyed in reverse, conn_ goes before the directory that holds its file.
  test_support::TempDir tmp_{"qv-agent-ctx"};
  const std::filesystem::path root_ = tmp_.path();
  db::Connection conn_;
  text::SystemFolders folders_;
};

// Of the 300 rows, 100 have the plain /docs/a or /docs/b paths and 20 of those are hidden, so 80
// visible ones remain. That is more than the 50 lines expected, so the limit really cuts.
TEST_F(AgentContextDb, NarrowReadGivesTheLinesOfTheWholeList) {
  const char* kinds[] = {"/docs/a",
                         "/home/me/.Trash/x",
                         "/docs/$tmp",
                         "/t/.Trash-1000/f",
                         "/home/me/.local/share/app.quelvora/conversations/c",
                         "/docs/b"};
  for (int i = 0; i < 300; ++i) {
    std::string path = std::string(kinds[i % 6]) + std::to_string(i) + ".pdf";
    // Many rows share a time, so the order among equals is checked too.
    std::string at = "2024-01-" + std::to_string(10 + (i * 7) % 17) + " 00:00:00";
    std::optional<std::string> summary;
    // Every third row gets a 120-letter summary, so both routes must also treat long and absent
    // summaries alike.
    if (i % 3 == 0) summary = std::string(120, 'a' + i % 26);
    add(path, at, i % 5 == 0, i % 4 == 0 ? std::nullopt : std::optional<std::string>("invoice"),
        summary);
  }
  auto narrow = read_context_file_lines(conn_, folders_, kContextFileLimit);
  ASSERT_OK(narrow);
  EXPECT_EQ(narrow->ids.size(), 50u);
  EXPECT_EQ(*narrow, lines_from_the_whole_list());
}

TEST_F(AgentContextDb, HiddenAndSystemFilesHaveNoLine) {
  int64_t kept = add("/docs/kept.pdf", "2024-01-01 00:00:00");
  add("/docs/deleted.pdf", "2024-01-02 00:00:00", /*hidden=*/true);
  add("/home/me/.local/share/app.quelvora/conversations/c.md", "2024-01-03 00:00:00");
  auto lines = read_context_file_lines(conn_, folders_, kContextFileLimit);
  ASSERT_OK(lines);
  EXPECT_EQ(lines->ids, std::vector<int64_t>{kept});
  // A row without a category shows "?" here, while the recent files sample below writes "unknown"
  // for the same row.
  EXPECT_EQ(lines->text,
            "ID:" + std::to_string(kept) +
                " | kept.pdf | cat:? | cluster:c | summary: | entities:{\"vendor\":null}");

  auto recent = recent_files_sample(conn_, folders_, kRecentFileLimit);
  ASSERT_OK(recent);
  EXPECT_EQ(*recent,
            "Recent files sample:\n[ID:" + std::to_string(kept) + "] kept.pdf | category:unknown");
}

// A library without rows is a success with a "None" line or an empty value, not an error.
TEST_F(AgentContextDb, EmptyLibraryTexts) {
  auto lines = read_context_file_lines(conn_, folders_, kContextFileLimit);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, FileLines{});
  EXPECT_EQ(*known_folders_context(conn_, folders_), "Known folders:\n- None");
  EXPECT_EQ(*recent_files_sample(conn_, folders_, kRecentFileLimit),
            "Recent files sample:\n- None");
  EXPECT_TRUE(watched_folder_paths(conn_)->empty());
}

TEST_F(AgentContextDb, RecentFilesStopAtTheLimitWithinTheNewest120) {
  for (int i = 0; i < 130; ++i) {
    // The newest 115 rows are system files, so only five of the 120 read give lines.
    std::string path =
        i < 115 ? "/x/.Trash-1000/f" + std::to_string(i) : "/d/f" + std::to_string(i);
    char at[32];
    // Row i is stamped 200 - i seconds after midnight, so i = 0 gets 00:03:20 and i = 129 gets
    // 00:01:11: a higher number means an older file.
    std::snprintf(at, sizeof at, "2024-01-01 00:%02d:%02d", (200 - i) / 60, (200 - i) % 60);
    add(path, at, false, "bill");
  }
  auto recent = recent_files_sample(conn_, folders_, kRecentFileLimit);
  ASSERT_TRUE(recent);
  // The heading has no line break of its own at the end, so each break stands for one entry: f115
  // to f119. f120 is an ordinary file too, but it is the 121st newest and is not read.
  EXPECT_EQ(std::count(recent->begin(), recent->end(), '\n'), 5) << *recent;
  EXPECT_NE(recent->find("] f115 | category:bill"), std::string::npos);
  EXPECT_EQ(recent->find("] f120 |"), std::string::npos);

  // With 30 ordinary rows the other bound applies, and the sample stops at ten entries.
  exec("DELETE FROM files");
  for (int i = 0; i < 30; ++i) add("/d/g" + std::to_string(i), "2024-02-01 00:00:00");
  recent = recent_files_sample(conn_, folders_, kRecentFileLimit);
  ASSERT_TRUE(recent);
  EXPECT_EQ(std::count(recent->begin(), recent->end(), '\n'), 10);
}

TEST_F(AgentContextDb, KnownFoldersInPathOrderWithoutSystemFolders) {
  exec(
      "INSERT INTO watched_folders (path) VALUES ('/home/me/b'), ('/home/me/A'), "
      "('/home/me/.Trash/x'), ('/home/me/.local/share/app.quelvora/conversations'), "
      "('/gone/missing')");
  auto known = known_folders_context(conn_, folders_);
  ASSERT_OK(known);
  EXPECT_EQ(*known, "Known folders:\n- /gone/missing\n- /home/me/A\n- /home/me/b");
  auto watched = watched_folder_paths(conn_);
  ASSERT_TRUE(watched);
  EXPECT_EQ(watched->size(), 5u);  // every row, system folders too, in the database's order
}

TEST_F(AgentContextDb, UnreadableRowsEndWithTheDatabaseError) {
  add("/docs/a.pdf", "2024-01-01 00:00:00");
  // The blob is a zero byte and 0xFF, which is not valid UTF-8 text. Both file readers must then
  // fail as a whole instead of skipping the row.
  exec("UPDATE files SET filename = x'00ff'");
  auto lines = read_context_file_lines(conn_, folders_, kContextFileLimit);
  ASSERT_FALSE(lines);
  EXPECT_FALSE(lines.error().message.empty());
  EXPECT_FALSE(recent_files_sample(conn_, folders_, kRecentFileLimit));
  exec("DROP TABLE watched_folders");
  EXPECT_FALSE(watched_folder_paths(conn_));
  EXPECT_FALSE(known_folders_context(conn_, folders_));
}

}  // namespace
}  // namespace quelvora::ai
