#include "indexer/index_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/log_line.h"
#include "db/database.h"
#include "db/file_queries.h"
#include "db/fts.h"
#include "indexer/folder_walk.h"
#include "indexer/prepare_pool.h"
#include "platform/process.h"
#include "support/pdf_fixtures.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {

namespace fs = std::filesystem;

class IndexFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_db((dir_ / "lib.db").string());
    ASSERT_OK(conn);
    cell_.lock().replace(std::move(*conn));
    ocr_.tesseract = [](const std::string&) { return std::string("picture words"); };
    ocr_.pdf_via_images = [](const std::string&) { return std::string(); };
    fs::create_directories(dir_ / "docs" / "sub");
  }
  void TearDown() override { cell_.lock().replace(db::Connection()); }
  void write(const std::string& rel, const std::string& content) {
    std::ofstream(dir_ / "docs" / rel, std::ios::binary) << content;
  }
  platform::AppHandle app() {
    return platform::AppHandle("test", [this](const std::string& event, const std::string& json) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({event, nlohmann::json::parse(json)});
    });
  }

  test_support::TempDir tmp_{"qv-folder"};
  const std::filesystem::path dir_ = tmp_.path();
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  db::DbCell cell_;
  OcrEngine ocr_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// The check reads the library while the files are prepared; a damaged library is still set aside
// and replaced before the first file is stored, and the run's files land in the new one.
TEST_F(IndexFolderTest, DamagedLibraryIsReplacedBeforeAnyFileIsStored) {
  const std::string path = db::get_db_path(app());
  std::ofstream(path, std::ios::binary) << std::string(8192, 'x');
  auto damaged = db::Connection::open(path);
  ASSERT_TRUE(damaged);
  cell_.lock().replace(std::move(*damaged));
  for (int i = 0; i < 30; ++i)
    write("f" + std::to_string(i) + ".txt", "words " + std::to_string(i));
  ::testing::internal::CaptureStderr();
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(result);
  EXPECT_EQ(result->size(), 30u);
  const auto repaired = log.find("[DB] Integrity check failed (");
  ASSERT_NE(repaired, std::string::npos) << log;
  EXPECT_LT(repaired, log.find("[DEBUG] File: ")) << log;
  auto files = get_all_files(*cell_.lock());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 30u);
  std::size_t backups = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    if (entry.path().filename().string().find("-corrupt-") != std::string::npos &&
        entry.path().extension() == ".db") {
      ++backups;
    }
  }
  EXPECT_EQ(backups, 1u);
}

// The app's own library, damaged on disk between two runs while the app runs (pages overwritten
// under its connection): the next run checks the whole file, sets it aside and starts anew.
TEST_F(IndexFolderTest, LibraryDamagedUnderTheRunningAppIsFoundByTheNextRun) {
  const std::string path = db::get_db_path(app());
  auto own = db::init_db(path);
  ASSERT_OK(own);
  cell_.lock().replace(std::move(*own));
  for (int i = 0; i < 200; ++i)
    write("f" + std::to_string(i) + ".txt", std::string(2000, 'a' + i % 26) + " words");
  ASSERT_TRUE(index_folder(cell_, app(), (dir_ / "docs").string(), ocr_));
  // A restart, so the file itself holds every page and the log is empty.
  cell_.lock().replace(db::Connection());
  auto again = db::init_db(path);
  ASSERT_OK(again);
  cell_.lock().replace(std::move(*again));
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(8192);
    const std::string garbage(16384, static_cast<char>(0xA5));
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  ::testing::internal::CaptureStderr();
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(result);
  const auto repaired = log.find("[DB] Integrity check failed (");
  ASSERT_NE(repaired, std::string::npos) << log;
  EXPECT_LT(repaired, log.find("[DEBUG] File: ")) << log;
  auto files = get_all_files(*cell_.lock());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 200u);
}

