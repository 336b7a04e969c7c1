// Documents that hang, exhaust or crash a parser, indexed for real: the confined reader is stopped
// at its deadline or memory limit, the file is stored as a failed extraction and remembered, the
// rest of the folder is stored with its text, and a scan gets its text by OCR.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "db/file_queries.h"
#include "debug_tracker/extraction_log.h"
#include "indexer/index_file.h"
#include "indexer/index_folder.h"
#include "support/hostile_fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(4);

std::uint64_t own_resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

class HostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_db((dir_ / "lib.db").string());
    ASSERT_OK(conn);
    cell_.lock().replace(std::move(*conn));
    ocr_ = default_ocr_engine();
    ocr_.reader.deadline = kDeadline;
    ocr_.reader.memory_limit = std::uint64_t{192} << 20;
    ocr_.reader.extra_args = {"--test-switches"};
    fs::create_directories(docs_);
  }
  void TearDown() override { cell_.lock().replace(db::Connection()); }

  void write(const std::string& name, const std::string& content) {
    std::ofstream(docs_ / name, std::ios::binary) << content;
  }
  platform::AppHandle app() {
    return platform::AppHandle("test", [](const std::string&, const std::string&) {});
  }
  // The run's answer, its time and its standard error.
  struct Run {
    Result<PathList> indexed;
    Clock::duration took;
    std::string log;
  };
  Run index() {
    ::testing::internal::CaptureStderr();
    const auto start = Clock::now();
    Result<PathList> indexed = index_folder(cell_, app(), docs_.native(), ocr_);
    const auto took = Clock::now() - start;
    return Run{std::move(indexed), took, ::testing::internal::GetCapturedStderr()};
  }
  std::string text_of(const std::string& name) {
    auto conn = cell_.lock();
    auto stmt = db::prepare_bound(*conn, "SELECT extracted_text FROM files WHERE path = ?1",
                                  (docs_ / name).native());
    if (!stmt) return "<no query>";
    auto step = stmt->step();
    if (!step || *step != db::StepResult::kRow) return "<no row>";
    return stmt->read_text(0).value_or("");
  }
  // The newest extraction-log entry of the file.
  nlohmann::json log_entry(const std::string& name) {
    debug_tracker::flush_extraction_log();
    std::ifstream in(dir_ / "data" / "Quelvora" / "file_metadata.json");
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    nlohmann::json found;
    for (const auto& e : doc["files_processed"]) {
      if (e["file_path"] == (docs_ / name).native()) found = e["extraction"];
    }
    return found;
  }

  test_support::TempDir tmp_{"qv-hostile"};
  const fs::path dir_ = tmp_.path();
  const fs::path docs_ = dir_ / "docs";
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  db::DbCell cell_;
  OcrEngine ocr_;
};

TEST_F(HostileFilesTest, StoppedReadersLeaveTheRestOfTheFolderAndAreRemembered) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;  // in the extraction log, and the error line
  };
  const Case hostile[] = {
      // Its memory grows all the while: whichever limit comes first.
      {"form-bomb.pdf", test_support::make_form_bomb_pdf(), "the text reader went over its "},
      {"repeated-stream.pdf", test_support::make_repeated_stream_pdf(), "time limit of 4 s"},
      {"hang.pdf", "QVTEST hang ", "time limit of 4 s"},
      // A crash: a signal, or the sanitizers' own exit status in their builds.
      {"crash.docx", "QVTEST crash", "the text reader stopped ("},
  };
  for (const Case& c : hostile) write(c.name, c.bytes);
  write("notes.txt", "plain words");
  write("letter.pdf", test_support::make_text_pdf({"Dear reader"}));

  const std::uint64_t resident_before = own_resident_bytes();
  Run first = index();
  ASSERT_OK(first.indexed);
  EXPECT_EQ(first.indexed->size(), 6u);
  // Each file has its own deadline and the files are read side by side.
  EXPECT_LT(first.took, 3 * kDeadline + std::chrono::seconds(30));
  EXPECT_LT(own_resident_bytes(), resident_before + (std::uint64_t{200} << 20));
  EXPECT_EQ(text_of("notes.txt"), "plain words");
  EXPECT_NE(text_of("letter.pdf").find("Dear reader"), std::string::npos);
  for (const Case& c : hostile) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.name), "");
    const std::string path = (docs_ / c.name).native();
    EXPECT_NE(first.log.find("[EXTRACTOR] ERROR extracting from " + path + ": the text reader"),
              std::string::npos);
    const nlohmann::json entry = log_entry(c.name);
    EXPECT_NE(entry.value("extraction_error", "").find(c.why), std::string::npos) << entry;
    EXPECT_EQ(entry["text_length"], 0);
  }

  // The next run does not spend the deadline on them again...
  Run second = index();
  ASSERT_OK(second.indexed);
  EXPECT_LT(second.took, kDeadline);
  for (const Case& c : hostile) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(second.log.find("[EXTRACTOR] ERROR extracting from " + (docs_ / c.name).native() +
                              ": not read again: it stopped the text reader before"),
              std::string::npos);
    EXPECT_NE(log_entry(c.name).value("extraction_error", "").find(c.why), std::string::npos);
  }
  // ...until one changes: then it is read again, and one that reads well is forgotten.
  write("hang.pdf", test_support::make_text_pdf({"Mended at last"}));
  Run third = index();
  ASSERT_OK(third.indexed);
  EXPECT_NE(text_of("hang.pdf").find("Mended at last"), std::string::npos);
  EXPECT_FALSE(log_entry("hang.pdf").contains("extraction_error"));
  auto stops = load_reader_stops(*cell_.lock());
  ASSERT_OK(stops);
  EXPECT_EQ(stops->size(), 3u);
  EXPECT_EQ(stops->count((docs_ / "hang.pdf").native()), 0u);
}

// Memory that grows without end is stopped at the limit, however long the deadline.
TEST_F(HostileFilesTest, MemoryLimitStopsTheReader) {
  ocr_.reader.deadline = std::chrono::seconds(120);
  write("hog.pdf", "QVTEST hog  ");
  Run run = index();
  ASSERT_OK(run.indexed);
  EXPECT_NE(log_entry("hog.pdf").value("extraction_error", "").find("memory limit of 192 MiB"),
            std::string::npos)
      << log_entry("hog.pdf");
}

// A DOCX of 400 tiny pictures would run tesseract 400 times: its reading stops at the deadline and
// keeps its paragraph text.
TEST_F(HostileFilesTest, PicturesOfADocxAreReadOnlyWithinTheDeadline) {
  write("pictures.docx", test_support::make_docx_with_pictures(400));
  Run run = index();
  ASSERT_OK(run.indexed);
  EXPECT_LT(run.took, kDeadline + std::chrono::seconds(40));
  EXPECT_NE(run.log.find("[DOCX] Time limit reached, no further embedded images read"),
            std::string::npos);
  EXPECT_FALSE(log_entry("pictures.docx").contains("extraction_error"));
}

// A scan (pages without a text layer) is read by OCR, as a user expects of a scanned letter.
TEST_F(HostileFilesTest, ScannedPdfGetsItsTextByOcr) {
  write("scan.pdf", test_support::make_scanned_pdf({"Invoice 4711 from Acme Tools"}));
  Run run = index();
  ASSERT_OK(run.indexed);
  EXPECT_NE(text_of("scan.pdf").find("Invoice 4711"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("[PDF] No text layer found, using OCR fallback"), std::string::npos);
}

}  // namespace
}  // namespace quelvora::indexer
