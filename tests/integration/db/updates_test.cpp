/*
 * Checks the functions that write to an open library: classification, extracted text, the reset of
 * the index and the list of visible categories. Each test starts from a new database made by
 * init_db, changes it through the function under test, then reads the tables with plain SQL and
 * the full-text index with fts_match. Both are checked because an update has to keep a visible
 * file's row and its full-text entry in step, while a hidden file gets no entry.
 */
#include "db/updates.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/schema.h"
#include "db_test_support.h"
#include "support/test_kit.h"

namespace quelvora::db {
namespace {

using namespace testing;

// Members are destroyed in reverse order, so conn_ has to stay below dir_: the connection closes
// before the folder object goes.
class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = init_db(dir_.file("ostrevane.db"));
    ASSERT_OK(conn);
    conn_ = std::move(*conn);
  }
  // Joins the classified columns into one text, so a single comparison covers them all. In SQL one
  // NULL makes the whole joined value NULL, so this suits rows that have been classified. A failed
  // query returns its message, which then appears in the failed comparison.
  std::string row(int64_t id) {
    auto r = conn_.query_single_text(
        "SELECT category || '|' || cluster || '|' || confidence || '|' || summary || '|' || "
        "entities || '|' || embedding FROM files WHERE id = " +
        std::to_string(id));
    return r ? *r : r.error().message;
  }

  TempDir dir_;
  Connection conn_;
};

TEST_F(UpdatesTest, ClassificationLowerCasesOnlyTheCluster) {
  // The clusters go beyond ASCII: the capital umlauts become small ones, and the Greek word's last
  // letter becomes the sigma used at the end of a word (CF 82), not the ordinary one (CF 83). The
  // literals are split because `b` and `e` are hex digits and would otherwise be read as part of
  // the escape before them.
  struct Case {
    const char* category;
    const char* cluster;
    const char* expected;
  } cases[] = {
      {"Invoice", "Invoice-ACME-2024", "Invoice|invoice-acme-2024|0.5|s|{}|[]"},
      {"report",
       "\xC3\x84rzte-\xC3\x9C"
       "bersicht",
       "report|\xC3\xA4rzte-\xC3\xBC"
       "bersicht|0.5|s|{}|[]"},
      {"other", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "other|\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82|0.5|s|{}|[]"},
  };
  const int64_t id = insert_file(conn_, {.path = "/d/a.pdf", .text = "'body'"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cluster);
    ASSERT_TRUE(update_file_classification(conn_, id, c.category, c.cluster, 0.5, "s", "{}", "[]"));
    EXPECT_EQ(row(id), c.expected);
  }
}

// The hidden row is updated like the visible one; only its full-text entry is left out.
TEST_F(UpdatesTest, ClassificationRefreshesTheFullTextEntryOfVisibleFilesOnly) {
  const int64_t visible = insert_file(conn_, {.path = "/d/v.pdf", .text = "'body'"});
  const int64_t hidden = insert_file(conn_, {.path = "/d/h.pdf", .text = "'body'", .hidden = 1});
  for (int64_t id : {visible, hidden}) {
    ASSERT_TRUE(
        update_file_classification(conn_, id, "contract", "c", 0.9, "lease agreement", "", ""));
  }
  EXPECT_EQ(fts_match(conn_, "lease"), std::vector<int64_t>{visible});
  EXPECT_EQ(fts_match(conn_, "contract"), std::vector<int64_t>{visible});
  EXPECT_EQ(
      *conn_.query_single_text("SELECT summary FROM files WHERE id = " + std::to_string(hidden)),
      "lease agreement");
  // Empty texts stay texts, not NULL.
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM files WHERE entities = '' AND embedding = ''"), 2);
}

// An id without a row counts as success, not as an error. No full-text entry may appear for 999
// either, as it would belong to no file.
TEST_F(UpdatesTest, MissingIdChangesNothing) {
  insert_file(conn_, {.path = "/d/a.pdf"});
  EXPECT_TRUE(update_file_classification(conn_, 999, "x", "y", 1.0, "", "", ""));
  EXPECT_TRUE(update_extracted_text(conn_, 999, "text"));
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM files WHERE category IS NULL"), 1);
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM files_fts"), 0);
}