TEST_F(IndexFolderTest, IndexesEveryFileWithProgressAndRebuild) {
  write("a.txt", "alpha words");
  write("b.md", "not taken");
  write("sub/c.jpg", "fake");
  const std::string folder = (dir_ / "docs").string();
  auto result = index_folder(cell_, app(), folder, ocr_);
  ASSERT_OK(result);
  ASSERT_EQ(result->size(), 2u);
  ASSERT_EQ(events_.size(), 2u);
  for (std::size_t i = 0; i < events_.size(); ++i) {
    EXPECT_EQ(events_[i].first, "indexing_progress");
    EXPECT_EQ(events_[i].second["current"], i + 1);
    EXPECT_EQ(events_[i].second["total"], 2);
    EXPECT_EQ(events_[i].second["file"], (*result)[i]);
  }
  auto files = get_all_files(*cell_.lock());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 2u);
  auto stmt =
      cell_.lock()->prepare("SELECT count(*) FROM files_fts WHERE files_fts MATCH 'picture'");
  ASSERT_TRUE(stmt && stmt->step());
  EXPECT_EQ(*stmt->read_i64(0), 1);

  // Every entry is in the extraction log by the time the command answers.
  std::ifstream log(dir_ / "data" / "Quelvora" / "file_metadata.json");
  const auto doc = nlohmann::json::parse(log);
  EXPECT_EQ(doc["files_processed"].size(), 2u);
  EXPECT_EQ(doc["processing_stats"]["total_files"], 2);
}

// A picture swapped for a link to an outside file while the run reads it is not part of the run:
// not stored, not answered, not in the progress events or the extraction log.
// Each file's lines, written by the preparing threads and then by the writer, come out whole and
// word for word, however many threads prepare at once.
TEST_F(IndexFolderTest, EachFilesLinesComeOutWholeAndUnchanged) {
  struct Case {
    std::string name, content, preview_line;
  };
  std::vector<Case> cases = {
      {"long.txt", std::string(250, 'x'),
       "[INDEXER] Text preview: " + std::string(200, 'x') + "...\n"},
      {"empty.txt", "", "[INDEXER] WARNING: No text extracted from file!\n"},
      {"percent %s %n.txt", "100% sure", "[INDEXER] Text preview: 100% sure\n"},
  };
  for (int i = 0; i < 60; ++i) {
    const std::string text = "file " + std::to_string(i) + " words";
    cases.push_back(
        {"f" + std::to_string(i) + ".txt", text, "[INDEXER] Text preview: " + text + "\n"});
  }
  for (const auto& c : cases) write(c.name, c.content);
  ::testing::internal::CaptureStderr();
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(result);
  ASSERT_EQ(result->size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "docs" / c.name).string();
    const std::string size = std::to_string(c.content.size());
    const std::string prepared =
        "[INDEXER] Processing file: " + path + "\n[INDEXER] Filename: " + c.name +
        ", Extension: txt, Size: " + size + " bytes\n[INDEXER] Extracted text length: " + size +
        " chars\n" + c.preview_line;
    const std::string stored = "[DEBUG] File: " + path +
                               "\n[DEBUG] Extraction method: txt\n[DEBUG] Text length: " + size +
                               "\n[DEBUG] OCR used: false\n[DEBUG] OCR success: ";
    EXPECT_NE(err.find(prepared), std::string::npos);
    EXPECT_NE(err.find(stored), std::string::npos);
  }
}

