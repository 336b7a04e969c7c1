/*
 * Checks the read queries over the files table: which rows they return, in what order and up to
 * what limit, how columns turn into FileRecord fields, and that a row which cannot be read fails
 * the query instead of being dropped. FileQueriesTest gives each of its tests a new library
 * through init_db; the FileRowTest cases open their own. Rows go in as SQL literals, through
 * insert_file or plain SQL, so that a test can store values of an unusual type. The last test
 * covers the escaping that the text search needs.
 */
#include "db/file_queries.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db_test_support.h"
#include "support/test_kit.h"

namespace quelvora::db {
namespace {

using namespace db::testing;

class FileQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_db(dir_.file("ostrevane.db"));
    ASSERT_OK(conn);
    conn_ = std::move(*conn);
  }
  void exec(const std::string& sql) { exec_or_fail(conn_, sql); }

  static std::vector<std::string> paths(const std::vector<FileRecord>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
  }

  // Declared before conn_, so the connection is destroyed first and closes before the folder is
  // removed.
  TempDir dir_;
  db::Connection conn_;
};

TEST_F(FileQueriesTest, EmptyLibrary) {
  EXPECT_TRUE(get_all_files(conn_)->empty());
  EXPECT_FALSE(get_file_by_id(conn_, 1)->has_value());
  EXPECT_TRUE(get_unclassified_files(conn_, 50)->empty());
  EXPECT_TRUE(get_embedded_files(conn_, 300)->empty());
  EXPECT_TRUE(search_files_like(conn_, "x")->empty());
}

TEST_F(FileQueriesTest, FullRowReadsEveryField) {
  // The unusual values are meant: an empty category must stay distinct from NULL, confidence is
  // written as an integer and reads as 1.0, and is_hidden 2 reads as true.
  exec(
      "INSERT INTO files (path, filename, extension, size_bytes, file_hash, extracted_text, "
      "category, cluster, confidence, summary, entities, embedding, indexed_at, modified_at, "
      "is_hidden, document_date, date_source) VALUES ('/d/a.pdf', 'a.pdf', 'pdf', 42, 'h', "
      "'text', '', 'c', 1, 's', '{}', '[]', '2024-01-02 03:04:05', '2024-01-01 00:00:00', 2, "
      "'2023-05-06', 'content')");
  auto all = get_all_files(conn_);
  ASSERT_OK(all);
  ASSERT_EQ(all->size(), 1u);
  const FileRecord expected{.id = 1,
                            .path = "/d/a.pdf",
                            .filename = "a.pdf",
                            .extension = "pdf",
                            .size_bytes = 42,
                            .file_hash = "h",
                            .extracted_text = "text",
                            .category = "",
                            .cluster = "c",
                            .confidence = 1.0,
                            .summary = "s",
                            .entities = "{}",
                            .embedding = "[]",
                            .document_date = "2023-05-06",
                            .date_source = "content",
                            .indexed_at = "2024-01-02 03:04:05",
                            .modified_at = "2024-01-01 00:00:00",
                            .is_hidden = true};
  EXPECT_EQ((*all)[0], expected);
  auto one = get_file_by_id(conn_, 1);
  ASSERT_TRUE(one && one->has_value());
  EXPECT_EQ(**one, expected);
  // Hidden rows are only for the two unfiltered reads.
  EXPECT_TRUE(get_embedded_files(conn_, -1)->empty());
  EXPECT_TRUE(search_files_like(conn_, "text")->empty());
}

TEST(FileRowTest, UnreadableRowsFailTheWholeQuery) {
  struct Case {
    const char* name;
    const char* set;  // applied to the second of three rows
    const char* message;
  } cases[] = {
      {"null confidence", "confidence = NULL",
       "Invalid column type Null at index: 9, name: confidence"},
      {"blob category", "category = X'00'", "Invalid column type Blob at index: 7, name: category"},
      {"blob file name", "filename = X'41'",
       "Invalid column type Blob at index: 2, name: filename"},
      {"real size", "size_bytes = 1.5", "Invalid column type Real at index: 4, name: size_bytes"},
      {"text is_hidden", "is_hidden = 'no'",
       "Invalid column type Text at index: 17, name: is_hidden"},
      {"invalid UTF-8 text", "extracted_text = CAST(X'FF' AS TEXT)",
       "Conversion error from type Text at index: 6, invalid UTF-8 in column extracted_text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto conn = db::init_db(dir.file("ostrevane.db"));
    ASSERT_TRUE(conn);
    for (int i = 0; i < 3; ++i) {
      insert_file(*conn, {.path = "/d/" + std::to_string(i), .summary = "'needle'"});
    }
    // Ids start at 1 in a new library, so id 2 is the middle row, with readable rows on both
    // sides.
    exec_or_fail(*conn, std::string("UPDATE files SET ") + c.set + " WHERE id = 2");
    auto all = get_all_files(*conn);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message, c.message);
    // The search leaves hidden rows out by this very column, so a row holding 'no' there is not
    // one it has to read.
    if (std::string(c.name) != "text is_hidden") {
      auto found = search_files_like(*conn, "needle");
      ASSERT_FALSE(found);
      // The part after the last space is the column name, 'confidence' in the first case. Only the
      // name is compared, since the index depends on the columns a query selects.
      const std::string column =
          std::string(c.message).substr(std::string(c.message).rfind(' ') + 1);
      EXPECT_NE(found.error().message.find(column), std::string::npos) << found.error().message;
    }
    EXPECT_FALSE(get_file_by_id(*conn, 2));
    EXPECT_TRUE(get_file_by_id(*conn, 1));
  }
}

