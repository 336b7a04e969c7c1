#include "indexer/index_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "indexer/file_queries.h"
#include "indexer/folder_walk.h"

namespace quelvora::indexer {
namespace {

namespace fs = std::filesystem;

class IndexFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "qv-folder-XXXXXX").string();
    dir_ = mkdtemp(templ.data());
    ASSERT_EQ(setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1), 0);
    auto conn = db::init_db((dir_ / "lib.db").string());
    ASSERT_TRUE(conn) << conn.error().message;
    cell_.conn = std::move(*conn);
    ocr_.tesseract = [](const std::string&) { return std::string("picture words"); };
    ocr_.pdf_via_images = [](const std::string&) { return std::string(); };
    fs::create_directories(dir_ / "docs" / "sub");
  }
  void TearDown() override {
    cell_.conn = db::Connection();
    fs::remove_all(dir_);
  }
  void write(const std::string& rel, const std::string& content) {
    std::ofstream(dir_ / "docs" / rel, std::ios::binary) << content;
  }
  platform::AppHandle app() {
    return platform::AppHandle("test", [this](const std::string& event, const std::string& json) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({event, nlohmann::json::parse(json)});
    });
  }

  fs::path dir_;
  db::DbCell cell_;
  OcrEngine ocr_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

TEST_F(IndexFolderTest, IndexesEveryFileWithProgressAndRebuild) {
  write("a.txt", "alpha words");
  write("b.md", "not taken");
  write("sub/c.jpg", "fake");
  const std::string folder = (dir_ / "docs").string();
  auto result = index_folder(cell_, app(), folder, ocr_);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->size(), 2u);
  ASSERT_EQ(events_.size(), 2u);
  for (std::size_t i = 0; i < events_.size(); ++i) {
    EXPECT_EQ(events_[i].first, "indexing_progress");
    EXPECT_EQ(events_[i].second["current"], i + 1);
    EXPECT_EQ(events_[i].second["total"], 2);
    EXPECT_EQ(events_[i].second["file"], (*result)[i]);
  }
  auto files = get_all_files(cell_.conn);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 2u);
  auto stmt = cell_.conn.prepare("SELECT count(*) FROM files_fts WHERE files_fts MATCH 'picture'");
  ASSERT_TRUE(stmt && stmt->step());
  EXPECT_EQ(*stmt->read_i64(0), 1);

  // Every entry is in the extraction log by the time the command answers.
  std::ifstream log(dir_ / "data" / "Quelvora" / "file_metadata.json");
  const auto doc = nlohmann::json::parse(log);
  EXPECT_EQ(doc["files_processed"].size(), 2u);
  EXPECT_EQ(doc["processing_stats"]["total_files"], 2);
}

TEST_F(IndexFolderTest, MissingFolderAnswersEmptyList) {
  auto result = index_folder(cell_, app(), (dir_ / "nope").string(), ocr_);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(IndexFolderTest, DatabaseFailureEndsTheRunWithItsMessage) {
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) write(name, "some text");
  ASSERT_TRUE(cell_.conn.execute_batch(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON files WHEN "
      "(SELECT count(*) FROM files) >= 1 BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "disk says no");
  EXPECT_EQ(events_.size(), 1u);
  auto files = get_all_files(cell_.conn);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 1u);
}

// Files finish preparing out of order (slow pictures among fast texts); rows, events and the
// answer still follow the walk, and a failure part-way keeps exactly the files before it.
TEST_F(IndexFolderTest, ManyFilesKeepWalkOrderAndStopAtTheFirstFailure) {
  ocr_.tesseract = [](const std::string& path) {
    std::this_thread::sleep_for(std::chrono::milliseconds(path.size() % 7));
    return std::string("picture words");
  };
  for (int i = 0; i < 300; ++i) {
    write((i % 5 == 0 ? "p" : "t") + std::to_string(i) + (i % 5 == 0 ? ".png" : ".txt"),
          "text " + std::to_string(i));
  }
  const std::string folder = (dir_ / "docs").string();
  const std::vector<std::string> walk = collect_folder_files(folder);
  auto result = index_folder(cell_, app(), folder, ocr_);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, walk);
  ASSERT_EQ(events_.size(), walk.size());
  for (std::size_t i = 0; i < walk.size(); ++i) {
    EXPECT_EQ(events_[i].second["current"], i + 1);
    EXPECT_EQ(events_[i].second["file"], walk[i]);
  }

  // Second run: the 151st new row is refused.
  ASSERT_TRUE(cell_.conn.execute_batch(
      "DELETE FROM files; CREATE TRIGGER refuse BEFORE INSERT ON files WHEN "
      "(SELECT count(*) FROM files) >= 150 BEGIN SELECT RAISE(ABORT, 'full'); END;"));
  events_.clear();
  result = index_folder(cell_, app(), folder, ocr_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "full");
  EXPECT_EQ(events_.size(), 150u);
  auto files = get_all_files(cell_.conn);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 150u);
  for (const FileRecord& f : *files) {
    EXPECT_LT(std::find(walk.begin(), walk.end(), f.path) - walk.begin(), 150);
  }
}

// A full disk makes SQLite drop the whole transaction itself: the answer is still that error,
// and every file a progress event announced is in the library.
TEST_F(IndexFolderTest, FullDiskIsReportedAsItself) {
  for (int i = 0; i < 200; ++i) write("f" + std::to_string(i) + ".txt", std::string(3000, 'x'));
  auto pages = cell_.conn.query_single_i64("PRAGMA page_count");
  ASSERT_TRUE(pages);
  ASSERT_TRUE(cell_.conn.execute_batch("PRAGMA max_page_count=" + std::to_string(*pages + 40)));
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "database or disk is full");
  auto files = get_all_files(cell_.conn);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), events_.size());
  EXPECT_LT(events_.size(), 200u);
}

}  // namespace
}  // namespace quelvora::indexer