// The preparing threads work on several files at once; each file's extraction lines ("[PDF] Found
// 1 pages", the OCR lines) still come out as one block with its other lines.
TEST_F(IndexFolderTest, EachFilesExtractionLinesComeOutTogether) {
  ocr_.tesseract = [](const std::string& path) {
    LogLine() << "[OCR] reading " << path << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(path.size() % 5));
    LogLine() << "[OCR] done " << path << "\n";
    return std::string("picture words");
  };
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("d" + std::to_string(i) + (i % 2 == 0 ? ".pdf" : ".png"));
    write(names.back(), i % 2 == 0 ? test_support::make_text_pdf({"page of " + names.back()})
                                   : std::string("\x89PNG\r\n\x1a\n"));
  }
  ::testing::internal::CaptureStderr();
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(result);
  ASSERT_EQ(result->size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string path = (dir_ / "docs" / names[i]).string();
    const std::size_t begin = err.find("[EXTRACTOR] Extracting text from: " + path + " ");
    const std::size_t end = err.find("[INDEXER] Processing file: " + path + "\n");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_LT(begin, end);
    const std::string block = err.substr(begin, end - begin);
    EXPECT_EQ(block.find("[EXTRACTOR] Extracting", 1), std::string::npos) << block;
    const std::string own = i % 2 == 0 ? "[PDF] Found 1 pages\n" : "[OCR] done " + path + "\n";
    EXPECT_NE(block.find(own), std::string::npos) << block;
    // The file's preview line follows at once.
    const std::string next = "[INDEXER] Filename: " + names[i] + ", ";
    EXPECT_EQ(err.compare(err.find('\n', end) + 1, next.size(), next), 0);
  }
}

// Files finish preparing out of order; a file's indexed_at is taken when it is stored, so along
// the walk it never goes back.
TEST_F(IndexFolderTest, IndexedAtNeverDecreasesAlongTheWalk) {
  ocr_.tesseract = [](const std::string& path) {
    // The first pictures are the slowest: prepared last, but stored first.
    const int n = std::stoi(fs::path(path).stem().native().substr(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(n < 4 ? 1200 : 0));
    return std::string("picture words");
  };
  for (int i = 0; i < 24; ++i) write("p" + std::to_string(i) + ".png", "picture bytes");
  const std::string folder = (dir_ / "docs").string();
  const std::vector<std::string> walk = collect_folder_files(folder);
  auto result = index_folder(cell_, app(), folder, ocr_);
  ASSERT_OK(result);
  ASSERT_EQ(result->paths(), walk);
  std::string last;
  for (const std::string& path : walk) {
    SCOPED_TRACE(path);
    auto stmt = cell_.lock()->prepare("SELECT indexed_at FROM files WHERE path = ?1");
    ASSERT_TRUE(stmt && stmt->bind(1, std::string_view(path)));
    ASSERT_EQ(*stmt->step(), db::StepResult::kRow);
    const std::string at = *stmt->read_text(0);
    EXPECT_GE(at, last);
    last = at;
  }
}

// A child swaps every picture for a FIFO and back, as fast as it can, while the run reads the
// folder with the real OCR programs: nothing may wait on a FIFO, and the run answers.
TEST_F(IndexFolderTest, PictureSwappedForAFifoDuringTheRunDoesNotHangIt) {
  const fs::path png = dir_ / "page.png";
  auto made = platform::run_with_timeout(
      {"/usr/bin/convert",
       {"-size", "300x80", "xc:white", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "-pointsize", "30", "-annotate", "+10+50", "Swap 42", png.native()},
       {}},
      60);
  ASSERT_TRUE(made && made->exit_code == 0);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Per picture: its path, a spare name, and a regular copy to swap back in; built before fork,
  // as the child may only make system calls.
  std::vector<std::array<std::string, 3>> swaps;
  for (int i = 0; i < 16; ++i) {
    for (const char* ext : {".png", ".jpg"}) {
      const fs::path file = dir_ / "docs" / ("s" + std::to_string(i) + ext);
      fs::copy_file(png, file);
      fs::copy_file(png, dir_ / ("keep" + std::to_string(swaps.size())));
      swaps.push_back({file.native(), file.native() + ".swap",
                       (dir_ / ("keep" + std::to_string(swaps.size()))).native()});
    }
  }
  const std::vector<std::string> files = collect_folder_files((dir_ / "docs").string());
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a run that hung
    for (;;) {
      for (const auto& [file, spare, keep] : swaps) {
        (void)::link(fifo.c_str(), spare.c_str());
        (void)::rename(spare.c_str(), file.c_str());
        (void)::link(keep.c_str(), spare.c_str());
        (void)::rename(spare.c_str(), file.c_str());
      }
    }
  }
  // A hang: the test's limit.
  auto result = index_files(cell_, app(), PathList(files), default_ocr_engine());
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  ASSERT_OK(result);
  EXPECT_LE(result->size(), files.size());
}

