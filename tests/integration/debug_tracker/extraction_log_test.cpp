/*
 * Checks the JSON log kept by log_extraction by reading it back from disk. The fixture points
 * XDG_DATA_HOME at a folder under a temporary root, and a test that needs another document calls
 * use_data_home again. Entries are relied on to be on disk only after flush_extraction_log, so
 * tests call it, directly or through read_log, before they look at the file or change it from
 * outside. Results are compared as parsed JSON, where spacing and key order do not count, or as
 * exact text, where they do.
 */
#include "debug_tracker/extraction_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/test_kit.h"

namespace quelvora::debug_tracker {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A length of zero gives an empty preview and counts as a failed extraction; the lengths above
// zero used here count as successes. Fields not set keep their ExtractionData defaults, which the
// first test spells out in its expected text.
ExtractionData extraction(std::size_t length, bool ocr_success = false) {
  ExtractionData d;
  d.method_used = "pdf";
  d.text_length = length;
  d.text_preview = length ? "Preview" : "";
  d.extraction_time_ms = 12;
  d.ocr_success = ocr_success;
  return d;
}

using test_support::read_file;

// Each test gets its own data folder, so the log's in-memory document starts afresh.
class ExtractionLogTest : public ::testing::Test {
 protected:
  void SetUp() override { use_data_home(root_ / "data"); }
  // Runs while the members still exist, so pending entries are settled before the temporary root
  // and the environment setting are given up.
  void TearDown() override { flush_extraction_log(); }
  // Flushes first, so that entries logged so far are settled before the variable changes. folder_
  // and log_ move along with it; a test that set the variable by itself would go on looking at the
  // old file.
  void use_data_home(const fs::path& p) {
    flush_extraction_log();
    ::setenv("XDG_DATA_HOME", p.c_str(), 1);
    folder_ = p / "Quelvora";
    log_ = folder_ / "file_metadata.json";
  }
  Json read_log() {
    flush_extraction_log();
    return Json::parse(read_file(log_));
  }
  // Does not flush, so a caller that has logged to this folder must do that first, or a pending
  // write could replace the content given here. The stream is a temporary, closed at the end of
  // the statement, so the next line can read the bytes.
  void write_log(const std::string& content) {
    fs::create_directories(folder_);
    std::ofstream(log_, std::ios::binary | std::ios::trunc) << content;
  }
  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_))
      names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorted, the names can be compared with a fixed list and
    // picked by index.
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir tmp_{"qv-xlog"};
  // Initialised from tmp_, so it has to stay declared after it.
  const std::filesystem::path root_ = tmp_.path();
  // use_data_home changes it; put back after each test.
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")};
  std::filesystem::path folder_, log_;
};

TEST_F(ExtractionLogTest, FirstCallCreatesFolderAndDocument) {
  ::testing::internal::CaptureStderr();
  log_extraction("/docs/a.pdf", extraction(42));
  // Taken before the flush, so both messages have to come out during the log_extraction call
  // itself.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[DEBUG] Created data directory: " + folder_.string() +
                     "\n[DEBUG] Logged extraction data to " + log_.string() + "\n");
  flush_extraction_log();
  const std::string text = read_file(log_);
  const Json doc = Json::parse(text);
  EXPECT_EQ(text, doc.dump(2));  // sorted keys, two spaces, no final line break
  EXPECT_EQ(text.rfind("{\n  \"created\": \"", 0), 0u);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(doc.size(), 4u);
  EXPECT_EQ(doc["description"], "Ostrevane - Processing Metadata");
  EXPECT_EQ(doc["processing_stats"],
            Json::parse(R"({"failed_extractions":0,"successful_extractions":1,"total_files":1})"));
  ASSERT_EQ(doc["files_processed"].size(), 1u);
  const Json& entry = doc["files_processed"][0];
  EXPECT_EQ(entry["file_path"], "/docs/a.pdf");
  const std::string stamp = entry["timestamp"];
  // The offset takes the last six characters. The date fills positions 0 to 9, as in 2024-05-06,
  // which puts the T at 10.
  EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");
  EXPECT_EQ(stamp[10], 'T');
  // Pins the indentation along with the values: the extraction object lies inside document, array
  // and entry, so it closes at 3 x 2 = 6 spaces and its members stand at 8.
  EXPECT_NE(text.find(R"("extraction": {
        "extraction_time_ms": 12,
        "garbage_detected": false,
        "garbage_ratio": 0.0,
        "method_used": "pdf",
        "ocr_success": false,
        "ocr_used": false,
        "text_length": 42,
        "text_preview": "Preview"
      },
      "file_path": "/docs/a.pdf",)"),
            std::string::npos)
      << text;
}

