// A running back end on a real library file in a private temporary data folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/command_table.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/fts.h"
#include "ipc/dispatcher.h"
#include "json/node.h"
#include "json/writer.h"
#include "support/test_kit.h"

namespace quelvora::app::testing {

// One command's answer: `payload` is JSON text when `ok` is true and the plain error message when
// it is false.
struct Reply {
  bool ok = false;
  std::string payload;
};

class AppFixture : public ::testing::Test {
 protected:
  // Relies on `data_home_` having set XDG_DATA_HOME before this runs, so the library path falls
  // inside the temporary folder. The connection is moved into the state, and later access goes
  // through the state's lock.
  void SetUp() override {
    app_ = std::make_shared<platform::AppHandle>("0.1.0", nullptr);
    db_path_ = db::get_db_path(*app_);
    auto conn = db::init_db(db_path_);
    ASSERT_OK(conn);
    auto state = make_app_state(std::move(*conn));
    ASSERT_OK(state);
    state_ = *state;
    table_ = std::make_unique<std::vector<ipc::CommandSpec>>(command_table(state_, app_));
  }

  // The table goes first because its commands were built from `state_`.
  void TearDown() override {
    table_.reset();
    state_.reset();
  }

  // Runs one command on this thread through the table, as a task would.
  Reply call(const std::string& name, const std::string& args = "{}") {
    Reply reply;
    // Counts answers, since the loop below doesn't stop at a match: an unknown name gives 0 and a
    // name listed twice gives 2, and both fail the check. The responder refers to these locals, so
    // a command must answer before `run_command` returns.
    int answers = 0;
    platform::Responder responder([&](bool ok, std::string payload) {
      ++answers;
      reply = {ok, std::move(payload)};
    });
    for (const auto& c : *table_) {
      if (c.name == name) ipc::run_command(c, args, responder);
    }
    EXPECT_EQ(answers, 1) << name;
    return reply;
  }

  std::string ok(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.payload;
    return r.payload;
  }

  std::string fail(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << ": " << r.payload;
    return r.payload;
  }

  json::Node parsed(const std::string& text) {
    auto node = json::parse(text);
    EXPECT_TRUE(node) << text;
    // An empty node lets the test go on to its own checks after a parse failure instead of
    // dereferencing nothing.
    return node ? *node : json::Node();
  }

  // Holds the library lock for as long as the result lives. Use it within one expression, because
  // a command that needs the library waits while it is held.
  db::LockedDb conn() { return state_->db->lock(); }

  void exec(const std::string& sql) {
    auto st = conn()->execute_batch(sql);
    ASSERT_OK(st) << sql;
  }

  // A file row; returns its id.
  int64_t add_file(const std::string& path, const std::string& category = "", bool hidden = false,
                   const std::string& indexed_at = "2024-01-01 00:00:00") {
    std::string name = std::filesystem::path(path).filename().string();
    // Inserts the row directly, so no file has to exist at `path`. NULLIF stores an empty category
    // as NULL.
    auto st = db::execute_statement(
        *conn(),
        "INSERT INTO files (path, filename, extension, size_bytes, category, indexed_at, "
        "is_hidden) VALUES (?1, ?2, 'pdf', 10, NULLIF(?3, ''), ?4, ?5)",
        path, name, category, indexed_at, int64_t{hidden ? 1 : 0});
    EXPECT_OK(st);
    const int64_t ids[] = {conn()->last_insert_rowid()};
    // The plain insert is followed by an explicit sync so that the full-text index covers the new
    // row too.
    st = db::fts_sync_rows(*conn(), ids);
    EXPECT_OK(st);
    return ids[0];
  }

  // Gives a complete JSON string with its outer quotes, so callers splice it in bare: a "b"
  // becomes "a \"b\"".
  static std::string quote(const std::string& text) {
    std::string out;
    json::append_string(out, text);
    return out;
  }

  // Declaration order matters: `root_` is read from `tmp_`, and `data_home_` from `root_`.
  // Destruction runs in reverse, so the environment setting goes before the folder does.
  test_support::TempDir tmp_{"qv-app-test"};
  const std::filesystem::path root_ = tmp_.path();
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", (root_ / "data").string()};
  std::string db_path_;
  std::shared_ptr<platform::AppHandle> app_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<std::vector<ipc::CommandSpec>> table_;
};

}  // namespace quelvora::app::testing
