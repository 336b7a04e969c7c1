// The extraction log's journal: what is announced is on disk, whatever ends the process, and a
// full disk neither cuts the log off nor loses the entries once there is room again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "debug_tracker/extraction_log.h"
#include "support/test_kit.h"

namespace quelvora::debug_tracker {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

ExtractionData extraction(std::size_t length) {
  ExtractionData d;
  d.method_used = "txt";
  d.text_length = length;
  d.text_preview = std::string(length % 200, 'p');
  return d;
}

using test_support::read_file;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ExtractionJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { use_data_home(root_ / "data"); }
  void TearDown() override {
    flush_extraction_log();
    if (mounted_) ::umount2((root_ / "small").c_str(), MNT_DETACH);
  }
  void use_data_home(const fs::path& p) {
    flush_extraction_log();
    ::setenv("XDG_DATA_HOME", p.c_str(), 1);
    folder_ = p / "Quelvora";
    log_ = folder_ / "file_metadata.json";
    journal_ = folder_ / "file_metadata.json.journal";
  }
  // The logged paths, after checking that the file is exactly our layout of a valid document.
  std::vector<std::string> logged_paths() {
    const std::string text = read_file(log_);
    const Json doc = Json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text.substr(0, 2000);
    if (doc.is_discarded()) return {};
    EXPECT_EQ(text, doc.dump(2));
    std::vector<std::string> paths;
    for (const Json& e : doc["files_processed"]) paths.push_back(e["file_path"]);
    EXPECT_EQ(doc["processing_stats"]["total_files"], paths.size());
    return paths;
  }

  test_support::TempDir tmp_{"qv-xjournal"};
  const std::filesystem::path root_ = tmp_.path();
  // use_data_home changes it; put back after each test.
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")};
  std::filesystem::path folder_, log_, journal_;
  bool mounted_ = false;
};

// A child logs entries as an indexing run does and tells the parent each one it saw announced;
// killed at random moments, every announced entry is in the log after the next fold.
TEST_F(ExtractionJournalTest, AnnouncedEntriesSurviveSigkill) {
  std::mt19937 rng(32);
  std::size_t announced_total = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      for (int i = 0;; ++i) {
        std::vector<ExtractionEntry> batch;
        for (int k = 0; k < 1 + i % 7; ++k) {
          batch.push_back(
              {"/r" + std::to_string(round) + "/" + std::to_string(i) + "-" + std::to_string(k),
               extraction(i + k)});
        }
        ExtractionBatch log(batch);
        for (std::size_t k = 0; k < batch.size(); ++k) log.announce(k);
        const std::uint32_t n = static_cast<std::uint32_t>(batch.size());
        if (::write(pipe_fds[1], &n, sizeof n) != sizeof n) ::_exit(1);
      }
    }
    ::close(pipe_fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 300));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::uint32_t n = 0;
    while (::read(pipe_fds[0], &n, sizeof n) == sizeof n) announced_total += n;
    ::close(pipe_fds[0]);
    if (round % 3 == 2) flush_extraction_log();  // folds now and then, as start-ups do
  }
  flush_extraction_log();
  EXPECT_FALSE(fs::exists(journal_));
  const std::vector<std::string> paths = logged_paths();
  // Entries of a batch written just before the kill may be there without their announcement.
  EXPECT_GE(paths.size(), announced_total);
  EXPECT_GT(announced_total, 0u);
}

// A fold whose rename was done when the process ended, before the journal went: the next fold
// adds nothing twice. A line cut short by a kill is left out, and the next entry starts a line.
TEST_F(ExtractionJournalTest, RepeatedAndTornJournalsAddEachEntryOnce) {
  log_extraction("/a", extraction(1));
  flush_extraction_log();
  log_extraction("/b", extraction(2));
  log_extraction("/c", extraction(0));
  const std::string journal = read_file(journal_);
  flush_extraction_log();
  std::ofstream(journal_, std::ios::binary) << journal;  // as if never removed
  flush_extraction_log();
  EXPECT_EQ(logged_paths(), (std::vector<std::string>{"/a", "/b", "/c"}));

  log_extraction("/torn", extraction(3));
  fs::resize_file(journal_, fs::file_size(journal_) - 7);
  log_extraction("/d", extraction(4));
  flush_extraction_log();
  EXPECT_EQ(logged_paths(), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
}

// A journal many times longer than one read, its lines across the pieces read: every entry
// arrives once and in order, in the first log and in one appended to, and a journal folded
// already (left behind by a kill after the rename) adds nothing.
TEST_F(ExtractionJournalTest, LongJournalsAreFoldedWholeAndOnce) {
  std::vector<std::string> want;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::vector<ExtractionEntry> entries;
    for (std::size_t i = 0; i < 900; ++i) {
      want.push_back("/run" + std::to_string(run) + "/" + std::to_string(i) + ".txt");
      entries.push_back({want.back(), extraction(150 + (i * 7 + run) % 50)});
    }
    ExtractionBatch(entries).keep_first(entries.size());  // one write and sync
    ASSERT_GT(fs::file_size(journal_), 3u * 64 * 1024);
    const std::string journal = read_file(journal_);
    flush_extraction_log();
    EXPECT_EQ(logged_paths(), want);
    std::ofstream(journal_, std::ios::binary) << journal;  // as if never removed
    flush_extraction_log();
    EXPECT_FALSE(fs::exists(journal_));
    EXPECT_EQ(logged_paths(), want);
  }
}

