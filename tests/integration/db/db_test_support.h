// Shared fixtures of the data-store tests: small row builders over the test kit.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/database.h"
#include "platform/app_handle.h"
#include "support/test_kit.h"

namespace quelvora::db::testing {

namespace fs = std::filesystem;

using test_support::ScopedEnv;
using test_support::TempDir;

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline Connection open_or_die(const std::string& path) {
  auto conn = Connection::open(path);
  if (!conn) {
    ADD_FAILURE() << conn.error().message;
    std::abort();
  }
  return std::move(*conn);
}

inline void exec_or_fail(Connection& conn, const std::string& sql) {
  auto st = conn.execute_batch(sql);
  ASSERT_OK(st) << sql;
}

inline int64_t count(Connection& conn, const std::string& sql) {
  auto n = conn.query_single_i64(sql);
  EXPECT_OK(n) << sql;
  return n ? *n : -1;
}

// An application handle that keeps every event emitted through it.
struct RecordingApp {
  std::vector<std::pair<std::string, std::string>> events;  // name, payload
  platform::AppHandle app{"0.0.0", [this](const std::string& name, const std::string& payload) {
                            events.emplace_back(name, payload);
                          }};

  // The payloads of the events that told of a replaced library.
  std::vector<nlohmann::json> repairs() const {
    std::vector<nlohmann::json> found;
    for (const auto& [name, payload] : events) {
      if (name == kLibraryRepairedEvent) found.push_back(nlohmann::json::parse(payload));
    }
    return found;
  }
};

// One `files` row; SQL literals so tests can store odd values.
struct FileRow {
  std::string path;
  std::string text = "NULL";
  std::string category = "NULL";
  std::string cluster = "NULL";
  std::string indexed_at = "'2024-01-01 00:00:00'";
  int hidden = 0;
  std::string extension = "'pdf'";
  std::string summary = "NULL";
  std::string embedding = "NULL";
};

inline int64_t insert_file(Connection& conn, const FileRow& r) {
  const std::string name = fs::path(r.path).filename().string();
  exec_or_fail(conn,
               "INSERT INTO files (path, filename, extension, size_bytes, extracted_text, "
               "category, cluster, summary, embedding, indexed_at, is_hidden) VALUES ('" +
                   r.path + "', '" + name + "', " + r.extension + ", 10, " + r.text + ", " +
                   r.category + ", " + r.cluster + ", " + r.summary + ", " + r.embedding + ", " +
                   r.indexed_at + ", " + std::to_string(r.hidden) + ")");
  return conn.last_insert_rowid();
}

// Rowids of the full-text entries that match an FTS5 query, ascending.
inline std::vector<int64_t> fts_match(Connection& conn, const std::string& query) {
  std::vector<int64_t> ids;
  auto stmt = prepare_bound(
      conn, "SELECT rowid FROM files_fts WHERE files_fts MATCH ?1 ORDER BY rowid", query);
  EXPECT_OK(stmt);
  if (!stmt) return ids;
  while (true) {
    auto step = stmt->step();
    EXPECT_OK(step);
    if (!step || *step == StepResult::kDone) break;
    ids.push_back(*stmt->read_i64(0));
  }
  return ids;
}

}  // namespace quelvora::db::testing