TEST_F(IndexFolderTest, FileSwappedDuringTheRunIsLeftOut) {
  std::ofstream(dir_ / "outside.txt") << "secret outside words";
  write("a.txt", "alpha words");
  write("b.png", "picture bytes");
  write("c.txt", "gamma words");
  ocr_.tesseract = [this](const std::string& p) {
    fs::remove(p);
    fs::create_symlink(dir_ / "outside.txt", p);
    return std::string("secret outside words");
  };
  std::vector<std::string> expected = collect_folder_files((dir_ / "docs").string());
  std::erase(expected, (dir_ / "docs" / "b.png").string());
  ASSERT_EQ(expected.size(), 2u);
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  ASSERT_OK(result);
  EXPECT_EQ(result->paths(), expected);
  ASSERT_EQ(events_.size(), 2u);
  for (std::size_t i = 0; i < events_.size(); ++i)
    EXPECT_EQ(events_[i].second["file"], expected[i]);
  auto files = get_all_files(*cell_.lock());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 2u);
  auto stmt =
      cell_.lock()->prepare("SELECT count(*) FROM files_fts WHERE files_fts MATCH 'secret'");
  ASSERT_TRUE(stmt && stmt->step());
  EXPECT_EQ(*stmt->read_i64(0), 0);
  std::ifstream log(dir_ / "data" / "Quelvora" / "file_metadata.json");
  EXPECT_EQ(nlohmann::json::parse(log)["files_processed"].size(), 2u);
}

TEST_F(IndexFolderTest, MissingFolderAnswersEmptyList) {
  auto result = index_folder(cell_, app(), (dir_ / "nope").string(), ocr_);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(IndexFolderTest, DatabaseFailureEndsTheRunWithItsMessage) {
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) write(name, "some text");
  ASSERT_TRUE(cell_.lock()->execute_batch(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON files WHEN "
      "(SELECT count(*) FROM files) >= 1 BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "disk says no");
  EXPECT_EQ(events_.size(), 1u);
  auto files = get_all_files(*cell_.lock());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 1u);
}

// Files finish preparing out of order (slow pictures among fast texts); rows, events and the
// answer still follow the walk, and a failure part-way keeps exactly the files before it.
TEST_F(IndexFolderTest, ManyFilesKeepWalkOrderAndStopAtTheFirstFailure) {
  ocr_.tesseract = [](const std::string& path) {
    std::this_thread::sleep_for(std::chrono::milliseconds(path.size() % 7));
    return std::string("picture words");
  };
  for (int i = 0; i < 300; ++i) {
    write((i % 5 == 0 ? "p" : "t") + std::to_string(i) + (i % 5 == 0 ? ".png" : ".txt"),
          "text " + std::to_string(i));
  }
  const std::string folder = (dir_ / "docs").string();
  const std::vector<std::string> walk = collect_folder_files(folder);
  auto result = index_folder(cell_, app(), folder, ocr_);
  ASSERT_OK(result);
  EXPECT_EQ(result->paths(), walk);
  ASSERT_EQ(events_.size(), walk.size());
  for (std::size_t i = 0; i < walk.size(); ++i) {
    EXPECT_EQ(events_[i].second["current"], i + 1);
    EXPECT_EQ(events_[i].second["file"], walk[i]);
  }

  // Second run: the 151st new row is refused.
  ASSERT_TRUE(cell_.lock()->execute_batch(
      "DELETE FROM files; CREATE TRIGGER refuse BEFORE INSERT ON files WHEN "
      "(SELECT count(*) FROM files) >= 150 BEGIN SELECT RAISE(ABORT, 'full'); END;"));
  events_.clear();
  result = index_folder(cell_, app(), folder, ocr_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "full");
  EXPECT_EQ(events_.size(), 150u);
  auto files = get_all_files(*cell_.lock());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 150u);
  for (const FileRecord& f : *files) {
    EXPECT_LT(std::find(walk.begin(), walk.end(), f.path) - walk.begin(), 150);
  }
}