TEST(FileRowTest, LenientValuesThatStillRead) {
  TempDir dir;
  auto conn = db::init_db(dir.file("ostrevane.db"));
  ASSERT_TRUE(conn);
  insert_file(*conn, {.path = "/d/a"});
  exec_or_fail(*conn, "UPDATE files SET confidence = 1, is_hidden = 2, category = 12");
  auto one = get_file_by_id(*conn, 1);
  ASSERT_TRUE(one && one->has_value()) << (one ? "none" : one.error().message);
  EXPECT_EQ((*one)->confidence, 1.0);
  EXPECT_TRUE((*one)->is_hidden);
  EXPECT_EQ((*one)->category, "12");  // TEXT affinity stored the number as text
  EXPECT_EQ((*one)->cluster, std::nullopt);
}

TEST_F(FileQueriesTest, AFailingStepIsAnErrorNotAShorterList) {
  for (int i = 0; i < 3; ++i) insert_file(conn_, {.path = "/d/" + std::to_string(i)});
  // Runtime failure on the third row: integer overflow in abs().
  exec(
      "ALTER TABLE files RENAME TO files_real;"
      "CREATE VIEW files AS SELECT id, path, filename, extension, size_bytes, file_hash, "
      "extracted_text, category, cluster, confidence, summary, entities, embedding, "
      "document_date, date_source, indexed_at, modified_at, "
      "CASE WHEN id = 3 THEN abs(-9223372036854775807 - 1) ELSE is_hidden END AS is_hidden "
      "FROM files_real;");
  // The view takes over the table's name and columns, so the query prepares as usual. The smallest
  // 64-bit integer has no positive counterpart, so abs() fails for id 3 while the statement is
  // being stepped.
  auto all = get_all_files(conn_);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "integer overflow");
  EXPECT_FALSE(get_unclassified_files(conn_, 50));
}

