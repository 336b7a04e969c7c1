/*
 * Runs the indexing of single files against a real database in a temporary folder, with OCR
 * replaced by stubs. A test writes a file, hands its path to index_file, then checks the returned
 * extraction, the stored row and the full-text entry. Most tests index the same path twice with a
 * change in between, because what an earlier row keeps or loses is the harder part. The swap tests
 * also call prepare_file, which takes no connection, to see what is dropped before anything
 * reaches the database.
 */
#include "indexer/index_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <span>

#include "db/database.h"
#include "db/file_queries.h"
#include "db/fts.h"
#include "db/updates.h"
#include "support/test_kit.h"
#include "text/time_format.h"

namespace quelvora::indexer {
namespace {

namespace fs = std::filesystem;

class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_db((dir_ / "lib.db").string());
    ASSERT_OK(conn);
    conn_ = std::move(*conn);
    // The stub looks up ocr_text_ at each call, so a test can change the OCR answer between two
    // runs without setting the engine again.
    ocr_.tesseract = [this](const std::string&) { return ocr_text_; };
    // Reading a PDF through page images gives no text here, so no external program is needed.
    ocr_.pdf_via_images = [](const std::string&) { return std::string(); };
  }
  void TearDown() override { conn_ = db::Connection(); }

  // Writing to an existing name replaces its content. The stream is a temporary that closes at the
  // end of the statement, so the bytes are on file before the path is returned.
  std::string write(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  // EXPECT does not end the test, so a missing row gives an empty record and the caller's own
  // comparisons still run and fail visibly.
  FileRecord stored(int64_t id) {
    auto rec = get_file_by_id(conn_, id);
    EXPECT_TRUE(rec && rec->has_value());
    return rec && rec->has_value() ? **rec : FileRecord{};
  }

  // Counts matching entries, not occurrences of the word; count(*) yields one row even when
  // nothing matches, so the answer is then 0.
  int64_t fts_matches(const std::string& query) {
    auto stmt = conn_.prepare("SELECT count(*) FROM files_fts WHERE files_fts MATCH ?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, std::string_view(query)));
    EXPECT_TRUE(stmt->step());
    return *stmt->read_i64(0);
  }

  // Order matters: dir_ is initialised from tmp_, and members are destroyed in reverse, so the
  // folder outlives the connection to the database inside it.
  test_support::TempDir tmp_{"qv-index"};
  const std::filesystem::path dir_ = tmp_.path();
  db::Connection conn_;
  OcrEngine ocr_;
  std::string ocr_text_;
};

TEST_F(IndexFileTest, StoresRowAndFullTextEntry) {
  // "hello quelvora " is 15 characters, so with 250 more the file has 265 bytes; that is also the
  // text length, while the preview is cut at 200.
  const std::string text(250, 'a');
  const std::string path = write("Report 2024-03-05.txt", "hello quelvora " + text);
  auto indexed = index_file(conn_, path, ocr_);
  ASSERT_OK(indexed);
  const FileRecord rec = stored(indexed->id);
  EXPECT_EQ(rec.filename, "Report 2024-03-05.txt");
  EXPECT_EQ(rec.extension, "txt");
  EXPECT_EQ(rec.size_bytes, 265);
  EXPECT_EQ(rec.file_hash->size(), 64u);
  EXPECT_EQ(rec.document_date, "2024-03-05");
  EXPECT_EQ(rec.date_source, "filename");
  EXPECT_FALSE(rec.category.has_value());
  EXPECT_EQ(fts_matches("quelvora"), 1);

  const ExtractionData& x = indexed->extraction;
  EXPECT_EQ(x.method_used, "txt");
  EXPECT_EQ(x.text_length, 265u);
  EXPECT_EQ(x.text_preview.size(), 200u);
  EXPECT_FALSE(x.ocr_used);
  EXPECT_TRUE(x.ocr_success);
}

TEST_F(IndexFileTest, ReindexKeepsIdClassificationAndStoredTextWhenNewTextIsEmpty) {
  ocr_text_ = "scanned words";
  const std::string path = write("Scan.JPG", "not really a jpeg");
  // The content is no picture, which is harmless as the OCR stub never opens the file. The
  // extension decides the route, and "JPG" is reported in lower case as "jpg".
  auto first = index_file(conn_, path, ocr_);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->extraction.ocr_used);
  ASSERT_TRUE(
      db::update_file_classification(conn_, first->id, "invoice", "Acme", 0.9, "sum", "{}", "[]"));
  ASSERT_TRUE(db::update_extracted_text(conn_, first->id, "a vision description"));

  // From here OCR finds nothing. The run must report that failure, yet leave the description
  // stored above in place instead of overwriting it with an empty text.
  ocr_text_.clear();
  auto second = index_file(conn_, path, ocr_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_TRUE(second->extraction.ocr_used);
  EXPECT_FALSE(second->extraction.ocr_success);
  EXPECT_EQ(second->extraction.method_used, "jpg");
  const FileRecord rec = stored(second->id);
  EXPECT_EQ(rec.extracted_text, "a vision description");
  EXPECT_EQ(rec.category, "invoice");
  // Given as "Acme" above, the cluster is stored in lower case.
  EXPECT_EQ(rec.cluster, "acme");
  EXPECT_EQ(fts_matches("vision"), 1);
}

TEST_F(IndexFileTest, AnUnchangedFileOnlyRenewsItsIndexingTime) {
  const std::string path = write("same.txt", "alpha beta gamma");
  auto first = index_file(conn_, path, ocr_);
  ASSERT_OK(first);
  // Sets the time far back, since two runs within the same second would otherwise leave equal
  // times and hide the renewal.
  ASSERT_TRUE(conn_.execute_batch("UPDATE files SET indexed_at='2000-01-01 00:00:00'"));
  // Fingerprint of the FTS5 data table: a change in either its row count or its highest id alone
  // changes the sum, so an entry deleted and inserted again with the same words can still be
  // noticed, which a MATCH query could not show.
  const auto full_text_writes = [&] {
    return *conn_.query_single_i64("SELECT COUNT(*) FROM files_fts_data") +
           1000 * *conn_.query_single_i64("SELECT MAX(id) FROM files_fts_data");
  };
  const int64_t before = full_text_writes();
  auto again = index_file(conn_, path, ocr_);
  ASSERT_OK(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(full_text_writes(), before);  // the entry was left as it was
  EXPECT_NE(stored(first->id).indexed_at, "2000-01-01 00:00:00");
  EXPECT_EQ(fts_matches("beta"), 1);
  // A changed file is written again, entry and all.
  write("same.txt", "alpha delta");
  auto changed = index_file(conn_, path, ocr_);
  ASSERT_TRUE(changed);
  EXPECT_EQ(stored(first->id).extracted_text, "alpha delta");
  EXPECT_EQ(fts_matches("delta"), 1);
  // The old word must be gone too; finding only the new one would not prove that the former entry
  // was removed.
  EXPECT_EQ(fts_matches("beta"), 0);
  auto rebuilt = db::fts_equals_rebuild(conn_);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(*rebuilt);
}

TEST_F(IndexFileTest, UnsupportedExtensionAndUnreadableFileStillIndexed) {
  const std::string md = write("notes.md", "# heading");
  auto indexed = index_file(conn_, md, ocr_);
  ASSERT_TRUE(indexed);
  EXPECT_EQ(indexed->extraction.method_used, "md");
  EXPECT_EQ(indexed->extraction.text_length, 0u);
  EXPECT_EQ(stored(indexed->id).extracted_text, "");

  // Nothing was ever created at this path. That still gives a row, with size 0 and an empty hash,
  // unlike a path that names a link, FIFO or folder, which is skipped.
  const std::string missing = (dir_ / "gone.pdf").string();
  auto gone = index_file(conn_, missing, ocr_);
  ASSERT_OK(gone);
  const FileRecord rec = stored(gone->id);
  EXPECT_EQ(rec.size_bytes, 0);
  EXPECT_EQ(rec.file_hash, "");
  EXPECT_FALSE(gone->extraction.ocr_success);
}

// The path was a regular file when the walk took it; by preparation it names something else. The
// file is left out, nothing is read through the link, and a FIFO does not hold preparation up.
TEST_F(IndexFileTest, FileSwappedAfterTheWalkIsSkippedUnread) {
  const std::string outside = write("outside.txt", "secret outside words");
  struct Case {
    const char* name;
    // A plain function pointer is enough as the lambdas capture nothing. They return void, which
    // ASSERT_EQ needs; a failed one leaves only the lambda, not the test.
    void (*swap)(const std::string& path, const std::string& outside);
  };
  const Case cases[] = {
      {"link.txt", [](const std::string& p, const std::string& o) { fs::create_symlink(o, p); }},
      {"link.png", [](const std::string& p, const std::string& o) { fs::create_symlink(o, p); }},
      {"link.pdf", [](const std::string& p, const std::string& o) { fs::create_symlink(o, p); }},
      {"link.docx", [](const std::string& p, const std::string& o) { fs::create_symlink(o, p); }},
      {"fifo.txt",
       [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"fifo.png",
       [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"folder.pdf", [](const std::string& p, const std::string&) { fs::create_directory(p); }},
  };
  // OCR would now answer with text, so an empty result for the picture cases means its answer was
  // not used, not that it had none.
  ocr_text_ = std::string(200, 'o');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.name).string();
    c.swap(path, outside);
    const PreparedFile file = prepare_file(path, ocr_);
    EXPECT_TRUE(file.skipped);
    EXPECT_EQ(file.text, "");
    EXPECT_EQ(file.file_hash, "");
    // A skipped file comes back from index_file as an error, and the row count below confirms that
    // nothing was stored for it.
    EXPECT_FALSE(index_file(conn_, path, ocr_));
  }
  auto rows = conn_.prepare("SELECT count(*) FROM files");
  ASSERT_TRUE(rows && rows->step());
  EXPECT_EQ(*rows->read_i64(0), 0);
  EXPECT_EQ(fts_matches("secret"), 0);
}

// A program that reads by path (OCR) can be handed a link put in while preparation runs; what it
// read is thrown away when the path no longer names the file first opened.
TEST_F(IndexFileTest, FileSwappedWhileAProgramReadsItIsSkipped) {
  const std::string outside = write("outside.txt", "secret outside words");
  const std::string path = write("scan.png", "picture bytes");
  // The swap happens inside the OCR call, after preparation has begun with the real file, so a
  // check made only at the start would miss it.
  ocr_.tesseract = [&](const std::string& p) {
    fs::remove(p);
    fs::create_symlink(outside, p);
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {}) + std::string(200, ' ');
  };
  const PreparedFile file = prepare_file(path, ocr_);
  EXPECT_TRUE(file.skipped);
  EXPECT_EQ(file.text, "");
  EXPECT_EQ(fts_matches("secret"), 0);

  // The same program on a file left alone keeps its text.
  const std::string kept = write("kept.png", "picture bytes");
  // Shows that the text above was dropped because of the swap and not because OCR was used.
  ocr_.tesseract = [](const std::string&) { return std::string("picture words"); };
  const PreparedFile ok = prepare_file(kept, ocr_);
  EXPECT_FALSE(ok.skipped);
  EXPECT_EQ(ok.text, "picture words");
}

// A saved conversation's row stays hidden: it is updated but gets no full-text entry.
TEST_F(IndexFileTest, HiddenConversationIsUpdatedWithoutFullTextEntry) {
  const std::string path = write("old.txt", "first words");
  auto first = index_file(conn_, path, ocr_);
  ASSERT_TRUE(first);
  // The category sets this row apart from a deleted file, which is hidden as well but is shown
  // again when found. Emptying the index first means that a later match could only come from the
  // new run.
  ASSERT_TRUE(conn_.execute_batch(
      "UPDATE files SET is_hidden=1, category=' Conversation'; DELETE FROM files_fts;"));
  write("old.txt", "second words");
  ASSERT_TRUE(index_file(conn_, path, ocr_));
  const FileRecord rec = stored(first->id);
  EXPECT_EQ(rec.extracted_text, "second words");
  EXPECT_TRUE(rec.is_hidden);
  EXPECT_EQ(fts_matches("second"), 0);
}

// A file found again at the path of a deleted one is shown again with its own text: the same
// file back from the trash keeps its classification, another file saved there starts afresh.
TEST_F(IndexFileTest, AFileBackAtADeletedPathIsShownWithItsOwnText) {
  struct Case {
    const char* what;
    std::string name, before, after, ocr;  // file name, content deleted, content found again
    std::string text;                      // the text stored afterwards
    bool keeps_classification;
  };
  // The picture case is the counterpart of the re-index test: an empty OCR answer keeps the stored
  // text of a visible row, but here the old text belongs to another, deleted file and must give
  // way to "".
  const Case cases[] = {
      {"restored unchanged", "back.txt", "restored words", "restored words", "", "restored words",
       true},
      {"a new file saved there", "new.txt", "deleted words", "replacing words", "",
       "replacing words", false},
      {"a new picture with no text where a described one was", "pic.png", "old picture bytes",
       "new picture bytes", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write(c.name, c.before);
    // For pic.png this is the text the first run stores, so there is something old that could
    // wrongly survive.
    ocr_text_ = c.before;
    auto first = index_file(conn_, path, ocr_);
    ASSERT_TRUE(first);
    // Classified, then deleted as the file operations do: hidden, its entry gone.
    ASSERT_TRUE(db::execute_statement(
        conn_,
        "UPDATE files SET category='invoice', cluster='bills', confidence=0.9, summary='sum', "
        "entities='{}', embedding='[1.0]' WHERE id=?1",
        first->id));
    ASSERT_TRUE(
        db::execute_statement(conn_, "UPDATE files SET is_hidden=1 WHERE id=?1", first->id));
    // Must follow the hiding, as the entry is brought in line with the row's current state. The
    // span covers just the one id.
    ASSERT_TRUE(db::fts_sync_rows(conn_, std::span<const int64_t>(&first->id, 1)));
    write(c.name, c.after);
    ocr_text_ = c.ocr;
    auto again = index_file(conn_, path, ocr_);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id);
    const FileRecord rec = stored(first->id);
    EXPECT_FALSE(rec.is_hidden);
    EXPECT_EQ(rec.extracted_text, c.text);
    EXPECT_EQ(rec.category.has_value(), c.keeps_classification);
    EXPECT_EQ(rec.summary.has_value(), c.keeps_classification);
    EXPECT_EQ(rec.embedding.has_value(), c.keeps_classification);
    // Read by rowid, which is the file's id, since an entry with empty text has no word that MATCH
    // could find.
    auto entry = conn_.query_single_text("SELECT extracted_text FROM files_fts WHERE rowid=" +
                                         std::to_string(first->id));
    ASSERT_OK(entry);
    EXPECT_EQ(*entry, c.text);
    EXPECT_TRUE(db::fts_equals_rebuild(conn_).value_or(false));
  }
}

TEST_F(IndexFileTest, DatabaseFailureIsTheError) {
  ASSERT_TRUE(
      conn_.execute_batch("DROP TABLE files_fts; DROP TABLE activity_log; DROP TABLE files;"));
  auto r = index_file(conn_, write("a.txt", "x"), ocr_);
  ASSERT_FALSE(r);
  // SQLite's own message reaches the caller unchanged.
  EXPECT_EQ(r.error().message, "no such table: files");
}

}  // namespace
}  // namespace quelvora::indexer

namespace quelvora::indexer {
namespace {

TEST_F(IndexFileTest, UntrustedModificationTimesGiveTheCurrentTime) {
  const std::string now_prefix =
      text::format_db_time(std::chrono::system_clock::now()).substr(0, 4);
  // One day before 1970, and the first second of the year 10000 in UTC. Neither year begins with
  // the current one's four digits, so comparing those is enough to show that the file's time was
  // not taken.
  for (time_t t : {time_t{-86400}, time_t{253402300800}}) {
    SCOPED_TRACE(t);
    const std::string path = write("timed.txt", "words");
    const timespec times[2] = {{t, 0}, {t, 0}};
    // Set after the write, which would itself move the modification time to now.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto indexed = index_file(conn_, path, ocr_);
    ASSERT_TRUE(indexed);
    EXPECT_EQ(stored(indexed->id).modified_at.substr(0, 4), now_prefix);
  }
}

}  // namespace
}  // namespace quelvora::indexer
