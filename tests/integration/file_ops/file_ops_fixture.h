// A real library file and a private folder tree in a temporary directory, for the file
// operations; the watched folder is `root_/watched`.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "db/connection.h"
#include "db/database.h"
#include "file_ops/path_guard.h"
#include "support/test_kit.h"

namespace quelvora::file_ops::testing {

namespace fs = std::filesystem;
using test_support::read_file;

// The home trash lives in the binary's own data folder, set once for the whole run.
inline ::testing::Environment* const kSharedDataHome =
    ::testing::AddGlobalTestEnvironment(new test_support::SharedDataHome);

class FileOpsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Deleted files go to the trash of the binary's own data folder, not the user's; each test
    // starts with it empty.
    data_ = test_support::SharedDataHome::path();
    ASSERT_FALSE(data_.empty());
    for (const auto& entry : fs::directory_iterator(data_)) test_support::remove_tree(entry.path());
    watched_ = root_ / "watched";
    fs::create_directories(watched_);
    auto conn = db::init_db((root_ / "library.db").string());
    ASSERT_OK(conn);
    conn_ = std::move(*conn);
    exec("INSERT INTO watched_folders (path) VALUES ('" + watched_.string() + "')");
  }

  void TearDown() override {
    conn_ = db::Connection();
    if (elsewhere_) test_support::remove_tree(*elsewhere_);
    if (drive_) ::umount2(drive_->c_str(), MNT_DETACH);
  }

  void exec(const std::string& sql) {
    auto st = conn_.execute_batch(sql);
    ASSERT_OK(st) << sql;
  }

  int64_t count(const std::string& sql) {
    auto n = conn_.query_single_i64(sql);
    EXPECT_OK(n) << sql;
    return n ? *n : -1;
  }

  std::string text(const std::string& sql) {
    auto t = conn_.query_single_text(sql);
    EXPECT_OK(t) << sql;
    return t ? *t : std::string();
  }

  // Writes a file (and its folders) and returns its path text.
  static std::string write(const fs::path& path, const std::string& content = "content") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // A visible (or hidden) row for `path`, with its full-text entry when visible; returns its id.
  int64_t add_row(const std::string& path, bool hidden = false) {
    std::string name = fs::path(path).filename().string();
    auto st = db::execute_statement(
        conn_,
        "INSERT INTO files (path, filename, extension, size_bytes, extracted_text, "
        "modified_at, is_hidden) VALUES (?1, ?2, 'txt', 7, 'words of ' || ?2, "
        "'2000-01-01 00:00:00', ?3)",
        path, name, int64_t{hidden ? 1 : 0});
    EXPECT_OK(st);
    int64_t id = conn_.last_insert_rowid();
    if (!hidden) {
      exec(
          "INSERT INTO files_fts(rowid, filename, extracted_text, summary, category) SELECT id, "
          "filename, extracted_text, summary, category FROM files WHERE id=" +
          std::to_string(id));
    }
    return id;
  }

  std::string row_path(int64_t id) {
    return text("SELECT path FROM files WHERE id=" + std::to_string(id));
  }

  // Every row of files, activity_log and move_transactions as one text, to prove nothing changed.
  std::string snapshot_rows() {
    std::string out;
    for (const char* sql :
         {"SELECT group_concat(id || '|' || path || '|' || filename || '|' || modified_at || '|' "
          "|| is_hidden, char(10)) FROM (SELECT * FROM files ORDER BY id)",
          "SELECT group_concat(id || '|' || operation || '|' || undone, char(10)) FROM (SELECT * "
          "FROM activity_log ORDER BY id)",
          "SELECT group_concat(id || '|' || original_path || '|' || new_path, char(10)) FROM "
          "(SELECT * FROM move_transactions ORDER BY id)",
          "SELECT group_concat(rowid || '|' || filename, char(10)) FROM (SELECT rowid, filename "
          "FROM files_fts ORDER BY rowid)"}) {
      auto t = conn_.query_single_text(sql);
      out += (t ? *t : std::string("<null>")) + "\n--\n";
    }
    return out;
  }

  // Every entry below root_ (paths relative to it, with file contents), to prove the disk is
  // unchanged; the library files are left out.
  std::string snapshot_disk() {
    std::string out;
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::end(it); ++it) {
      auto rel = fs::relative(it->path(), root_).string();
      if (rel.rfind("library.db", 0) == 0 || rel.rfind("data", 0) == 0) continue;
      std::string line = rel;
      if (it->is_regular_file()) line += " = " + read_file(it->path());
      if (it->is_directory()) line += "/";
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines) out += l + "\n";
    return out;
  }

  // A new folder on another file system than root_ (a tmpfs, which has no usable trash either),
  // made a watched folder; none where the machine has no such place.
  std::optional<fs::path> watched_folder_elsewhere() {
    struct stat here = {};
    struct stat there = {};
    if (::stat(root_.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0) {
      return std::nullopt;
    }
    char tmpl[] = "/dev/shm/qv_file_ops_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return std::nullopt;
    elsewhere_ = tmpl;
    exec("INSERT INTO watched_folders (path) VALUES ('" + elsewhere_->string() + "')");
    return elsewhere_;
  }

  // A tmpfs mounted at root_/drive for this test (unmounted in TearDown): a drive of its own,
  // whose top folder is root_/drive. Gives the reason when mounting is not allowed here.
  Result<fs::path> mount_drive() {
    const fs::path at = root_ / "drive";
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0755") != 0) {
      return make_error(std::string("mount(2) of a tmpfs failed: ") + std::strerror(errno));
    }
    drive_ = at;
    return at;
  }

  // Makes `folder` a watched folder as the user adds one: its row, and what its path reaches now.
  void watch(const fs::path& folder) {
    fs::create_directories(folder);
    auto st = db::execute_statement(conn_, "INSERT INTO watched_folders (path) VALUES (?1)",
                                    folder.string());
    ASSERT_OK(st);
    ASSERT_OK(remember_watched_folder(conn_, folder.string()));
  }

  test_support::TempDir tmp_{"qv-file-ops"};
  const fs::path root_ = tmp_.path();
  fs::path data_;
  fs::path watched_;
  std::optional<fs::path> elsewhere_;
  std::optional<fs::path> drive_;
  db::Connection conn_;
};

}  // namespace quelvora::file_ops::testing