// The first call claims an OCR success but has no text, and still counts as failed: lengths 0, 5
// and 0 give two failures and one success. Failures get an entry too, hence three entries.
TEST_F(ExtractionLogTest, CountersJudgeByTextLengthAlone) {
  log_extraction("a", extraction(0, /*ocr_success=*/true));
  log_extraction("b", extraction(5));
  log_extraction("c", extraction(0));
  const Json doc = read_log();
  EXPECT_EQ(doc["processing_stats"],
            Json::parse(R"({"failed_extractions":2,"successful_extractions":1,"total_files":3})"));
  EXPECT_EQ(doc["files_processed"].size(), 3u);
}

// Entries and counters are updated independently, and a counter moves only if it is there as a
// non-negative integer with room to grow. In the first case total_files stays 7.0,
// successful_extractions goes from 2 to 3 and failed_extractions is not added. In the last, the
// largest unsigned 64-bit value stays as it is instead of turning into 0.
TEST_F(ExtractionLogTest, ExistingDocumentsAreUpdatedInPlace) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // with the new entry removed from files_processed
    bool entry_added;
  } cases[] = {
      {"float and missing counters, unknown keys",
       R"({"zzz":{"b":1,"a":2},"processing_stats":{"total_files":7.0,"successful_extractions":2},"files_processed":[]})",
       R"({"files_processed":[],"processing_stats":{"successful_extractions":3,"total_files":7.0},"zzz":{"a":2,"b":1}})",
       true},
      {"no files_processed",
       R"({"processing_stats":{"total_files":1,"successful_extractions":0,"failed_extractions":0}})",
       R"({"processing_stats":{"failed_extractions":0,"successful_extractions":1,"total_files":2}})",
       false},
      {"counters that are not non-negative integers",
       R"({"files_processed":{},"processing_stats":{"total_files":-1,"successful_extractions":"3","failed_extractions":1e2}})",
       R"({"files_processed":{},"processing_stats":{"failed_extractions":1e2,"successful_extractions":"3","total_files":-1}})",
       false},
      {"stats not an object", R"({"files_processed":[],"processing_stats":5})",
       R"({"files_processed":[],"processing_stats":5})", true},
      {"an array", "[1, 2, 3]", "[1,2,3]", false},
      {"duplicate keys: the later wins", R"({"k":1,"k":2})", R"({"k":2})", false},
      {"largest counter is not wrapped",
       R"({"processing_stats":{"total_files":18446744073709551615}})",
       R"({"processing_stats":{"total_files":18446744073709551615}})", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(root_ / ("case" + std::to_string(n++)));
    write_log(c.before);
    log_extraction("/new.txt", extraction(3));
    Json doc = read_log();
    // The entry carries a timestamp that no fixed text can foresee, so it is checked by itself and
    // taken out before the comparison.
    if (c.entry_added) {
      ASSERT_EQ(doc["files_processed"].size(), 1u);
      EXPECT_EQ(doc["files_processed"][0]["file_path"], "/new.txt");
      doc["files_processed"].erase(0);
    }
    // Compares parsed values, so the expected text need not follow the file's layout.
    EXPECT_EQ(doc, Json::parse(c.after));
    EXPECT_EQ(read_file(log_), doc.is_array() ? "[\n  1,\n  2,\n  3\n]" : read_file(log_));
    // A document that parses stays in place whatever its shape: nothing is moved aside and no
    // temporary file remains.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"file_metadata.json"});
  }
}

