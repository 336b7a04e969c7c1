// Shared fixtures of the data-store tests: a private temp folder and small row builders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/connection.h"

namespace quelvora::db::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qv-db-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
  ASSERT_TRUE(st) << st.error().message << "\n" << sql;
}

inline int64_t count(Connection& conn, const std::string& sql) {
  auto n = conn.query_single_i64(sql);
  EXPECT_TRUE(n) << (n ? "" : n.error().message) << "\n" << sql;
  return n ? *n : -1;
}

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
  EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().message);
  if (!stmt) return ids;
  while (true) {
    auto step = stmt->step();
    EXPECT_TRUE(step) << (step ? "" : step.error().message);
    if (!step || *step == StepResult::kDone) break;
    ids.push_back(*stmt->read_i64(0));
  }
  return ids;
}

// Sets (or, with nullptr, removes) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Points the data folder lookup at `dir` for the life of the object.
class DataHome {
 public:
  explicit DataHome(const fs::path& dir) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old, had_ = true;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~DataHome() {
    if (had_)
      ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace quelvora::db::testing
