// The whole back end in-process: setup on a private data folder, the real task runner and the
// command table. Long or blocked commands must not hold back others.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/backend.h"
#include "support/test_kit.h"

namespace quelvora::app {
namespace {

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = Backend::start();
    ASSERT_OK(b);
    backend_ = std::move(*b);
  }
  // Shutdown has 30 seconds to finish the running work; a command that never ends fails the test
  // here.
  void TearDown() override {
    ASSERT_TRUE(backend_->shutdown(std::chrono::seconds(30)));
    backend_.reset();
  }

  // `promise` must stay declared before `future`, whose initializer takes the future from it.
  struct Pending {
    std::promise<std::pair<bool, std::string>> promise;
    std::future<std::pair<bool, std::string>> future = promise.get_future();
  };

  // The responder shares ownership of the Pending, so a late answer still has somewhere to go if
  // the caller has dropped its pointer. A second answer would make `set_value` throw.
  std::shared_ptr<Pending> send(const std::string& name, const std::string& args = "{}") {
    auto p = std::make_shared<Pending>();
    backend_->handler()(name, args, platform::Responder([p](bool ok, std::string payload) {
                          p->promise.set_value({ok, std::move(payload)});
                        }));
    return p;
  }

  test_support::TempDir tmp_{"qv-backend-test"};
  const std::filesystem::path root_ = tmp_.path();
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", (root_ / "data").string()};
  std::unique_ptr<Backend> backend_;
};

TEST_F(BackendTest, ABlockedCommandDoesNotDelayGetApiKey) {
  // Stored and awaited before the lock is taken, so the later read has a known value to return.
  auto set = send("cmd_set_api_key", R"({"key":"k1"})");
  EXPECT_TRUE(set->future.get().first);
  std::vector<std::shared_ptr<Pending>> blocked;
  {
    // Hold the library the way a long indexing run does.
    auto db_lock = backend_->state()->db->lock();
    for (int i = 0; i < 8; ++i) blocked.push_back(send("cmd_get_files"));
    // Waits without a time limit while the lock is held: if the key's command needed the library
    // or a thread taken by the eight blocked calls, the test would hang here.
    auto key = send("cmd_get_api_key")->future.get();
    EXPECT_TRUE(key.first);
    EXPECT_EQ(key.second, "\"k1\"");
    for (auto& b : blocked) {
      // A zero wait only polls. Timeout means the call is still unanswered, which shows that the
      // key came back while these were really blocked.
      EXPECT_EQ(b->future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
  }
  // The lock was released with the scope above, so the blocked calls can finish, and an empty
  // library lists as [].
  for (auto& b : blocked) EXPECT_EQ(b->future.get(), std::make_pair(true, std::string("[]")));
}

TEST_F(BackendTest, ConcurrentCallsOfOneCommandAreEachAnswered) {
  constexpr int kCalls = 40;
  std::vector<std::shared_ptr<Pending>> distinct, same;
  for (int i = 0; i < kCalls; ++i) {
    // Interleaved with the identical calls below, so that 80 requests for one command are in
    // flight without waiting for each other.
    distinct.push_back(send("cmd_create_category",
                            "{\"name\":\"c" + std::to_string(i) + "\",\"color\":\"#000\"}"));
    same.push_back(send("cmd_create_category", R"({"name":"dup","color":"#000"})"));
  }
  std::set<std::string> ids;
  for (auto& p : distinct) {
    auto r = p->future.get();
    EXPECT_TRUE(r.first) << r.second;
    ids.insert(r.second);
  }
  // A set drops repeats, so 40 entries mean that no two calls received the same answer.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCalls));
  int created = 0;
  for (auto& p : same) {
    auto r = p->future.get();
    if (r.first) {
      ++created;
    } else {
      // The request said "dup" but the message says "Dup": the name is capitalised before it is
      // reported.
      EXPECT_EQ(r.second, "A category named Dup already exists");
    }
  }
  // Of 40 identical requests one wins and the other 39 get the error, whichever order they run in.
  EXPECT_EQ(created, 1);
}

TEST_F(BackendTest, UnknownAndMalformedRequestsAreAnswered) {
  EXPECT_EQ(send("cmd_nope")->future.get(),
            std::make_pair(false, std::string("Command cmd_nope not found")));
  // A number sent as a string is not converted; the error names the argument, the command and both
  // types.
  auto r = send("cmd_get_file_preview", R"({"fileId":"1"})")->future.get();
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second,
            "invalid args `fileId` for command `cmd_get_file_preview`: invalid type: string "
            "\"1\", expected i64");
  // Each test starts with a fresh data folder, so no key has been stored yet.
  EXPECT_EQ(send("cmd_run_agent", R"({"query":"x"})")->future.get(),
            std::make_pair(false, std::string("API key not set")));
}

TEST_F(BackendTest, DataFoldersArePrivate) {
  auto app_dir = root_ / "data" / "app.quelvora";
  for (const auto& dir : {root_ / "data", app_dir, app_dir / "debug_data"}) {
    SCOPED_TRACE(dir.string());
    // The mask keeps just the nine read, write and execute bits, so a set-group-ID bit inherited
    // from a parent folder doesn't matter. What remains must be 0700.
    auto perms = std::filesystem::status(dir).permissions() & std::filesystem::perms::all;
    EXPECT_EQ(perms, std::filesystem::perms::owner_all);
  }
}

}  // namespace
}  // namespace quelvora::app
