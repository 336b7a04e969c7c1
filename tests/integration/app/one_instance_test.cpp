// One process per library: a second quelvora-test-host started on the same data folder while the
// first is in the middle of a batch of moves stops before it reads or settles anything, and the
// first records every move exactly once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "support/host_process.h"
#include "support/test_kit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quelvora::test_support::HostProcess;

class OneInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(HostProcess::binary())) GTEST_SKIP() << "quelvora-test-host is not built";
    docs_ = root_ / "Docs";
    fs::create_directories(docs_ / "in");
    fs::create_directories(docs_ / "out");
  }
  void TearDown() override { host_.reset(); }

  int64_t count(const std::string& sql) {
    auto conn = quelvora::db::Connection::open(library().string());
    EXPECT_TRUE(conn);
    if (!conn) return -1;
    auto n = conn->query_single_i64(sql);
    EXPECT_TRUE(n) << sql;
    return n ? *n : -1;
  }

  fs::path data_folder() const { return root_ / "data" / "app.quelvora"; }
  fs::path library() const { return data_folder() / "ostrevane.db"; }

  quelvora::test_support::TempDir tmp_{"qv-one-instance"};
  const std::filesystem::path root_ = tmp_.path();
  std::filesystem::path docs_;
  std::unique_ptr<HostProcess> host_;
};

json move_request(const std::string& path, const std::string& to) {
  return {{"operation",
           {{"operation", "move"},
            {"file_id", 0},
            {"file_path", path},
            {"new_path", to},
            {"new_name", nullptr},
            {"preview", "p"}}},
          {"batchId", "batch-1"},
          {"batchTitle", "Tidy up"}};
}

TEST_F(OneInstance, ASecondStartDuringABatchOfMovesRefusesAndTheFirstRecordsEachMoveOnce) {
  constexpr int kFiles = 240;
  constexpr int kThreads = 4;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(docs_ / "in" / ("f" + std::to_string(i) + ".txt")) << "file " << i;
  }
  host_ = std::make_unique<HostProcess>();
  ASSERT_TRUE(host_->start(root_ / "data", {}));
  ASSERT_EQ(host_->ipc("cmd_add_watched_folder", {{"folderPath", docs_.string()}})["ok"], true);
  ASSERT_EQ(host_->ipc("cmd_index_folder", {{"folderPath", docs_.string()}})["ok"], true);

  // Each thread holds back its last move until the second start has been refused twice, so those
  // starts meet a batch whose moves are both behind and ahead of them.
  std::mutex mutex;
  std::condition_variable refused_cv;
  int refused = 0;
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", host_->port());
      client.set_read_timeout(300, 0);
      for (int i = t; i < kFiles; i += kThreads) {
        if (i + kThreads >= kFiles) {
          std::unique_lock lock(mutex);
          refused_cv.wait(lock, [&] { return refused >= 2; });
        }
        const std::string from = (docs_ / "in" / ("f" + std::to_string(i) + ".txt")).string();
        auto res = client.Post("/ipc", {{"X-Quelvora-Token", host_->token()}},
                               json{{"cmd", "cmd_execute_file_operation"},
                                    {"args", move_request(from, (docs_ / "out").string())}}
                                   .dump(),
                               "application/json");
        const json reply = res ? json::parse(res->body, nullptr, false) : json();
        (reply.is_object() && reply["ok"] == true ? answered : failed)++;
      }
    });
  }
  std::vector<HostProcess::Outcome> second;
  while (answered + failed < kFiles) {
    second.push_back(HostProcess::run_to_end(root_ / "data"));
    std::lock_guard lock(mutex);
    ++refused;
    refused_cv.notify_all();
  }
  for (auto& t : threads) t.join();
  ASSERT_GE(second.size(), 2u);
  const std::string line = "Quelvora is already running on this library (" +
                           data_folder().string() + "); close it first.\n";
  for (const auto& s : second) {
    EXPECT_FALSE(s.served);
    EXPECT_NE(s.status, 0);
    EXPECT_NE(s.err.find(line), std::string::npos) << s.err;
    // Stopped before the library was opened.
    EXPECT_EQ(s.err.find("before db::init_db"), std::string::npos) << s.err;
  }
  EXPECT_EQ(failed, 0);
  host_->end(SIGTERM);

  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log WHERE operation = 'move'"), kFiles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log"), kFiles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM move_transactions"), kFiles);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT original_path) FROM move_transactions"), kFiles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_file_operations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path LIKE '%/out/f%'"), kFiles);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(fs::exists(docs_ / "out" / ("f" + std::to_string(i) + ".txt"))) << i;
  }

  // Once the first has ended, the library is free again, and nothing was left to settle.
  host_ = std::make_unique<HostProcess>();
  ASSERT_TRUE(host_->start(root_ / "data", {}));
  host_->end(SIGTERM);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_log"), kFiles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM move_transactions"), kFiles);
}

// The lock is the data folder's own: a lock file deleted, or deleted and made again, while the
// first host runs frees nothing, and the library is free once that host has ended.
TEST_F(OneInstance, ALockFileDeletedWhileHeldLeavesTheLibraryHeld) {
  host_ = std::make_unique<HostProcess>();
  ASSERT_TRUE(host_->start(root_ / "data", {}));
  const fs::path lock = data_folder() / "instance.lock";
  const std::string line = "Quelvora is already running on this library (" +
                           data_folder().string() + "); close it first.\n";
  for (const bool made_again : {false, true}) {
    SCOPED_TRACE(made_again ? "deleted and made again" : "deleted");
    // A refused start stops at the folder's lock, before it makes a lock file.
    if (made_again) {
      std::ofstream(lock).close();
    } else {
      ASSERT_TRUE(fs::remove(lock));
    }
    HostProcess::Outcome second = HostProcess::run_to_end(root_ / "data");
    EXPECT_FALSE(second.served);
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.err.find(line), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("before db::init_db"), std::string::npos) << second.err;
  }
  host_->end(SIGTERM);
  host_ = std::make_unique<HostProcess>();
  EXPECT_TRUE(host_->start(root_ / "data", {}));
}

// A host that was killed holds nothing: the system dropped its lock with the process.
TEST_F(OneInstance, AKilledHostLeavesTheLibraryFree) {
  host_ = std::make_unique<HostProcess>();
  ASSERT_TRUE(host_->start(root_ / "data", {}));
  HostProcess::Outcome held = HostProcess::run_to_end(root_ / "data");
  EXPECT_FALSE(held.served);
  EXPECT_EQ(held.status, 1) << held.err;
  host_->end(SIGKILL);
  host_ = std::make_unique<HostProcess>();
  EXPECT_TRUE(host_->start(root_ / "data", {}));
}

}  // namespace