TEST_F(UpdatesTest, ExtractedTextIsStoredExactlyAndSearchable) {
  const int64_t id = insert_file(conn_, {.path = "/d/a.png", .text = "''"});
  const std::string text = "A picture of a lighthouse\nat dusk";
  ASSERT_TRUE(update_extracted_text(conn_, id, text));
  EXPECT_EQ(*conn_.query_single_text("SELECT extracted_text FROM files"), text);
  EXPECT_EQ(fts_match(conn_, "lighthouse"), std::vector<int64_t>{id});
}

TEST_F(UpdatesTest, ResetEmptiesTheIndexEvenWithHiddenRows) {
  // The hidden row has no full-text entry; a table that reads its content from `files` fails
  // to delete it.
  insert_file(conn_, {.path = "/d/a.pdf", .text = "'alpha'"});
  insert_file(conn_, {.path = "/d/b.pdf", .text = "'beta'", .hidden = 1});
  ASSERT_TRUE(rebuild_fts(conn_));
  // The log and the move refer to file 1, so the reset has to clear `files` while other tables
  // have rows pointing into it.
  exec_or_fail(conn_,
               "INSERT INTO watched_folders (path) VALUES ('/d');"
               "INSERT INTO activity_log (operation, file_id) VALUES ('move', 1);"
               "INSERT INTO move_transactions (file_id, original_path, new_path) VALUES "
               "(1, '/d/a.pdf', '/e/a.pdf');"
               "UPDATE categories SET is_hidden = 1 WHERE name = 'bill';"
               "INSERT INTO categories (name) VALUES ('travel');");
  auto st = clear_index(conn_);
  ASSERT_OK(st);
  for (const char* table :
       {"files", "files_fts", "watched_folders", "activity_log", "move_transactions"}) {
    EXPECT_EQ(count(conn_, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM categories"), 13);
  // Categories are not emptied, and the choice to hide one outlives the reset.
  EXPECT_EQ(count(conn_, "SELECT is_hidden FROM categories WHERE name = 'bill'"), 1);
  EXPECT_EQ(*conn_.query_single_text("PRAGMA integrity_check"), "ok");
  // The two files had ids 1 and 2. Numbering goes on after them, so an old id never comes to mean
  // a new file.
  EXPECT_GT(insert_file(conn_, {.path = "/d/new.pdf"}), 2);
}

TEST_F(UpdatesTest, ResetStopsAtTheFirstFailure) {
  insert_file(conn_, {.path = "/d/a.pdf"});
  exec_or_fail(conn_,
               "DROP TABLE move_transactions; INSERT INTO watched_folders (path) VALUES ('/d');");
  auto st = clear_index(conn_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "no such table: move_transactions");
  // After the failure both tables still have their rows, so a reset that fails leaves them as they
  // were.
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM watched_folders"), 1);
}

TEST_F(UpdatesTest, VisibleCategoryNames) {
  // SQLite keeps a blob as a blob in a text column. Such a name is left out of the list without
  // making the call fail.
  exec_or_fail(conn_,
               "UPDATE categories SET is_hidden = 1 WHERE name NOT IN ('invoice', 'other');"
               "INSERT INTO categories (name) VALUES (X'4142');"
               "INSERT INTO categories (name) VALUES ('travel');");
  auto names = get_visible_category_names(conn_);
  ASSERT_OK(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"invoice", "other", "travel"}));
  exec_or_fail(conn_, "UPDATE categories SET is_hidden = 1");
  EXPECT_TRUE(get_visible_category_names(conn_)->empty());
}

TEST_F(UpdatesTest, VisibleCategoryNamesReportAFailingStep) {
  // A view takes the table's place, so the query still compiles and fails only when it reaches the
  // row with id 3. abs() has no positive counterpart for the smallest 64-bit integer and raises
  // the overflow. That number is written as a subtraction because its digits alone are too large
  // for an integer literal. Names read before the failure must not be returned as a complete list.
  exec_or_fail(
      conn_,
      "ALTER TABLE categories RENAME TO categories_real;"
      "CREATE VIEW categories AS SELECT name, CASE WHEN id = 3 THEN "
      "abs(-9223372036854775807 - 1) ELSE is_hidden END AS is_hidden FROM categories_real;");
  auto names = get_visible_category_names(conn_);
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message, "integer overflow");
}

}  // namespace
}  // namespace quelvora::db