TEST_F(FileQueriesTest, UnclassifiedAndEmbeddedHonourLimitAndOrder) {
  for (int i = 0; i < 60; ++i) {
    char stamp[32];
    // The minutes count down: u0 gets 00:59 and u59 gets 00:00, so the insertion order is the
    // reverse of the time order.
    std::snprintf(stamp, sizeof stamp, "'2024-01-01 00:%02d:00'", 59 - i);
    // An empty string counts as an embedding, since it is not NULL, so odd and even rows both show
    // up below.
    insert_file(conn_, {.path = "/d/u" + std::to_string(i),
                        .indexed_at = stamp,
                        .embedding = i % 2 ? "''" : "'[]'"});
  }
  // Classified with an empty string, which is not NULL. Its early date would put it at the front
  // if it were let in.
  insert_file(
      conn_,
      {.path = "/d/empty-category", .category = "''", .indexed_at = "'2000-01-01 00:00:00'"});
  // Hidden, though it has an embedding and no category, so it would otherwise qualify for both
  // lists.
  insert_file(conn_, {.path = "/d/hidden",
                      .indexed_at = "'2000-01-01 00:00:00'",
                      .hidden = 1,
                      .embedding = "'[]'"});
  struct Case {
    int64_t limit;
    // Zero gives nothing, a negative limit gives everything, as in SQLite's LIMIT, and 1000 stops
    // at the 60 rows that qualify.
    std::size_t size;
  } cases[] = {{0, 0}, {-1, 60}, {50, 50}, {1000, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto files = get_unclassified_files(conn_, c.limit);
    ASSERT_OK(files);
    ASSERT_EQ(files->size(), c.size);
    if (c.size > 0) {
      EXPECT_EQ(files->front().path, "/d/u59");  // oldest first
      // Position k holds u(59 - k). With 50 rows the last is k = 49, which is u10, the same as 60
      // - 50.
      EXPECT_EQ((*files)[c.size - 1].path, "/d/u" + std::to_string(60 - c.size));
    }
    auto embedded = get_embedded_files(conn_, c.limit);
    ASSERT_TRUE(embedded);
    ASSERT_EQ(embedded->size(), c.size);
    if (c.size > 0) {
      EXPECT_EQ(embedded->front().path, "/d/u0");  // newest first
    }
  }
}

TEST_F(FileQueriesTest, LikeSearchMatchesTheTextLiterally) {
  insert_file(conn_, {.path = "/d/INVOICE_2024.pdf", .indexed_at = "'2024-01-03 00:00:00'"});
  insert_file(conn_, {.path = "/d/notes.txt", .summary = "'An Invoice from ACME'"});
  // Only the folder is called invoice; the search must not look at the full path.
  insert_file(conn_, {.path = "/invoice/path-only.txt"});
  // Bait for unescaped wildcards: 'a_c' would match the name abc.txt, and '50%' would match '50
  // percent'.
  insert_file(conn_, {.path = "/d/abc.txt", .text = "'holds 50 percent'"});
  insert_file(conn_, {.path = "/d/rate.txt", .text = "'a 50% discount'"});
  insert_file(conn_, {.path = "/d/a_c.txt", .cluster = "'x\\y'"});
  // SQLite's LIKE folds case for ASCII letters only, so the capital umlaut in the cases finds
  // nothing here.
  insert_file(conn_, {.path = "/d/umlaut.txt", .text = "'\xC3\xA4rger'"});
  // The entities are not searched either, so 'invoice' must not find abc.txt.
  exec("UPDATE files SET entities = '{\"vendor\":\"invoice\"}' WHERE path='/d/abc.txt'");
  struct Case {
    const char* query;
    std::vector<std::string> paths;
  } cases[] = {
      {"  invoice \t", {"/d/INVOICE_2024.pdf", "/d/notes.txt"}},
      {"a_c", {"/d/a_c.txt"}},
      {"50%", {"/d/rate.txt"}},
      {"x\\y", {"/d/a_c.txt"}},
      {"\xC3\x84rger", {}},
      {"\xC3\xA4rger", {"/d/umlaut.txt"}},
      {"%", {"/d/rate.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto found = search_files_like(conn_, c.query);
    ASSERT_OK(found);
    auto got = paths(*found);
    std::sort(got.begin(), got.end());
    auto want = c.paths;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    for (const auto& f : *found) {
      EXPECT_FALSE(f.document_date.has_value());
      EXPECT_FALSE(f.date_source.has_value());
    }
  }
  // A blank query trims to nothing, its pattern becomes '%%', and all seven rows match.
  EXPECT_EQ(search_files_like(conn_, "   ")->size(), 7u);
}

TEST_F(FileQueriesTest, LikeSearchGivesTheNewestHundredWholeRows) {
  for (int i = 0; i < 120; ++i) {
    char stamp[32];
    // Minute i after midnight: f0 is the oldest and f119, at 01:59, the newest. The newest hundred
    // are therefore f119 down to f20.
    std::snprintf(stamp, sizeof stamp, "'2024-01-01 %02d:%02d:00'", i / 60, i % 60);
    insert_file(conn_,
                {.path = "/d/f" + std::to_string(i), .text = "'match'", .indexed_at = stamp});
  }
  exec("UPDATE files SET document_date='2024-02-02', date_source='filename'");
  auto found = search_files_like(conn_, "match");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 100u);
  EXPECT_EQ(found->front().path, "/d/f119");
  EXPECT_EQ(found->back().path, "/d/f20");
  // The document date comes along, so a date range judges these hits as it judges the others.
  EXPECT_EQ(found->front().document_date, "2024-02-02");
  EXPECT_EQ(found->front().date_source, "filename");
  EXPECT_EQ(found->front(), get_all_files(conn_)->front());
}

TEST(LikePatternTest, EscapesWildcardsAndTheEscapeCharacter) {
  struct Case {
    const char* in;
    // The backslash itself is doubled, so 'x\y' becomes '%x\\y%'; an empty text gives '%%', which
    // matches any text.
    const char* out;
  } cases[] = {{"", "%%"},         {"abc", "%abc%"},     {"a_c", "%a\\_c%"},
               {"50%", "%50\\%%"}, {"x\\y", "%x\\\\y%"}, {"\xC3\xA4", "%\xC3\xA4%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(like_contains_pattern(c.in), c.out);
  }
}

}  // namespace
}  // namespace quelvora::db
