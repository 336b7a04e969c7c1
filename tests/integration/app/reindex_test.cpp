/*
 * Runs the reindex command of the back end over small folders of text files, with a scripted fake
 * AI service answering the classification requests. The fixture swaps the base fixture's state for
 * one that talks to the fake and records every emitted event. A run first extracts and stores the
 * files, then classifies them if an API key is set. Each test therefore writes files, sets the key
 * where classification matters, reindexes, and compares the returned count with the events, the
 * captured standard error and the database rows.
 */
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "app_fixture.h"
#include "support/fake_ai_service.h"
#include "support/test_kit.h"

namespace quelvora::app::testing {
namespace {

using quelvora::testing::FakeAiService;
using quelvora::testing::ScriptedReply;

// The back end pointed at the fake AI service, with every event kept.
class Reindex : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    fake_ = FakeAiService::start();
    ASSERT_TRUE(fake_);
    // The base fixture's table and state are dropped before the same database path is opened again
    // below.
    table_.reset();
    state_.reset();
    app_ = std::make_shared<platform::AppHandle>(
        "0.1.0", [this](const std::string& name, const std::string& payload) {
          // The tests read the events under this same mutex. Name and payload are joined by one
          // space, which is where the order check later splits them.
          std::lock_guard lock(events_mutex_);
          events_.push_back(name + " " + payload);
        });
    auto conn = db::init_db(db_path_);
    ASSERT_OK(conn);
    // The state takes over the connection, and the fake's base URL sends classification requests
    // to the fake.
    auto state = make_app_state(std::move(*conn), fake_->base_url());
    ASSERT_OK(state);
    state_ = *state;
    table_ = std::make_unique<std::vector<ipc::CommandSpec>>(command_table(state_, app_));
    folder_ = root_ / "docs";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    table_.reset();
    state_.reset();
    // The fake goes after the state that was given its URL.
    fake_.reset();
    AppFixture::TearDown();
  }

  void write(const std::string& name, const std::string& text) {
    // Truncating lets a test write the same name twice to change a file's text.
    std::ofstream(folder_ / name, std::ios::trunc) << text;
  }
  // Returns the raw payload: the file count as text on success, the error text on failure. The log
  // holds the standard error of the latest run only.
  std::string reindex(const std::filesystem::path& folder, bool expect_ok = true) {
    const std::string args = "{\"folderPath\":" + quote(folder.string()) + "}";
    ::testing::internal::CaptureStderr();
    Reply r = call("cmd_reindex_folder", args);
    log_ = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.ok, expect_ok) << r.payload << "\n" << log_;
    return r.payload;
  }
  void set_key() { EXPECT_EQ(ok("cmd_set_api_key", R"({"key":"sk-test-key-123456"})"), "null"); }
  std::vector<std::string> events_named(const std::string& prefix) {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
  }
  std::string path_of(const char* name) { return (folder_ / name).string(); }
  int64_t count(const std::string& sql) { return *conn()->query_single_i64(sql); }

  std::unique_ptr<FakeAiService> fake_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
  std::filesystem::path folder_;
  std::string log_;
};