// A full disk makes SQLite drop the whole transaction itself: the answer is still that error,
// and every file a progress event announced is in the library.
TEST_F(IndexFolderTest, FullDiskIsReportedAsItself) {
  for (int i = 0; i < 200; ++i) write("f" + std::to_string(i) + ".txt", std::string(3000, 'x'));
  auto pages = cell_.lock()->query_single_i64("PRAGMA page_count");
  ASSERT_TRUE(pages);
  ASSERT_TRUE(cell_.lock()->execute_batch("PRAGMA max_page_count=" + std::to_string(*pages + 40)));
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "database or disk is full");
  auto files = get_all_files(*cell_.lock());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), events_.size());
  EXPECT_LT(events_.size(), 200u);
}

}  // namespace
}  // namespace quelvora::indexer

namespace quelvora::indexer {
namespace {

bool fts_in_step(db::Connection& conn) {
  auto equal = db::fts_equals_rebuild(conn);
  EXPECT_OK(equal);
  return equal && *equal;
}

// A run writes the entries of its own files only, and leaves the table as a rebuild would for
// them: the other rows' entries are not touched (a deliberately stale one stays stale).
TEST_F(IndexFolderTest, ARunWritesOnlyItsOwnFullTextEntries) {
  ASSERT_TRUE(cell_.lock()->execute_batch("BEGIN"));
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(db::execute_statement(
        *cell_.lock(),
        "INSERT INTO files (path, filename, extension, size_bytes, extracted_text) "
        "VALUES (?1, ?2, 'txt', 1, 'other words')",
        "/elsewhere/f" + std::to_string(i) + ".txt", "f" + std::to_string(i) + ".txt"));
  }
  ASSERT_TRUE(cell_.lock()->execute_batch("COMMIT"));
  ASSERT_TRUE(db::rebuild_fts(*cell_.lock()));
  ASSERT_TRUE(
      cell_.lock()->execute_batch("UPDATE files_fts SET extracted_text = 'stale' WHERE rowid = 1"));
  for (int i = 0; i < 20; ++i) write("n" + std::to_string(i) + ".txt", "fresh words");