TEST_F(ExtractionLogTest, UnreadableLogsAreMovedAsideNotOverwritten) {
  // The nesting limit is met from both sides: 127 arrays inside one another are still read, 128
  // are not. Both strings are properly closed, so depth alone decides.
  std::string deep_bad(128, '['), deep_ok(127, '[');
  deep_bad += std::string(128, ']');
  deep_ok += std::string(127, ']');
  struct Case {
    const char* name;
    std::string content;
    bool corrupt;
  } cases[] = {
      {"plain words", "plain words", true},        {"empty file", "", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", true}, {"nested 128 deep", deep_bad, true},
      {"nested 127 deep", deep_ok, false},         {"invalid utf-8", "{\"a\":\"\xFF\"}", true},
      {"trailing garbage", "{} x", true},          {"trailing white space", "{}\r\n\t ", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(root_ / ("case" + std::to_string(n++)));
    write_log(c.content);
    log_extraction("/x.pdf", extraction(1));
    // Parses in both outcomes: this is the old document if it was accepted, and a newly started
    // one if it was not.
    const Json doc = read_log();
    std::vector<std::string> names = folder_names();
    if (!c.corrupt) {
      EXPECT_EQ(names.size(), 1u);
      continue;
    }
    EXPECT_EQ(doc["description"], "Quelvora - Processing Metadata");
    EXPECT_EQ(doc["files_processed"].size(), 1u);
    EXPECT_EQ(doc["processing_stats"]["total_files"], 1);
    ASSERT_EQ(names.size(), 2u);
    const std::string aside = names[1];  // sorted after the log itself
    ASSERT_EQ(aside.rfind("file_metadata.json.corrupt-", 0), 0u) << aside;
    EXPECT_EQ(aside.size(), std::string("file_metadata.json.corrupt-").size() + 14);
    // The old content is kept byte for byte, even when it is empty.
    EXPECT_EQ(read_file(folder_ / aside), c.content);
  }
}

TEST_F(ExtractionLogTest, FileIsReplacedByRenameNeverTorn) {
  write_log(R"({"files_processed":[],"processing_stats":{"total_files":0}})");
  const std::string before = read_file(log_);
  std::ifstream old_reader(log_, std::ios::binary);  // keeps the old file's inode open
  struct stat old_st {};
  ASSERT_EQ(::stat(log_.c_str(), &old_st), 0);
  for (int i = 0; i < 30; ++i) log_extraction("/f" + std::to_string(i), extraction(1));
  flush_extraction_log();
  struct stat new_st {};
  ASSERT_EQ(::stat(log_.c_str(), &new_st), 0);
  // The open stream keeps the old inode in use, so its number cannot have been given to the new
  // file.
  EXPECT_NE(old_st.st_ino, new_st.st_ino);
  // Nothing was read from this stream until now. Had the log been rewritten in place, it would
  // show the new text; after a rename it still shows the old.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_reader), {}), before);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"file_metadata.json"});  // no temporary left
  EXPECT_EQ(read_log()["files_processed"].size(), 30u);
}

TEST_F(ExtractionLogTest, ConcurrentCallsLoseNothing) {
  // Four threads with 50 calls each make 200 entries. i % 2 gives lengths 0 and 1 in turn, so each
  // thread adds 25 failures and 25 successes, 100 of each in all. Totals are checked and not the
  // order, since the threads interleave freely.
  constexpr int kThreads = 4, kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        log_extraction("/t" + std::to_string(t) + "/" + std::to_string(i), extraction(i % 2));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  const Json doc = read_log();
  EXPECT_EQ(doc["files_processed"].size(), 200u);
  EXPECT_EQ(doc["processing_stats"]["total_files"], 200);
  EXPECT_EQ(doc["processing_stats"]["successful_extractions"], 100);
  EXPECT_EQ(doc["processing_stats"]["failed_extractions"], 100);
}

TEST_F(ExtractionLogTest, FlushLeavesEveryEntryOnDisk) {
  for (int i = 0; i < 100; ++i) log_extraction("/many/" + std::to_string(i), extraction(1));
  flush_extraction_log();
  const Json doc = Json::parse(read_file(log_));
  ASSERT_EQ(doc["files_processed"].size(), 100u);
  // Calls from one thread keep their order, so index 99 holds the hundredth path.
  EXPECT_EQ(doc["files_processed"][99]["file_path"], "/many/99");
}

TEST_F(ExtractionLogTest, ChangesMadeOnDiskAreReadBeforeTheNextEntry) {
  log_extraction("/first", extraction(1));
  // Without this flush, an entry still pending could be written over the outside change made next.
  flush_extraction_log();
  write_log(
      R"({"files_processed":[{"file_path":"/outside"}],"processing_stats":{"total_files":100},"note":"kept"})");
  log_extraction("/second", extraction(1));
  const Json doc = read_log();
  ASSERT_EQ(doc["files_processed"].size(), 2u);
  EXPECT_EQ(doc["files_processed"][0]["file_path"], "/outside");
  EXPECT_EQ(doc["files_processed"][1]["file_path"], "/second");
  // Counted on from the 100 found on disk, not from the 1 reached by the first call.
  EXPECT_EQ(doc["processing_stats"]["total_files"], 101);
  EXPECT_EQ(doc["note"], "kept");

  fs::remove(log_);  // a deleted log starts again as a new document
  log_extraction("/third", extraction(1));
  const Json fresh = read_log();
  EXPECT_EQ(fresh["description"], "Ostrevane - Processing Metadata");
  EXPECT_EQ(fresh["files_processed"].size(), 1u);
}

// JSON has no number for NaN or infinity, so null stands in for both and the file stays parseable.
TEST_F(ExtractionLogTest, NonFiniteRatioIsNull) {
  ExtractionData d = extraction(1);
  d.garbage_ratio = std::numeric_limits<double>::quiet_NaN();
  log_extraction("/nan", d);
  d.garbage_ratio = std::numeric_limits<double>::infinity();
  log_extraction("/inf", d);
  const Json doc = read_log();
  EXPECT_TRUE(doc["files_processed"][0]["extraction"]["garbage_ratio"].is_null());
  EXPECT_TRUE(doc["files_processed"][1]["extraction"]["garbage_ratio"].is_null());
}

TEST_F(ExtractionLogTest, FailuresNeverReachTheCaller) {
  // The folder's place is taken by a file: nothing can be written, and the calls just return.
  fs::create_directories(root_ / "blocked");
  std::ofstream(root_ / "blocked" / "Quelvora") << "not a folder";
  use_data_home(root_ / "blocked");
  ::testing::internal::CaptureStderr();
  log_extraction("/x", extraction(1));
  flush_extraction_log();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // An entry that could not be stored must not be announced as logged; what else appears on stderr
  // is left open.
  EXPECT_EQ(err.find("Logged extraction data"), std::string::npos) << err;
  EXPECT_EQ(read_file(root_ / "blocked" / "Quelvora"), "not a folder");
}

TEST_F(ExtractionLogTest, FolderThatIsNotTextFallsBackToRelativeFolder) {
  // Entered before anything is logged, so the relative folder lands under the temporary root and
  // not wherever the tests were started.
  test_support::ScopedWorkingDir in_root(root_);
  // The byte 0xFF does not occur in UTF-8, so this path is not text. log_ points into it, which is
  // why the check below names the relative folder itself.
  use_data_home(root_ / "bad\xFFname");
  log_extraction("/x", extraction(1));
  flush_extraction_log();
  EXPECT_TRUE(fs::exists(root_ / "quelvora-data" / "file_metadata.json"));
}

}  // namespace
}  // namespace quelvora::debug_tracker