TEST_F(Reindex, IndexesThenClassifiesEveryFileInOrder) {
  write("a.txt", "Invoice number 12 total 40 EUR from ACME");
  write("b.txt", "Employment contract between two parties");
  write("c.txt", "Meeting notes about the quarterly plan");
  write("skip.md", "not supported");
  set_key();
  EXPECT_EQ(reindex(folder_), "3");
  std::vector<std::string> order;
  {
    std::lock_guard lock(events_mutex_);
    // Keeps the event's name alone, up to the first space.
    for (const auto& e : events_) order.push_back(e.substr(0, e.find(' ')));
  }
  // Three progress events come first, then a classified and progress pair for each file, nine in
  // all; skip.md adds none.
  std::vector<std::string> expected(3, "indexing_progress");
  for (int i = 0; i < 3; ++i) {
    expected.push_back("file_classified");
    expected.push_back("classify_progress");
  }
  EXPECT_EQ(order, expected);
  // The walk's order is not fixed, so the last file's name is left open: one check covers the text
  // up to the folder, the next the ending.
  const std::string last = events_named("indexing_progress").back();
  EXPECT_EQ(last.rfind("indexing_progress {\"current\":3,\"file\":\"" + folder_.string(), 0), 0u)
      << last;
  EXPECT_NE(last.find(".txt\",\"total\":3}"), std::string::npos) << last;
  EXPECT_EQ(events_named("classify_progress"),
            (std::vector<std::string>{"classify_progress {\"current\":1,\"total\":3}",
                                      "classify_progress {\"current\":2,\"total\":3}",
                                      "classify_progress {\"current\":3,\"total\":3}"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE category IS NOT NULL AND embedding != '[]'"),
            3);
  EXPECT_NE(log_.find("[REINDEX] Reindexing folder " + folder_.string() +
                      " (3 files): re-extract + reclassify\n"),
            std::string::npos)
      << log_;
  EXPECT_NE(
      log_.find("[REINDEX] Done: reindexed and reclassified 3 files in " + folder_.string() + "\n"),
      std::string::npos)
      << log_;
}

TEST_F(Reindex, WithoutAKeyNothingIsSentAndTheCountStands) {
  write("a.txt", "alpha");
  write("b.txt", "beta");
  // The count is of files indexed, so it does not depend on classification.
  EXPECT_EQ(reindex(folder_), "2");
  EXPECT_TRUE(events_named("classify_progress").empty());
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_NE(log_.find("[REINDEX] No API key set, skipping reclassification\n"), std::string::npos);
  EXPECT_EQ(log_.find("[REINDEX] Done"), std::string::npos);
}

TEST_F(Reindex, AFailingFileEndsTheRunBeforeClassification) {
  write("a.txt", "first file");
  write("b.txt", "second file");
  write("c.txt", "third file");
  // The second file of the walk, whichever it is, cannot be stored.
  exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON files WHEN (SELECT COUNT(*) FROM files) = 1 "
      "BEGIN SELECT RAISE(ABORT, 'second file refused'); END;");
  // With a key set, the missing classification below can only come from the failed file.
  set_key();
  EXPECT_EQ(reindex(folder_, false), "second file refused");
  // The file stored before the failure keeps its row, and the refused one sends no progress event.
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(events_named("indexing_progress").size(), 1u);
  EXPECT_TRUE(events_named("classify_progress").empty());
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_EQ(log_.find("[REINDEX] Done"), std::string::npos);
}

TEST_F(Reindex, FailedClassificationsAreLinesAndTheCountStands) {
  write("a.txt", "first file");
  write("b.txt", "second file");
  // One scripted failure for each of the two files.
  for (int i = 0; i < 2; ++i) {
    fake_->script("/chat/completions", ScriptedReply{500, R"({"error":"down"})"});
  }
  set_key();
  EXPECT_EQ(reindex(folder_), "2");
  EXPECT_EQ(events_named("classify_progress").size(), 2u);
  // The page learns of each failure too, with the error's text; the walk decides the order.
  std::string failed;
  for (const auto& e : events_named("classify_failed")) failed += e + "\n";
  EXPECT_EQ(events_named("classify_failed").size(), 2u) << failed;
  for (const char* name : {"a.txt", "b.txt"}) {
    SCOPED_TRACE(name);
    // Ids follow the walk's order, so each is looked up by name. The colon or brace after the id
    // in the checks keeps 1 from matching 12.
    int64_t id = count("SELECT id FROM files WHERE filename = '" + std::string(name) + "'");
    EXPECT_NE(log_.find("[REINDEX] Reclassify failed for file " + std::to_string(id) + ": "),
              std::string::npos)
        << log_;
    EXPECT_NE(
        failed.find("classify_failed {\"error\":\"OpenAI API error: status=500 Internal Server "
                    "Error body={\\\"error\\\":\\\"down\\\"}\",\"file_id\":" +
                    std::to_string(id) + "}\n"),
        std::string::npos)
        << failed;
  }
  EXPECT_NE(log_.find("[REINDEX] Done: reindexed and reclassified 2 files in "), std::string::npos);
}

TEST_F(Reindex, AMissingFolderAnswersZero) {
  // A folder that does not exist is a success with nothing to do, not an error.
  EXPECT_EQ(reindex(root_ / "missing"), "0");
  EXPECT_NE(log_.find("(0 files): re-extract + reclassify"), std::string::npos);
}

TEST_F(Reindex, ChangedTextMatchesItsNewWordsOnly) {
  write("note.txt", "zebra savanna stripes");
  EXPECT_EQ(reindex(folder_), "1");
  auto matches = [&](const char* word) {
    return count("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH '" + std::string(word) +
                 "'");
  };
  EXPECT_EQ(matches("zebra"), 1);
  write("note.txt", "penguin glacier ice");
  EXPECT_EQ(reindex(folder_), "1");
  EXPECT_EQ(matches("zebra"), 0);
  EXPECT_EQ(matches("penguin"), 1);
  // A file hidden as a saved conversation is indexed again but left out of the full-text table.
  exec("UPDATE files SET is_hidden = 1, category = 'conversation'");
  EXPECT_EQ(reindex(folder_), "1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts"), 0);
  // A deleted file found again at its path comes back into it.
  exec("UPDATE files SET category = NULL");
  // The row is still hidden here, but no longer a conversation, so this run makes it visible and
  // searchable again.
  EXPECT_EQ(reindex(folder_), "1");
  EXPECT_EQ(matches("penguin"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE is_hidden = 0"), 1);
}

}  // namespace
}  // namespace quelvora::app::testing