  const auto before = sqlite3_total_changes64(cell_.lock()->raw());
  auto result = index_folder(cell_, app(), (dir_ / "docs").string(), ocr_);
  ASSERT_OK(result);
  const auto written = sqlite3_total_changes64(cell_.lock()->raw()) - before;
  // 20 rows and their entries (with FTS5's own bookkeeping): a small part of what a rebuild
  // of the 3,020 entries writes.
  const auto rebuild_from = sqlite3_total_changes64(cell_.lock()->raw());
  ASSERT_TRUE(cell_.lock()->execute_batch("SAVEPOINT probe"));
  ASSERT_TRUE(db::rebuild_fts(*cell_.lock()));
  const auto rebuild_written = sqlite3_total_changes64(cell_.lock()->raw()) - rebuild_from;
  ASSERT_TRUE(cell_.lock()->execute_batch("ROLLBACK TO probe; RELEASE probe"));
  EXPECT_LT(written * 10, rebuild_written) << written << " vs " << rebuild_written;
  auto stale = cell_.lock()->query_single_i64(
      "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'stale'");
  EXPECT_EQ(*stale, 1);
  ASSERT_TRUE(cell_.lock()->execute_batch(
      "UPDATE files_fts SET extracted_text = 'other words' WHERE rowid = 1"));
  EXPECT_TRUE(fts_in_step(*cell_.lock()));
}

// After runs that add, re-index, change and fail, the table holds exactly what a rebuild would.
TEST_F(IndexFolderTest, FullTextTableEqualsARebuildAfterEveryRun) {
  for (int i = 0; i < 40; ++i)
    write("t" + std::to_string(i) + ".txt", "first " + std::to_string(i));
  write("sub/p.png", "fake");
  const std::string folder = (dir_ / "docs").string();
  struct Case {
    const char* what;
    std::string before;  // SQL run before the index run
    bool fails;
  };
  const Case cases[] = {
      {"first run", "SELECT 1", false},
      {"again, unchanged", "SELECT 1", false},
      {"a hidden row and a changed category",
       "UPDATE files SET is_hidden = 1 WHERE filename = 't3.txt';"
       "UPDATE files SET category = 'invoice', summary = 'sum' WHERE filename = 't4.txt'",
       false},
      {"a batch that fails part-way",
       "CREATE TRIGGER refuse BEFORE UPDATE ON files WHEN NEW.filename = 't20.txt' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       true},
      {"after the failure", "DROP TRIGGER refuse", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(cell_.lock()->execute_batch(c.before));
    for (int i = 0; i < 40; i += 7) {
      write("t" + std::to_string(i) + ".txt", std::string(c.what) + " " + std::to_string(i));
    }
    auto result = index_folder(cell_, app(), folder, ocr_);
    EXPECT_EQ(!result, c.fails);
    EXPECT_TRUE(fts_in_step(*cell_.lock()));
    EXPECT_FALSE(cell_.lock()->in_transaction());
  }
  auto hits = cell_.lock()->query_single_i64(
      "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH '\"after the failure\"'");
  EXPECT_EQ(*hits, 6);
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Twenty runs at once share one preparation pool: the process never has more threads than the
// runs' own plus the pool's, and every run finishes with all its files.
TEST_F(IndexFolderTest, TwentyRunsAtOnceShareABoundedPool) {
  ocr_.tesseract = [](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return std::string("picture words");
  };
  constexpr int kRuns = 20;
  for (int r = 0; r < kRuns; ++r) {
    fs::create_directories(dir_ / "docs" / ("r" + std::to_string(r)));
    for (int i = 0; i < 40; ++i) {
      write("r" + std::to_string(r) + "/f" + std::to_string(i) + (i % 4 == 0 ? ".png" : ".txt"),
            "run " + std::to_string(r) + " file " + std::to_string(i));
    }
  }
  // Start the pool first, so its threads are not mistaken for the runs'.
  ASSERT_TRUE(index_folder(cell_, app(), (dir_ / "docs" / "r0").string(), ocr_));
  const std::size_t baseline = thread_count();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{0};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), thread_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> runs;
  std::atomic<int> ok{0};
  for (int r = 0; r < kRuns; ++r) {
    runs.emplace_back([&, r] {
      auto result =
          index_folder(cell_, app(), (dir_ / "docs" / ("r" + std::to_string(r))).string(), ocr_);
      if (result && result->size() == 40) ++ok;
    });
  }
  for (auto& t : runs) t.join();
  done = true;
  sampler.join();
  EXPECT_EQ(ok.load(), kRuns);
  // The sampler and the runs' own threads; the pool adds nothing beyond its limit.
  EXPECT_LE(peak.load(), baseline + 1 + kRuns + 1) << "baseline " << baseline;
  EXPECT_LE(baseline, std::size_t{1} + preparing_thread_limit() + 4);
  auto files = get_all_files(*cell_.lock());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), std::size_t{kRuns} * 40);
  EXPECT_TRUE(fts_in_step(*cell_.lock()));
}

}  // namespace
}  // namespace quelvora::indexer
