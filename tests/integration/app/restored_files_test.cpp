// Deleted files can come back, through quelvora-test-host and the real trash: a file restored from
// the trash to its place, and a new file saved where a deleted one was, are part of the library
// again after the next index run, each with its own text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/host_process.h"
#include "support/test_kit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quelvora::test_support::HostProcess;

class RestoredFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(HostProcess::binary())) GTEST_SKIP() << "quelvora-test-host is not built";
    docs_ = root_ / "Docs";
    fs::create_directories(docs_);
    // The host's data folder holds the desktop trash its deletes go to (XDG_DATA_HOME/Trash).
    host_ = std::make_unique<HostProcess>();
    ASSERT_TRUE(host_->start(root_ / "data", {}));
    ASSERT_EQ(ok("cmd_add_watched_folder", {{"folderPath", docs_.string()}}), json());
  }
  void TearDown() override { host_.reset(); }

  json ok(const std::string& cmd, const json& args) {
    json reply = host_->ipc(cmd, args);
    EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
    return reply["value"];
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(docs_ / name) << text;
  }

  // The file rows by name, as the page receives them.
  std::map<std::string, json> files() {
    std::map<std::string, json> by_name;
    for (const json& f : ok("cmd_get_files", json::object())) by_name[f["filename"]] = f;
    return by_name;
  }

  std::vector<std::string> found(const std::string& query) {
    std::vector<std::string> names;
    // The full-text road alone: the name prefilter would decide by file names.
    const json answer = ok("cmd_search_files", {{"query", query}, {"applyKeywordFilter", false}});
    for (const json& r : answer["results"]) {
      names.push_back(r["file"]["filename"]);
    }
    return names;
  }

  int64_t category_count(const std::string& name) {
    for (const json& c : ok("cmd_get_categories", json::object())) {
      if (c["name"] == name) return c["file_count"];
    }
    return -1;
  }

  // Puts a trashed entry back where it came from and drops its record, as `gio trash --restore`
  // does: the .trashinfo file names the original path.
  void restore_from_trash(const fs::path& original) {
    const fs::path trash = root_ / "data" / "Trash";
    for (const auto& info : fs::directory_iterator(trash / "info")) {
      std::ifstream in(info.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line != "Path=" + original.string()) continue;
        fs::rename(trash / "files" / info.path().stem(), original);
        fs::remove(info.path());
        return;
      }
    }
    ADD_FAILURE() << "nothing in the trash came from " << original;
  }

  void remove(int64_t id, const fs::path& path) {
    json op = {{"operation", "delete"}, {"file_id", id},       {"file_path", path.string()},
               {"new_path", nullptr},   {"new_name", nullptr}, {"preview", "p"}};
    ok("cmd_execute_file_operation", {{"operation", op}});
    ASSERT_FALSE(fs::exists(path));
  }

  quelvora::test_support::TempDir tmp_{"qv-restored"};
  const std::filesystem::path root_ = tmp_.path();
  std::filesystem::path docs_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(RestoredFiles, RestoredAndReplacedFilesAreVisibleAgainWithTheirOwnText) {
  write("kept.txt", "apricot orchard ledger");
  write("restored.txt", "walnut harvest receipt");
  write("replaced.txt", "juniper distillery notes");
  ok("cmd_index_folder", {{"folderPath", docs_.string()}});
  auto before = files();
  ok("cmd_reassign_file_category",
     {{"fileId", before["restored.txt"]["id"]}, {"newCategory", "invoice"}});
  ok("cmd_reassign_file_category",
     {{"fileId", before["replaced.txt"]["id"]}, {"newCategory", "invoice"}});
  ASSERT_EQ(category_count("invoice"), 2);
  remove(before["restored.txt"]["id"], docs_ / "restored.txt");
  remove(before["replaced.txt"]["id"], docs_ / "replaced.txt");
  EXPECT_TRUE(files()["restored.txt"]["is_hidden"]);
  EXPECT_EQ(category_count("invoice"), 0);

  restore_from_trash(docs_ / "restored.txt");
  write("replaced.txt", "mango plantation invoice");
  ok("cmd_index_folder", {{"folderPath", docs_.string()}});

  auto after = files();
  const json& restored = after["restored.txt"];
  EXPECT_EQ(restored["id"], before["restored.txt"]["id"]);
  EXPECT_EQ(restored["is_hidden"], false);
  EXPECT_EQ(restored["extracted_text"], "walnut harvest receipt");
  EXPECT_EQ(restored["category"], "invoice");  // the same file: its classification stays
  const json& replaced = after["replaced.txt"];
  EXPECT_EQ(replaced["is_hidden"], false);
  EXPECT_EQ(replaced["extracted_text"], "mango plantation invoice");
  EXPECT_TRUE(replaced["category"].is_null());  // another file: classified afresh
  EXPECT_EQ(category_count("invoice"), 1);
  int visible = 0;
  for (const auto& [name, f] : after) visible += f["is_hidden"] == false;
  EXPECT_EQ(visible, 3);

  EXPECT_EQ(found("walnut"), std::vector<std::string>{"restored.txt"});
  EXPECT_EQ(found("mango"), std::vector<std::string>{"replaced.txt"});
  EXPECT_EQ(found("juniper"), std::vector<std::string>{});
}

}  // namespace
