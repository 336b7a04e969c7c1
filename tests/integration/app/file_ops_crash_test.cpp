// File operations through quelvora-test-host, killed at random moments, mixed with index runs
// and undos: after every restart the disk, the rows and the activity log agree, and every logged
// move or rename can still be undone.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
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
using quelvora::test_support::read_file;

// One call that may meet a host being killed: no expectation on its outcome.
json call_quietly(int port, const std::string& token, const std::string& cmd, const json& args) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(300, 0);
  auto res = client.Post("/ipc", {{"X-Quelvora-Token", token}},
                         json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
  if (!res || res->status != 200) return json();
  return json::parse(res->body, nullptr, false);
}

json file_operation(const std::string& operation, const std::string& path,
                    const std::optional<std::string>& new_path,
                    const std::optional<std::string>& new_name) {
  json op = {{"operation", operation}, {"file_id", 0},        {"file_path", path},
             {"new_path", nullptr},    {"new_name", nullptr}, {"preview", "p"}};
  if (new_path) op["new_path"] = *new_path;
  if (new_name) op["new_name"] = *new_name;
  return {{"operation", op}, {"batchId", "b"}, {"batchTitle", "t"}};
}

// Where an operation puts its file.
std::string target_of(const json& request) {
  const json& op = request["operation"];
  const fs::path from = op["file_path"].get<std::string>();
  if (op["operation"] == "rename") {
    return (from.parent_path() / op["new_name"].get<std::string>()).string();
  }
  return (fs::path(op["new_path"].get<std::string>()) / from.filename()).string();
}

class FileOpsThroughHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(HostProcess::binary())) GTEST_SKIP() << "quelvora-test-host is not built";
    docs_ = root_ / "Docs";
    fs::create_directories(docs_ / "in");
  }
  void TearDown() override { host_.reset(); }

  void start() {
    host_ = std::make_unique<HostProcess>();
    ASSERT_TRUE(host_->start(root_ / "data", {}));
  }
  void end(int signal) {
    if (host_) host_->end(signal);
    host_.reset();
  }
  fs::path library() const { return root_ / "data" / "app.quelvora" / "ostrevane.db"; }

  // Files whose contents name them, indexed into the library; the id of each file's row.
  void make_library(int files) {
    for (int i = 0; i < files; ++i) {
      std::ofstream(docs_ / "in" / ("f" + std::to_string(i) + ".txt")) << "file " << i;
    }
    start();
    ASSERT_EQ(host_->ipc("cmd_add_watched_folder", {{"folderPath", docs_.string()}})["ok"], true);
    ASSERT_EQ(host_->ipc("cmd_index_folder", {{"folderPath", docs_.string()}})["ok"], true);
    end(SIGTERM);
    auto conn = quelvora::db::Connection::open(library().string());
    ASSERT_TRUE(conn);
    auto stmt = conn->prepare("SELECT id, path FROM files");
    ASSERT_TRUE(stmt);
    while (*stmt->step() == quelvora::db::StepResult::kRow) {
      id_of_[read_file(*stmt->read_text(1))] = *stmt->read_i64(0);
    }
    ASSERT_EQ(id_of_.size(), static_cast<size_t>(files));
  }

  // Every regular file below Docs, by path, with its content.
  std::map<std::string, std::string> disk_files() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(docs_)) {
      if (e.is_regular_file()) files[e.path().string()] = read_file(e.path());
    }
    return files;
  }

  // The folders below Docs other than Docs/in.
  std::vector<std::string> extra_folders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(docs_)) {
      if (e.is_directory() && e.path() != docs_ / "in") out.push_back(e.path().string());
    }
    return out;
  }

  // Random moves and renames of the files where they are now; each new place is new.
  std::vector<json> random_operations(std::mt19937& rng, int count, int round) {
    std::vector<std::string> paths;
    for (const auto& [path, content] : disk_files()) paths.push_back(path);
    std::shuffle(paths.begin(), paths.end(), rng);
    std::vector<json> ops;
    for (int k = 0; k < count && k < static_cast<int>(paths.size()); ++k) {
      const std::string tag = "r" + std::to_string(round) + "k" + std::to_string(k);
      if (rng() % 3 == 0) {
        ops.push_back(file_operation("rename", paths[k], std::nullopt, tag + ".txt"));
      } else {
        const std::string folder =
            (docs_ / "out" / ("r" + std::to_string(round)) / ("d" + std::to_string(rng() % 4)))
                .string();
        ops.push_back(file_operation("move", paths[k], folder, std::nullopt));
      }
    }
    return ops;
  }

  // With the host stopped: no pending record, every row at a file of its own, every file with
  // the row it had from the start, every file once, and each file's newest logged operation
  // that is not undone leading to where the file is.
  void expect_agreement() {
    auto conn = quelvora::db::Connection::open(library().string());
    ASSERT_TRUE(conn);
    EXPECT_EQ(*conn->query_single_i64("SELECT COUNT(*) FROM pending_file_operations"), 0);
    const auto files = disk_files();
    std::set<std::string> contents;
    for (const auto& [path, content] : files) contents.insert(content);
    EXPECT_EQ(contents.size(), id_of_.size()) << "a file was lost or doubled";
    EXPECT_EQ(files.size(), id_of_.size());
    std::map<std::string, int64_t> rows;
    auto stmt = conn->prepare("SELECT id, path FROM files");
    ASSERT_TRUE(stmt);
    while (*stmt->step() == quelvora::db::StepResult::kRow) {
      rows[*stmt->read_text(1)] = *stmt->read_i64(0);
    }
    for (const auto& [path, id] : rows) {
      EXPECT_TRUE(files.count(path)) << "row " << id << " at " << path << " where nothing is";
    }
    std::map<int64_t, std::string> place_of;
    for (const auto& [path, content] : files) {
      auto row = rows.find(path);
      if (row == rows.end()) {
        ADD_FAILURE() << "no row for " << path;
        continue;
      }
      EXPECT_EQ(row->second, id_of_[content]) << path << " holds another file's row";
      place_of[row->second] = path;
    }
    auto logged = conn->prepare(
        "SELECT a.file_id, a.new_path, (SELECT COUNT(*) FROM operation_objects o WHERE "
        "o.log_id = a.id) FROM activity_log a WHERE a.undone = 0 AND a.operation IN ('move', "
        "'rename') AND a.id = (SELECT MAX(b.id) FROM activity_log b WHERE b.file_id = a.file_id "
        "AND b.undone = 0 AND b.operation IN ('move', 'rename'))");
    ASSERT_TRUE(logged);
    while (*logged->step() == quelvora::db::StepResult::kRow) {
      const int64_t id = *logged->read_i64(0);
      EXPECT_EQ(*logged->read_text(1), place_of[id]) << "file " << id;
      EXPECT_EQ(*logged->read_i64(2), 1) << "file " << id << " has no recorded identity";
    }
  }

  // Undoes every logged operation, newest first: each undo succeeds and every file is back
  // where it began, with no folder the moves made left behind.
  void undo_everything() {
    std::vector<int64_t> ids;
    {
      auto conn = quelvora::db::Connection::open(library().string());
      ASSERT_TRUE(conn);
      auto stmt = conn->prepare(
          "SELECT id FROM activity_log WHERE undone = 0 AND operation IN ('move', 'rename') "
          "ORDER BY id DESC");
      ASSERT_TRUE(stmt);
      while (*stmt->step() == quelvora::db::StepResult::kRow) ids.push_back(*stmt->read_i64(0));
    }
    start();
    for (int64_t id : ids) {
      auto answer = host_->ipc("cmd_undo_operation", {{"logId", id}});
      EXPECT_EQ(answer["ok"], true) << "entry " << id << ": " << answer.dump();
    }
    end(SIGTERM);
    for (const auto& [path, content] : disk_files()) {
      EXPECT_EQ(path, (docs_ / "in" / ("f" + content.substr(5) + ".txt")).string());
    }
    EXPECT_EQ(extra_folders(), std::vector<std::string>{});
    expect_agreement();
  }

  // How many records a kill left whose disk change had already happened.
  int pending_done_on_disk() {
    auto conn = quelvora::db::Connection::open(library().string());
    if (!conn) return 0;
    auto stmt = conn->prepare("SELECT target, inode FROM pending_file_operations");
    int done = 0;
    while (stmt && *stmt->step() == quelvora::db::StepResult::kRow) {
      struct stat st {};
      const std::string target = stmt->read_optional_text(0)->value_or("");
      if (::lstat(target.c_str(), &st) == 0 &&
          static_cast<int64_t>(st.st_ino) == *stmt->read_i64(1)) {
        ++done;
      }
    }
    return done;
  }

  // Sends `ops` one after another on a thread of its own, as the page does.
  std::thread send_async(std::vector<json> ops, std::atomic<int>* answered = nullptr) {
    const int port = host_->port();
    const std::string token = host_->token();
    return std::thread([=] {
      for (const auto& op : ops) {
        if (call_quietly(port, token, "cmd_execute_file_operation", op).is_null()) return;
        if (answered) ++*answered;
      }
    });
  }

  quelvora::test_support::TempDir tmp_{"qv-ops-crash"};
  const std::filesystem::path root_ = tmp_.path();
  std::filesystem::path docs_;
  std::unique_ptr<HostProcess> host_;
  std::map<std::string, int64_t> id_of_;
};