namespace quelvora::debug_tracker {
namespace {

// Runs copy the entries already logged as they are, yet after every run the file's bytes are
// exactly what rewriting the whole document gives: members before and after the entries, counters
// of every width, a log read again from disk (as by a new process) and one left in another layout.
TEST_F(ExtractionLogTest, BytesEqualTheWholeRewriteAcrossRuns) {
  // "aaa" sorts before the entries, "processing_stats" and "zzz" after them, so text on both sides
  // has to survive. The counters start next to a change of width: run 0 takes failures from 8 to
  // 9, then run 1 adds 14 failures and 26 successes, giving 23 and 125.
  write_log(R"({"aaa":{"x":[1,2]},"files_processed":[],"processing_stats":)"
            R"({"failed_extractions":8,"successful_extractions":99,"total_files":107},)"
            R"("zzz":"after \"all\" \u00e9"})");
  const fs::path other = root_ / "other";
  std::size_t expected = 0;
  std::vector<ino_t> inodes;
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    if (run == 3) {
      use_data_home(other);  // another file in between: ours is read again from disk
      log_extraction("/elsewhere", extraction(1));
      use_data_home(root_ / "data");
    }
    if (run == 5) {
      // Someone rewrites it compactly: read again, put into the layout once, then appended to.
      const Json doc = Json::parse(read_file(log_));
      write_log(doc.dump());
    }
    // The runs log 1, 40, 80, 120, 160 and 200 files, 601 in all, which takes total_files from 107
    // to 708.
    const int files = run == 0 ? 1 : 40 * run;
    for (int i = 0; i < files; ++i) {
      // The path holds one backslash, which JSON writes as two, so an entry copied with its
      // escaping lost or doubled would fail the checks below.
      log_extraction("/run" + std::to_string(run) + "/f\\" + std::to_string(i) + ".pdf",
                     extraction(i % 3));
    }
    flush_extraction_log();
    expected += files;
    const std::string bytes = read_file(log_);
    const Json doc = Json::parse(bytes);
    // Parsing and writing again gives the reference text, so a wrong indent or separator is caught
    // even where the file would still parse.
    EXPECT_EQ(bytes, doc.dump(2));
    ASSERT_EQ(doc["files_processed"].size(), expected);
    EXPECT_EQ(doc["files_processed"].back()["file_path"],
              "/run" + std::to_string(run) + "/f\\" + std::to_string(files - 1) + ".pdf");
    EXPECT_EQ(doc["processing_stats"]["total_files"], 107 + expected);
    EXPECT_EQ(doc["aaa"]["x"].size(), 2u);
    EXPECT_EQ(doc["zzz"], "after \"all\" \u00e9");
    struct stat st {};
    ASSERT_EQ(::stat(log_.c_str(), &st), 0);
    inodes.push_back(st.st_ino);
  }
  // Every run's entries went in by a new file renamed over the log, never by writing in place.
  for (std::size_t i = 1; i < inodes.size(); ++i) EXPECT_NE(inodes[i], inodes[i - 1]) << i;
  EXPECT_EQ(folder_names(), std::vector<std::string>{"file_metadata.json"});
}