// The entries of the journal, in order.
std::vector<Json> journal_entries(const fs::path& journal) {
  std::vector<Json> out;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

// A whole rewrite of `log` with `added` appended, as the log was always written: the golden of a
// fold.
std::string whole_rewrite(const std::string& log, const std::vector<Json>& added) {
  Json doc = Json::parse(log);
  for (const Json& e : added) {
    doc["files_processed"].push_back(e);
    Json& stats = doc["processing_stats"];
    stats["total_files"] = stats["total_files"].get<std::uint64_t>() + 1;
    const char* key = e["extraction"]["text_length"].get<std::uint64_t>() > 0
                          ? "successful_extractions"
                          : "failed_extractions";
    stats[key] = stats[key].get<std::uint64_t>() + 1;
  }
  return doc.dump(2);
}

// A small run into a large log leaves the log's file as it was (its entries go on in the
// journal, read after the log's); runs fold once the journal is a fair share of the log, and the
// fold writes exactly the bytes of a whole rewrite.
TEST_F(ExtractionJournalTest, RunEndsFoldOnlyWhenTheJournalIsAFairShareOfTheLog) {
  std::vector<std::string> want;
  const auto batch = [&](const std::string& run, std::size_t n) {
    std::vector<ExtractionEntry> entries;
    for (std::size_t i = 0; i < n; ++i) {
      want.push_back("/" + run + "/" + std::to_string(i) + ".txt");
      entries.push_back({want.back(), extraction(i % 300)});  // some empty: failed extractions
    }
    ExtractionBatch(entries).keep_first(entries.size());
  };
  batch("library", 6000);
  fold_extraction_log_when_due();  // no log yet: folded
  ASSERT_FALSE(fs::exists(journal_));
  ASSERT_GT(fs::file_size(log_), 2u << 20);
  const std::string large = read_file(log_);
  struct stat before {};
  ASSERT_EQ(::stat(log_.c_str(), &before), 0);

  batch("small", 300);
  fold_extraction_log_when_due();
  struct stat after {};
  ASSERT_EQ(::stat(log_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(log_), large);
  // Every entry is there to read: the log's, then the journal's.
  std::vector<std::string> readable;
  const Json large_doc = Json::parse(large);
  for (const Json& e : large_doc["files_processed"]) readable.push_back(e["file_path"]);
  for (const Json& e : journal_entries(journal_)) readable.push_back(e["file_path"]);
  EXPECT_EQ(readable, want);

  int runs = 1;
  while (fs::exists(journal_) && runs < 100) {
    const std::size_t journal_size = fs::file_size(journal_);
    EXPECT_LT(journal_size * 4, large.size()) << "a fair share is folded at once";
    batch("run" + std::to_string(runs++), 300);
    const std::string expected = whole_rewrite(large, journal_entries(journal_));
    fold_extraction_log_when_due();
    if (fs::exists(journal_)) {
      EXPECT_EQ(read_file(log_), large);
    } else {
      EXPECT_EQ(read_file(log_), expected);
    }
  }
  EXPECT_GT(runs, 2);
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_EQ(logged_paths(), want);
}

// Lines too long to be entries (one of 64 MiB without a line feed, made as a hole so it costs no
// disk, and one just over the bound) are left out with a line; the entries around them are kept.
TEST_F(ExtractionJournalTest, OverlongLinesAreSkippedAndTheRestKept) {
  log_extraction("/before", extraction(1));
  {
    std::ofstream(journal_, std::ios::binary | std::ios::app)
        << std::string((1u << 20) + 1, 'x') << "\n";
  }
  const auto end = fs::file_size(journal_);
  fs::resize_file(journal_, end + (std::size_t{64} << 20));  // NULs, no line feed
  log_extraction("/after", extraction(2));                   // ends the long line first
  testing::internal::CaptureStderr();
  flush_extraction_log();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged_paths(), (std::vector<std::string>{"/before", "/after"}));
  EXPECT_NE(err.find("[DEBUG] Skipped 2 extraction log journal line(s) longer than 1048576 bytes "
                     "in " +
                     journal_.string() + "\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(journal_));
}

// A FIFO, a folder or a link in place of the journal or the log is moved aside with a line, never
// opened, read through or waited on; the entries still reach a new log.
TEST_F(ExtractionJournalTest, EntriesThatAreNoFilesAreMovedAside) {
  struct Case {
    const char* name;
    bool journal;  // else the log
    const char* kind;
    const char* reason;
  } cases[] = {
      {"FIFO journal", true, "fifo", "Not a regular file (a FIFO)"},
      {"folder journal", true, "folder", "Is a directory (os error 21)"},
      {"link journal", true, "link", "Not a regular file (a symbolic link)"},
      {"FIFO log", false, "fifo", "Not a regular file (a FIFO)"},
      {"folder log", false, "folder", "Is a directory (os error 21)"},
      {"link log", false, "link", "Not a regular file (a symbolic link)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(root_ / ("case" + std::to_string(n++)));
    fs::create_directories(folder_);
    const fs::path at = c.journal ? journal_ : log_;
    const fs::path outside = root_ / ("outside" + std::to_string(n));
    std::ofstream(outside) << "not ours";
    if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    }
    if (std::string(c.kind) == "folder") fs::create_directory(at);
    if (std::string(c.kind) == "link") fs::create_symlink(outside, at);
    testing::internal::CaptureStderr();
    log_extraction("/x.pdf", extraction(1));
    flush_extraction_log();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged_paths(), std::vector<std::string>{"/x.pdf"});
    EXPECT_EQ(read_file(outside), "not ours");
    const std::string what = c.journal ? "extraction log journal" : "extraction log";
    EXPECT_NE(err.find("[DEBUG] Unreadable " + what + " (" + c.reason + ") moved aside to " +
                       at.string() + ".corrupt-"),
              std::string::npos)
        << err;
    int aside = 0;
    for (const auto& e : fs::directory_iterator(folder_)) {
      aside += e.path().filename().string().rfind(at.filename().string() + ".corrupt-", 0) == 0;
    }
    EXPECT_EQ(aside, 1);
  }
}

// Entries of files whose rows were not stored are taken back; only kept ones are announced.
TEST_F(ExtractionJournalTest, ABatchKeepsTheEntriesOfStoredFilesOnly) {
  ::testing::internal::CaptureStderr();
  {
    ExtractionBatch log({{"/1", extraction(1)}, {"/2", extraction(1)}, {"/3", extraction(1)}});
    log.keep_first(1);
    for (std::size_t k = 0; k < 3; ++k) log.announce(k);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[DEBUG] Logged extraction data to " + log_.string() + "\n"), 1u) << err;
  flush_extraction_log();
  EXPECT_EQ(logged_paths(), std::vector<std::string>{"/1"});
}

// A file system of a few hundred KiB, filled up: no entry is announced that is not on disk, the
// log is never cut off, and the entries made meanwhile all arrive once there is room.
TEST_F(ExtractionJournalTest, AFullDiskNeitherCutsTheLogNorLosesEntries) {
  const fs::path small = root_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=384k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  mounted_ = true;
  use_data_home(small);
  for (int i = 0; i < 60; ++i) log_extraction("/before/" + std::to_string(i), extraction(i));
  flush_extraction_log();
  const std::string before = read_file(log_);
  ASSERT_EQ(logged_paths().size(), 60u);

  {  // fill what is left
    std::ofstream filler(small / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
  }
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) {
    if (i % 10 == 0) {
      ExtractionBatch log({{"/full/b" + std::to_string(i), extraction(5)}});
      log.announce(0);
    } else {
      log_extraction("/full/" + std::to_string(i), extraction(i));
    }
  }
  flush_extraction_log();  // cannot fold either
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "Logged extraction data"), 0u) << err.substr(0, 2000);
  EXPECT_EQ(read_file(log_), before);
  for (const auto& e : fs::directory_iterator(folder_)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }

  fs::remove(small / "filler");
  ::testing::internal::CaptureStderr();
  log_extraction("/after", extraction(1));
  flush_extraction_log();
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "Logged extraction data"), 41u) << err.substr(0, 2000);
  const std::vector<std::string> paths = logged_paths();
  ASSERT_EQ(paths.size(), 101u);
  EXPECT_EQ(paths[60], "/full/b0");
  EXPECT_EQ(paths[99], "/full/39");
  EXPECT_EQ(paths[100], "/after");
}

}  // namespace
}  // namespace quelvora::debug_tracker