TEST_F(FileOpsThroughHost, SigkillDuringMovesAndRenamesLeavesDiskRowsAndLogInAgreement) {
  make_library(80);
  std::mt19937 rng(21);
  int windows_hit = 0;
  int round = 0;
  // Until a kill has fallen between a disk change and the rows that record it, a few times; on
  // a loaded machine the rounds are slow, so after the first eight time ends the search too.
  const auto began = std::chrono::steady_clock::now();
  const auto searching = [&] {
    return round < 8 ||
           (windows_hit < 2 && std::chrono::steady_clock::now() - began < std::chrono::minutes(3));
  };
  for (; round < 60 && searching(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto ops = random_operations(rng, 40, round);
    start();
    std::thread sender = send_async(ops);
    if (round % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 150000));
    } else {
      // The moment one operation's file shows at its new place, before its rows can be written
      // (the folders are made durable first): on a slow machine chance alone seldom gets there.
      const std::string target = target_of(ops[rng() % std::min<std::size_t>(ops.size(), 12)]);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      struct stat st {};
      while (::lstat(target.c_str(), &st) != 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
    }
    end(SIGKILL);
    sender.join();
    windows_hit += pending_done_on_disk();
    start();  // settles what the kill interrupted
    end(SIGTERM);
    expect_agreement();
    if (HasFailure()) break;
  }
  std::printf("kills between a disk change and its rows: %d in %d rounds\n", windows_hit, round);
  EXPECT_GE(windows_hit, 1) << "no kill fell inside the window in " << round << " rounds";
  undo_everything();
}

TEST_F(FileOpsThroughHost, AnIndexRunBesideMovesLeavesNoRowWhereNothingIs) {
  make_library(600);
  std::mt19937 rng(5);
  auto ops = random_operations(rng, 150, 0);
  start();
  std::thread run([port = host_->port(), token = host_->token(), docs = docs_.string()] {
    call_quietly(port, token, "cmd_index_folder", {{"folderPath", docs}});
  });
  std::thread sender = send_async(ops);
  sender.join();
  run.join();
  end(SIGTERM);
  expect_agreement();
}

// Rounds of index runs, moves, renames and undos at once, some ended by SIGKILL.
TEST_F(FileOpsThroughHost, MixedRunsOperationsUndosAndKillsKeepEveryFileOnceAndUndoable) {
  make_library(120);
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<int64_t> undoable;
    {
      auto conn = quelvora::db::Connection::open(library().string());
      ASSERT_TRUE(conn);
      auto stmt = conn->prepare(
          "SELECT id FROM activity_log WHERE undone = 0 AND operation IN ('move', 'rename')");
      while (stmt && *stmt->step() == quelvora::db::StepResult::kRow) {
        undoable.push_back(*stmt->read_i64(0));
      }
    }
    auto ops = random_operations(rng, 30, round);
    start();
    const int port = host_->port();
    const std::string token = host_->token();
    std::thread run([=, docs = docs_.string()] {
      call_quietly(port, token, "cmd_index_folder", {{"folderPath", docs}});
    });
    std::thread sender = send_async(ops);
    std::shuffle(undoable.begin(), undoable.end(), rng);
    undoable.resize(std::min<size_t>(undoable.size(), 6));
    std::thread undoer([=] {
      // An entry whose file moved on since is refused, which is right; the rest go back.
      for (int64_t id : undoable) call_quietly(port, token, "cmd_undo_operation", {{"logId", id}});
    });
    const bool kill_it = rng() % 2 == 0;
    if (kill_it) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200000));
    if (!kill_it) {
      run.join();
      sender.join();
      undoer.join();
    }
    end(kill_it ? SIGKILL : SIGTERM);
    if (kill_it) {
      run.join();
      sender.join();
      undoer.join();
      start();
      end(SIGTERM);
    }
    expect_agreement();
    if (HasFailure()) break;
  }
  undo_everything();
}

}  // namespace
