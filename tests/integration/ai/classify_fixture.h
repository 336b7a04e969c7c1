// A classification environment on a real library file in a temporary folder, talking to the
// loopback stand-in for the AI service, with every emitted event recorded.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/classify_file.h"
#include "app/app_state.h"
#include "app/classify_commands.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/file_queries.h"
#include "json/node.h"
#include "support/fake_ai_service.h"
#include "support/test_kit.h"

namespace quelvora::ai::testing {

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << e.name << " " << e.payload;
}

class ClassifyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = quelvora::testing::FakeAiService::start();
    ASSERT_TRUE(fake_);
    app_ = std::make_shared<platform::AppHandle>(
        "0.1.0", [this](const std::string& name, const std::string& payload) {
          // The hook runs before the lock is taken, so a test's hook may itself call events()
          // without deadlocking on the non-recursive mutex. The event being reported is not yet in
          // the list at that point.
          if (on_event_) on_event_(name, payload);
          std::lock_guard lock(events_mutex_);
          events_.push_back({name, payload});
        });
    auto conn = db::init_db((root_ / "library.db").string());
    ASSERT_OK(conn);
    auto state = app::make_app_state(std::move(*conn), fake_->base_url());
    ASSERT_OK(state);
    state_ = *state;
    set_key("sk-test-key-123");
  }

  // The state goes first because its client was built with the address of the service released
  // after it.
  void TearDown() override {
    state_.reset();
    fake_.reset();
  }

  ClassifyEnv env() { return app::classify_env(*state_, *app_); }
  // The returned guard holds the database while it lives. Use it as a temporary, as add_row does,
  // or keep its scope short.
  db::LockedDb conn() { return state_->db->lock(); }

  void set_key(const std::string& key) { *state_->api_key->lock() = key; }

  std::string write_file(const std::string& name, const std::string& bytes) {
    const auto path = root_ / name;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the bytes exactly as given, and the temporary stream closes at the end of
    // the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  struct Row {
    std::string path{};
    std::string text{};
    std::optional<std::string> document_date{};
    std::optional<std::string> date_source{};
    int64_t size_bytes = 2048;
    bool hidden = false;
    std::string indexed_at = "2024-01-01 00:00:00";
  };

  int64_t add_row(const Row& r) {
    const std::string name = std::filesystem::path(r.path).filename().string();
    std::string ext = std::filesystem::path(r.path).extension().string();
    // The library keeps extensions without the dot: "/d/a.pdf" gives ".pdf", stored as "pdf". A
    // name with no extension stores an empty string.
    if (!ext.empty()) ext.erase(0, 1);
    auto st = db::execute_statement(
        *conn(),
        "INSERT INTO files (path, filename, extension, size_bytes, extracted_text, document_date, "
        "date_source, indexed_at, is_hidden) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        r.path, name, ext, r.size_bytes, r.text, r.document_date, r.date_source, r.indexed_at,
        int64_t{r.hidden ? 1 : 0});
    EXPECT_OK(st);
    return conn()->last_insert_rowid();
  }

  FileRecord row(int64_t id) {
    auto r = db::get_file_by_id(*conn(), id);
    EXPECT_TRUE(r && *r);
    // A failed query and a missing row both fail the test above, then yield an empty record
    // instead of dereferencing nothing.
    return r && *r ? **r : FileRecord{};
  }

  void script_chat(const std::string& content) {
    fake_->script("/chat/completions",
                  {.body = quelvora::testing::FakeAiService::chat_body(content)});
  }
  void script_chat_failure(int status, const std::string& body = R"({"error":"boom"})") {
    fake_->script("/chat/completions", {.status = status, .body = body});
  }
  // The text is pasted into the reply unchecked, so pass a whole JSON array such as "[0.6,0.8]".
  void script_embedding(const std::string& numbers) {
    fake_->script(
        "/embeddings",
        {.body = R"({"object":"list","data":[{"object":"embedding","index":0,"embedding":)" +
                 numbers + R"(}],"model":"text-embedding-3-small"})"});
  }

  std::vector<quelvora::testing::RecordedRequest> requests(const std::string& suffix) {
    std::vector<quelvora::testing::RecordedRequest> out;
    for (auto& r : fake_->requests()) {
      // The length check comes first because the unsigned subtraction would wrap for a path
      // shorter than the suffix. "/embeddings" matches "/v1/embeddings".
      if (r.path.size() >= suffix.size() &&
          r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        out.push_back(r);
      }
    }
    return out;
  }

  std::vector<Event> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  static json::Node parse(const std::string& text) {
    auto n = json::parse(text);
    EXPECT_TRUE(n) << text;
    return n ? *n : json::Node();
  }

  // Declared first because root_ is initialised from it. Members are destroyed in reverse order,
  // so the folder also outlives the state that works on library.db.
  test_support::TempDir tmp_{"qv-classify-test"};
  const std::filesystem::path root_ = tmp_.path();
  std::unique_ptr<quelvora::testing::FakeAiService> fake_;
  std::shared_ptr<platform::AppHandle> app_;
  std::shared_ptr<app::AppState> state_;
  std::function<void(const std::string&, const std::string&)> on_event_;
  std::mutex events_mutex_;
  std::vector<Event> events_;
};

}  // namespace quelvora::ai::testing
