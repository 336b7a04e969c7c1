/*
 * Opens real database files in temporary folders and checks the state init_db leaves them in:
 * columns and indexes added, rows corrected, and the full-text table in step with the visible
 * files. Tests of a later start set the file up in an inner block, so that its connection is
 * closed before init_db opens the path again. insert_file writes no full-text entry, so a test
 * that needs entries asks for them separately, for example with rebuild_fts. fts_match then shows
 * which ids a word finds, and fts_equals_rebuild compares the whole table with a fresh fill.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/library_state.h"
#include "db/updates.h"
#include "db_test_support.h"
#include "support/test_kit.h"

namespace quelvora::db {
namespace {

using namespace testing;

// A library as an earlier version left it: no date or batch columns, and a full-text table that
// takes its content from `files`.
void build_older_library(const std::string& path) {
  Connection old = open_or_die(path);
  exec_or_fail(old, R"SQL(
    CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE,
      filename TEXT NOT NULL, extension TEXT NOT NULL, size_bytes INTEGER NOT NULL,
      file_hash TEXT, extracted_text TEXT, category TEXT, cluster TEXT,
      confidence REAL DEFAULT 0.0, summary TEXT, entities TEXT, embedding TEXT,
      indexed_at TEXT NOT NULL DEFAULT (datetime('now')),
      modified_at TEXT NOT NULL DEFAULT (datetime('now')),
      is_hidden INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE activity_log (id INTEGER PRIMARY KEY AUTOINCREMENT, operation TEXT NOT NULL,
      file_id INTEGER, old_path TEXT, new_path TEXT, old_name TEXT, new_name TEXT,
      extra_data TEXT, undone INTEGER NOT NULL DEFAULT 0,
      created_at TEXT NOT NULL DEFAULT (datetime('now')),
      FOREIGN KEY(file_id) REFERENCES files(id));
    CREATE VIRTUAL TABLE files_fts USING fts5(filename, extracted_text, summary, category,
      content='files', content_rowid='id');
    CREATE INDEX idx_files_indexed_at ON files(indexed_at);
    INSERT INTO activity_log (operation) VALUES ('move');
  )SQL");
  // Apart from the plain path, the text values are SQL literals with their own quotes, so spaces
  // and capitals inside them reach the table as written. The odd spellings are deliberate: ' JPG'
  // and ' Conversation ' have to be recognised in spite of case and padding.
  const FileRow rows[] = {
      {.path = "/d/photo.jpg",
       .text = "'taken 2021-03-04'",
       .category = "'invoice'",
       .cluster = "'Holiday-Pics'",
       .extension = "' JPG'"},
      {.path = "/d/shot.png", .category = "'Image'", .extension = "'png'"},
      {.path = "/d/chat.md",
       .text = "'hello'",
       .category = "' Conversation '",
       .extension = "'md'"},
      {.path = "/d/acme.pdf",
       .text = "'acme invoice'",
       .category = "'invoice'",
       .cluster = "'Invoice-Acme-2024'"},
      {.path = "/d/gone.pdf", .text = "'deleted'", .hidden = 1},
  };
  for (const auto& r : rows) insert_file(old, r);
  // An external-content table gets no entries from inserts into `files`; the `rebuild` command
  // reads them from there. It takes in all five rows, the hidden gone.pdf too, so `deleted` can be
  // found until init_db replaces the table.
  exec_or_fail(old, "INSERT INTO files_fts(files_fts) VALUES ('rebuild');");
}

// A single init_db call has to do the whole migration; everything after it only reads the result.
TEST(SchemaTest, OlderLibraryIsMigratedAndFixed) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  build_older_library(path);
  auto conn = init_db(path);
  ASSERT_OK(conn);

  for (const char* column : {"files.document_date", "files.date_source", "activity_log.batch_id",
                             "activity_log.batch_title"}) {
    SCOPED_TRACE(column);
    const std::string c(column);
    // Splits at the dot: "files.document_date" gives the table "files" and the column
    // "document_date".
    const auto dot = c.find('.');
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM pragma_table_info('" + c.substr(0, dot) +
                               "') WHERE name='" + c.substr(dot + 1) + "'"),
              1);
  }
  // The log row from before the migration belongs to no batch, so its new column has to be NULL.
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM activity_log WHERE batch_id IS NULL"), 1);
  // The index on indexed_at alone gave way to the listing index, made after the new columns.
  const std::string index_count = "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name=";
  EXPECT_EQ(count(*conn, index_count + "'idx_files_indexed_at'"), 0);
  EXPECT_EQ(count(*conn, index_count + "'idx_files_listing'"), 1);
  EXPECT_EQ(count(*conn, index_count + "'idx_files_category_key'"), 1);
  EXPECT_EQ(*conn->query_single_text("PRAGMA integrity_check"), "ok");

  // COALESCE turns NULL into an empty text, so a missing cluster shows as nothing between the
  // bars. photo.jpg loses `invoice` because its extension is a picture's, while acme.pdf keeps it.
  // A picture already called `Image` keeps its capital, and chat.md is hidden with its category
  // text unchanged. Clusters are lower-cased.
  struct Case {
    const char* path;
    const char* expected;  // category|cluster|is_hidden
  } cases[] = {
      {"/d/photo.jpg", "image|holiday-pics|0"},
      {"/d/shot.png", "Image||0"},
      {"/d/chat.md", " Conversation ||1"},
      {"/d/acme.pdf", "invoice|invoice-acme-2024|0"},
      {"/d/gone.pdf", "||1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(*conn->query_single_text(
                  std::string("SELECT COALESCE(category, '') || '|' || COALESCE(cluster, '') || "
                              "'|' || is_hidden FROM files WHERE path='") +
                  c.path + "'"),
              c.expected);
  }

  // The external-content table was replaced by one that keeps its own text.
  auto sql = conn->query_single_text("SELECT sql FROM sqlite_master WHERE name='files_fts'");
  ASSERT_TRUE(sql);
  EXPECT_EQ(sql->find("content="), std::string::npos) << *sql;
  // Five rows less two: gone.pdf was hidden from the start, and chat.md was hidden by the fixes in
  // the same start. No match for `hello` shows that the table reflects the rows as they are after
  // the fixes.
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM files_fts"), 3);
  EXPECT_EQ(fts_match(*conn, "deleted").size(), 0u);
  EXPECT_EQ(fts_match(*conn, "hello").size(), 0u);
  EXPECT_EQ(fts_match(*conn, "acme").size(), 1u);
}

// Row count off, or an index FTS5 itself finds damaged: the next start rebuilds the table. The
// whole index is read only for a file that another program has written since the app left it.
TEST(SchemaTest, FullTextTableOutOfStepIsRebuiltAtStartUp) {
  // The first two cases change the number of entries, to one or three against two files. The
  // blanked blobs keep their length and leave the number of entries alone, so that damage shows
  // only when the index itself is read.
  struct Case {
    const char* what;
    const char* damage;
    // Decides which connection does the damage: the app's own before it closes, or a separate one
    // afterwards.
    bool by_another_program = false;
    // Makes the full check due even though no other program has written to the file.
    bool last_check_a_day_old = false;
  };
  const Case cases[] = {
      {"an entry missing", "DELETE FROM files_fts WHERE rowid = 1"},
      {"an extra entry", "INSERT INTO files_fts(rowid, filename) VALUES (99, 'ghost')"},
      {"an index page damaged",
       "UPDATE files_fts_data SET block = zeroblob(length(block)) WHERE id > 10", true},
      {"an index page damaged by the app, found by the daily check",
       "UPDATE files_fts_data SET block = zeroblob(length(block)) WHERE id > 10", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("ostrevane.db");
    int64_t id = 0;
    {
      auto conn = init_db(path);
      ASSERT_TRUE(conn);
      id = insert_file(*conn, {.path = "/d/a.txt", .text = "'alpha'"});
      insert_file(*conn, {.path = "/d/b.txt", .text = "'beta gamma'"});
      ASSERT_TRUE(rebuild_fts(*conn));
      if (!c.by_another_program) exec_or_fail(*conn, c.damage);
    }
    if (c.by_another_program) {
      // This connection also ends with its block, so init_db meets a closed file that changed
      // after the app left it.
      Connection other = open_or_die(path);
      exec_or_fail(other, c.damage);
    }
    if (c.last_check_a_day_old) {
      // The saved state is read after the app's connection has closed, and has to say that it
      // closed cleanly. Moving checked_at back by the full interval makes the check due without
      // waiting; the rest of the state is written back unchanged.
      auto state = load_library_state(path);
      ASSERT_TRUE(state && state->clean);
      state->checked_at -= kFullCheckInterval;
      ASSERT_TRUE(save_library_state(path, *state));
    }
    auto conn = init_db(path);
    ASSERT_OK(conn);
    EXPECT_TRUE(*fts_equals_rebuild(*conn));
    EXPECT_EQ(fts_match(*conn, "alpha"), std::vector<int64_t>{id});
    // FTS5 makes this command fail when the index is damaged, so success means that the blanked
    // blobs are gone, not just that the searches above happen to work.
    EXPECT_TRUE(conn->execute_batch("INSERT INTO files_fts(files_fts) VALUES('integrity-check')"));
  }
}

// The rows the start-up fixes change (a conversation hidden, a picture's category) have their
// entries renewed without a rebuild, which would drop the table and move the schema version on.
TEST(SchemaTest, RowsTheFixesChangeKeepTheFullTextTableInStep) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  int64_t version = 0;
  {
    auto conn = init_db(path);
    ASSERT_OK(conn);
    insert_file(*conn, {.path = "/d/a.txt", .text = "'alpha'"});
    insert_file(*conn, {.path = "/d/chat.md", .text = "'alpha'", .category = "'conversation'"});
    insert_file(*conn, {.path = "/d/p.jpg", .category = "'invoice'", .extension = "'jpg'"});
    ASSERT_TRUE(rebuild_fts(*conn));
    // Read after rebuild_fts, which moves the version itself. From here on a higher number would
    // mean that a start dropped or created something.
    version = count(*conn, "PRAGMA schema_version");
  }
  // The first start has rows to fix: chat.md is hidden and p.jpg becomes an image. The second
  // finds them fixed already and must also leave the schema alone. `alpha` then finds a.txt only,
  // although chat.md had an entry when the table was built.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    auto conn = init_db(path);
    ASSERT_OK(conn);
    EXPECT_EQ(count(*conn, "PRAGMA schema_version"), version);
    EXPECT_TRUE(*fts_equals_rebuild(*conn));
    EXPECT_EQ(fts_match(*conn, "alpha").size(), 1u);
    EXPECT_EQ(fts_match(*conn, "image").size(), 1u);
  }
}

TEST(SchemaTest, SoundFullTextTableIsNotRefilled) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  {
    auto conn = init_db(path);
    ASSERT_TRUE(conn);
    insert_file(*conn, {.path = "/d/a.txt", .text = "'alpha'"});
    ASSERT_TRUE(rebuild_fts(*conn));
    // Same count, other text: only a refill would notice, and start-up does not refill.
    exec_or_fail(*conn, "UPDATE files SET extracted_text = 'omega'");
  }
  auto conn = init_db(path);
  ASSERT_TRUE(conn);
  EXPECT_EQ(fts_match(*conn, "alpha").size(), 1u);
  // The stale entry is still there: the index says `alpha` and the row says `omega`. This also
  // shows that fts_equals_rebuild notices a difference in text when the counts agree.
  EXPECT_FALSE(*fts_equals_rebuild(*conn));
}

// A regular full-text table forgets a file's old words when its entry is replaced.
TEST(SchemaTest, ChangedTextNoLongerMatchesItsOldWords) {
  TempDir dir;
  auto conn = init_db(dir.file("ostrevane.db"));
  ASSERT_TRUE(conn);
  const int64_t id = insert_file(*conn, {.path = "/d/a.txt", .text = "'alpha'"});
  // insert_file left the row without an entry, so the first one is made here. Later
  // update_extracted_text has to replace it without such a call.
  ASSERT_TRUE(upsert_fts_entry(*conn, id));
  EXPECT_EQ(fts_match(*conn, "alpha"), std::vector<int64_t>{id});
  ASSERT_TRUE(update_extracted_text(*conn, id, "beta"));
  EXPECT_TRUE(fts_match(*conn, "alpha").empty());
  EXPECT_EQ(fts_match(*conn, "beta"), std::vector<int64_t>{id});
  auto check = conn->query_single_text("PRAGMA integrity_check");
  EXPECT_EQ(*check, "ok");
}

// Both files contain the same word, so only the hidden flag can keep the second out of the result.
TEST(SchemaTest, RebuildCoversExactlyTheVisibleFiles) {
  TempDir dir;
  auto conn = init_db(dir.file("ostrevane.db"));
  ASSERT_TRUE(conn);
  const int64_t visible = insert_file(*conn, {.path = "/d/v.txt", .text = "'common'"});
  insert_file(*conn, {.path = "/d/h.txt", .text = "'common'", .hidden = 1});
  ASSERT_TRUE(rebuild_fts(*conn));
  EXPECT_EQ(fts_match(*conn, "common"), std::vector<int64_t>{visible});
  EXPECT_TRUE(*fts_equals_rebuild(*conn));
}

TEST(SchemaTest, StepsFailWithTheDatabaseMessage) {
  TempDir dir;
  // Opened without init_db, which would bring the schema up to date. The bare table has
  // `extension` but neither `category` nor `filename`, so each step stops at a column it needs.
  // The messages are compared whole, so a step has to pass on SQLite's text with nothing added.
  Connection conn = open_or_die(dir.file("x.db"));
  exec_or_fail(conn, "CREATE TABLE files (id INTEGER PRIMARY KEY, extension TEXT);");
  auto st = fix_image_categories(conn);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "no such column: category");
  auto rebuild = rebuild_fts(conn);
  ASSERT_FALSE(rebuild);
  EXPECT_EQ(rebuild.error().message, "no such column: filename");
}

}  // namespace
}  // namespace quelvora::db