// Documents with nothing to append to keep their counters going and their bytes in the layout.
TEST_F(ExtractionLogTest, DocumentsWithoutAnEntryArrayStayWhole) {
  struct Case {
    const char* what;
    const char* content;
    const char* after_two;
  } cases[] = {
      {"no array", R"({"processing_stats":{"total_files":1}})",
       "{\n  \"processing_stats\": {\n    \"failed_extractions\": 0,\n    \"total_files\": 3\n  "
       "}\n}"},
      {"not an object", "[1,2]", "[\n  1,\n  2\n]"},
      {"array is an object", R"({"files_processed":{"a":1}})",
       "{\n  \"files_processed\": {\n    \"a\": 1\n  }\n}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_data_home(root_ / ("whole" + std::to_string(n++)));
    std::string content = c.content;
    // A missing counter is not added, and the expected text lists failed_extractions as 0, so this
    // document has to start with it. The two calls take total_files from 1 to 3, while
    // successful_extractions stays absent.
    if (std::string(c.what) == "no array") {
      content = R"({"processing_stats":{"failed_extractions":0,"total_files":1}})";
    }
    write_log(content);
    log_extraction("/a", extraction(1));
    log_extraction("/b", extraction(2));
    flush_extraction_log();
    EXPECT_EQ(read_file(log_), c.after_two);
  }
}

}  // namespace
}  // namespace quelvora::debug_tracker
