// The test host meeting its own data files as something else left them: FIFOs and links in their
// places, the temporary files of writes a kill cut short, a journal line far too long to be one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/test_kit.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quelvora::test_support::HostOptions;
using quelvora::test_support::HostProcess;
using quelvora::test_support::read_file;
using quelvora::test_support::write_file;

// One entry as the journal holds it.
std::string journal_line(const std::string& path) {
  return Json{{"extraction",
               {{"extraction_time_ms", 1},
                {"garbage_detected", false},
                {"garbage_ratio", 0.0},
                {"method_used", "txt"},
                {"ocr_success", false},
                {"ocr_used", false},
                {"text_length", 4},
                {"text_preview", "text"}}},
              {"file_path", path},
              {"timestamp", "2024-05-01T09:30:00+00:00"}}
             .dump() +
         "\n";
}

// Whole kibibytes of the host's peak resident memory, from /proc.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class OwnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(HostProcess::binary())) GTEST_SKIP() << "quelvora-test-host is not built";
    for (const auto& d : {app_, conversations_, debug_, log_dir_}) fs::create_directories(d);
  }

  void start() {
    HostOptions options;
    options.data_home = data_;
    options.errors = HostOptions::Errors::kPiped;
    ASSERT_TRUE(host_.start(options)) << host_.output_line();
  }
  // Ends the host with SIGTERM; its standard error.
  std::string stop() {
    ::kill(host_.pid(), SIGTERM);
    std::string err = host_.read_errors();
    EXPECT_EQ(host_.end(0), 0) << err;
    return err;
  }
  std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  quelvora::test_support::TempDir tmp_{"qv-own-files"};
  const fs::path data_ = tmp_.path() / "data";
  const fs::path app_ = data_ / "app.quelvora";
  const fs::path conversations_ = app_ / "conversations";
  const fs::path debug_ = app_ / "debug_data";
  const fs::path log_dir_ = data_ / "Quelvora";
  const fs::path log_ = log_dir_ / "file_metadata.json";
  HostProcess host_;
};

// A FIFO in place of each of the app's files: start-up and an index run go through, each says
// what it found in a line, and what the app writes takes the FIFO's place.
TEST_F(OwnFiles, FifosInPlaceOfTheAppsFilesAreNeverWaitedOn) {
  const fs::path state = app_ / "ostrevane.db-state";
  const fs::path journal = log_dir_ / "file_metadata.json.journal";
  const fs::path store = debug_ / "file_metadata.json";
  const fs::path transcript = conversations_ / "fifo.json";
  for (const auto& p : {state, journal, store, transcript}) {
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  }
  write_file(
      conversations_ / "kept.json",
      R"({"metadata":{"id":"kept","title":"T","file_path":"","created_at":"","updated_at":"",)"
      R"("preview":""},"messages":[]})");
  start();
  const fs::path docs = tmp_.path() / "Docs";
  fs::create_directories(docs);
  write_file(docs / "a.txt", "some text");
  const Json listed = host_.ipc("cmd_list_conversations");
  ASSERT_EQ(listed["value"].size(), 1u) << listed;
  EXPECT_EQ(listed["value"][0]["id"], "kept");
  // The log is a FIFO only now, as if put there while the app ran.
  ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
  ASSERT_EQ(host_.ipc("cmd_add_watched_folder", {{"folderPath", docs.string()}})["ok"], true);
  const Json indexed = host_.ipc("cmd_index_folder", {{"folderPath", docs.string()}});
  ASSERT_EQ(indexed["ok"], true) << indexed;
  const std::string err = stop();

  const std::string fifo = "Not a regular file (a FIFO)";
  for (const std::string& line :
       {"[DB] Ignoring the library state file " + state.string() + ": " + fifo + "\n",
        "[DEBUG] Failed to initialize debug tracker: " + fifo + "\n",
        "[DEBUG] Unreadable extraction log journal (" + fifo + ") moved aside to " +
            journal.string() + ".corrupt-",
        "[DEBUG] Unreadable extraction log (" + fifo + ") moved aside to " + log_.string() +
            ".corrupt-",
        "[history] Skipping invalid conversation file " + transcript.string() +
            ": Failed to read transcript file: "}) {
    SCOPED_TRACE(line);
    EXPECT_NE(err.find(line), std::string::npos) << err;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(state.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(::lstat(log_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  const Json doc = Json::parse(read_file(log_));
  ASSERT_EQ(doc["files_processed"].size(), 1u);
  EXPECT_EQ(doc["files_processed"][0]["file_path"], (docs / "a.txt").string());
  // The store is never written, so its FIFO stays, refused at every start.
  ASSERT_EQ(::lstat(store.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The lock is taken before anything is read: a FIFO there stops the start at once, in words.
TEST_F(OwnFiles, AFifoInPlaceOfTheLockStopsTheStartWithALine) {
  const fs::path lock = app_ / "instance.lock";
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  const HostProcess::Outcome run = HostProcess::run_to_end(data_);
  EXPECT_FALSE(run.served);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("the library cannot be locked: Not a regular file"), std::string::npos)
      << run.err;
}

// What a kill in the middle of a fold or of a state save leaves (the temporary file beside the
// log or the state file) is gone after the next start; nothing else of those names is touched.
TEST_F(OwnFiles, StartUpRemovesTheTemporariesOfWritesCutShort) {
  const std::vector<fs::path> leftovers = {
      log_dir_ / "file_metadata.json.tmp-Ab12Z9", log_dir_ / "file_metadata.json.tmp-000000",
      app_ / "ostrevane.db-state.tmp", app_ / "ostrevane.db-state.tmp-q9W8e7"};
  const std::vector<fs::path> kept = {
      log_dir_ / "file_metadata.json.tmp-short", log_dir_ / "notes.tmp-Ab12Z9",
      app_ / "ostrevane.db.tmp-Ab12Z9", debug_ / "file_metadata.json.tmp-Ab12Z9"};
  for (const auto& p : leftovers) write_file(p, std::string(4096, '{'));
  for (const auto& p : kept) write_file(p, "x");
  start();
  stop();
  for (const auto& p : leftovers) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
  }
  for (const auto& p : kept) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(fs::exists(p));
  }
}

// A journal line of 1 GiB without a line feed (a hole: no disk taken) between two entries: the
// start folds both entries, says it skipped the line, and never holds it.
TEST_F(OwnFiles, AnOverlongJournalLineTakesNoMemoryAndTheRestIsKept) {
  const fs::path journal = log_dir_ / "file_metadata.json.journal";
  write_file(journal, journal_line("/first.txt"));
  fs::resize_file(journal, fs::file_size(journal) + (std::uintmax_t{1} << 30));
  std::ofstream(journal, std::ios::binary | std::ios::app) << "\n" << journal_line("/last.txt");
  start();
  const long peak = peak_kib(host_.pid());
  const std::string err = stop();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 512 * 1024) << "KiB at the peak";  // far below the line's 1 GiB
  const Json doc = Json::parse(read_file(log_));
  ASSERT_EQ(doc["files_processed"].size(), 2u);
  EXPECT_EQ(doc["files_processed"][0]["file_path"], "/first.txt");
  EXPECT_EQ(doc["files_processed"][1]["file_path"], "/last.txt");
  EXPECT_NE(err.find("[DEBUG] Skipped 1 extraction log journal line(s) longer than 1048576 bytes"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
