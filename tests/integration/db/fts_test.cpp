/*
 * Checks that the full-text index keeps matching the files table, against a real database made
 * afresh in a temporary folder for each test. Tests change rows with plain SQL, which the index is
 * not expected to follow by itself, then call sync with the ids and look at both search hits and a
 * comparison with a full rebuild. The later tests cover removal ahead of a row delete, the
 * comparison itself, nested transactions and a rebuild that fails.
 */
#include "db/fts.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db_test_support.h"
#include "support/test_kit.h"

namespace quelvora::db {
namespace {

using namespace testing;

class FtsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = init_db(dir_.file("ostrevane.db"));
    ASSERT_OK(conn);
    conn_ = std::move(*conn);
  }
  // A failed ASSERT_OK returns from this helper only: the test is marked failed but its body runs
  // on.
  void sync(std::vector<int64_t> ids) {
    auto st = fts_sync_rows(conn_, ids);
    ASSERT_OK(st);
  }
  // A comparison that errors is reported here and then counts as out of step. It uses EXPECT
  // because ASSERT macros cannot return from a function with a bool result.
  bool in_step() {
    auto equal = fts_equals_rebuild(conn_);
    EXPECT_OK(equal);
    return equal && *equal;
  }

  // Declared before conn_, so the connection is destroyed first and the folder outlives it.
  TempDir dir_;
  Connection conn_;
};

// Each change of a row, followed by fts_sync_rows of its id, leaves what a rebuild would give.
TEST_F(FtsTest, SyncFollowsEveryKindOfRowChange) {
  const int64_t a = insert_file(conn_, {.path = "/d/a.txt", .text = "'alpha'"});
  const int64_t b = insert_file(conn_, {.path = "/d/b.txt", .text = "'beta'"});
  sync({a, b});
  ASSERT_TRUE(in_step());
  struct Case {
    const char* what;
    std::string sql;
    const char* word;
    std::vector<int64_t> hits;
  };
  const std::string ida = std::to_string(a);
  // The order matters: all cases change the same row and build on each other. "gamma" from the
  // first is what the hidden, shown and deleted cases search for, and the second changes nothing,
  // it only searches again.
  const Case cases[] = {
      {"text replaced", "UPDATE files SET extracted_text = 'gamma' WHERE id = " + ida, "alpha", {}},
      {"new text found", "SELECT 1", "gamma", {a}},
      {"renamed",
       "UPDATE files SET filename = 'renamedfile.txt' WHERE id = " + ida,
       "renamedfile",
       {a}},
      {"category set", "UPDATE files SET category = 'invoice' WHERE id = " + ida, "invoice", {a}},
      {"summary set", "UPDATE files SET summary = 'quarterly' WHERE id = " + ida, "quarterly", {a}},
      {"hidden", "UPDATE files SET is_hidden = 1 WHERE id = " + ida, "gamma", {}},
      {"shown again", "UPDATE files SET is_hidden = 0 WHERE id = " + ida, "gamma", {a}},
      {"deleted", "DELETE FROM files WHERE id = " + ida, "gamma", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec_or_fail(conn_, c.sql);
    // In the last case the row is already gone, so the id alone must be enough to drop its entry.
    sync({a});
    EXPECT_EQ(fts_match(conn_, c.word), c.hits);
    EXPECT_TRUE(in_step());
  }
  // b was synced once at the start; syncing a must never disturb it.
  EXPECT_EQ(fts_match(conn_, "beta"), std::vector<int64_t>{b});
}

TEST_F(FtsTest, SyncTakesManyIdsDuplicatesAndIdsWithoutRows) {
  exec_or_fail(conn_, "BEGIN");
  std::vector<int64_t> ids;
  for (int i = 0; i < 2500; ++i) {
    ids.push_back(insert_file(conn_, {.path = "/d/f" + std::to_string(i) + ".txt",
                                      .text = "'word" + std::to_string(i) + "'",
                                      .hidden = i % 10 == 0 ? 1 : 0}));
  }
  exec_or_fail(conn_, "COMMIT");
  // The first file has i = 0, so this duplicate is also the id of a hidden row.
  ids.push_back(ids.front());
  ids.push_back(999999);
  sync(ids);
  // Every tenth of the 2500 files is hidden, 250 in all, which leaves 2250; the duplicate and the
  // id without a row add nothing.
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM files_fts"), 2250);
  EXPECT_TRUE(in_step());
  sync(ids);  // again: nothing changes
  EXPECT_TRUE(in_step());
  sync({});
  EXPECT_TRUE(in_step());
}

TEST_F(FtsTest, DeleteRemovesEntriesBeforeTheRowsGo) {
  const int64_t a = insert_file(conn_, {.path = "/d/a.txt", .text = "'alpha'"});
  const int64_t b = insert_file(conn_, {.path = "/d/b.txt", .text = "'alpha'"});
  sync({a, b});
  const int64_t gone[] = {a};
  ASSERT_TRUE(fts_delete_rows(conn_, gone));
  // No sync follows, so the match below rests on fts_delete_rows alone.
  exec_or_fail(conn_, "DELETE FROM files WHERE id = " + std::to_string(a));
  EXPECT_EQ(fts_match(conn_, "alpha"), std::vector<int64_t>{b});
  EXPECT_TRUE(in_step());
}

TEST_F(FtsTest, EqualsRebuildSeesEveryDifference) {
  const int64_t a = insert_file(conn_, {.path = "/d/a.txt", .text = "'alpha'"});
  ASSERT_TRUE(rebuild_fts(conn_));
  ASSERT_TRUE(in_step());
  // The first two statements change the row behind the index, the third empties the index behind
  // the row.
  for (const char* drift : {"UPDATE files SET summary = 's'", "UPDATE files SET is_hidden = 1",
                            "DELETE FROM files_fts"}) {
    SCOPED_TRACE(drift);
    exec_or_fail(conn_, drift);
    EXPECT_FALSE(*fts_equals_rebuild(conn_));
    // After the third drift this leaves the row as it was, so sync has to put back a missing
    // entry, not just refresh one.
    exec_or_fail(conn_, "UPDATE files SET is_hidden = 0, summary = NULL");
    sync({a});
    EXPECT_TRUE(in_step());
  }
}

TEST_F(FtsTest, TransactionKeepsAllOrNothingAndNests) {
  const int64_t a = insert_file(conn_, {.path = "/d/a.txt", .text = "'alpha'"});
  sync({a});
  {
    auto tx = Transaction::begin(conn_);
    ASSERT_TRUE(tx);
    exec_or_fail(conn_, "UPDATE files SET extracted_text = 'beta'");
    sync({a});
    // Dropped without commit: row and entry return together.
  }
  EXPECT_EQ(*conn_.query_single_text("SELECT extracted_text FROM files"), "alpha");
  EXPECT_EQ(fts_match(conn_, "alpha"), std::vector<int64_t>{a});
  EXPECT_FALSE(conn_.in_transaction());
  {
    auto outer = Transaction::begin(conn_);
    ASSERT_TRUE(outer);
    {
      auto inner = Transaction::begin(conn_);
      ASSERT_TRUE(inner);
      exec_or_fail(conn_, "UPDATE files SET extracted_text = 'gamma'");
      ASSERT_TRUE(inner->commit());
    }
    {
      auto inner = Transaction::begin(conn_);
      ASSERT_TRUE(inner);
      exec_or_fail(conn_, "UPDATE files SET summary = 'dropped'");
      // Undoes the summary only: the text committed by the earlier inner transaction stays, and
      // the outer one remains open.
      inner->rollback();
    }
    sync({a});
    EXPECT_TRUE(conn_.in_transaction());
    ASSERT_TRUE(outer->commit());
  }
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(fts_match(conn_, "gamma"), std::vector<int64_t>{a});
  EXPECT_TRUE(fts_match(conn_, "dropped").empty());
  EXPECT_TRUE(in_step());
}

TEST_F(FtsTest, RebuildIsOneTransaction) {
  insert_file(conn_, {.path = "/d/a.txt", .text = "'alpha'"});
  ASSERT_TRUE(rebuild_fts(conn_));
  // A fill that fails part-way keeps the old table whole.
  exec_or_fail(conn_, "ALTER TABLE files RENAME COLUMN summary TO summary_old");
  EXPECT_FALSE(rebuild_fts(conn_));
  EXPECT_FALSE(conn_.in_transaction());
  // The row was never synced, so this hit can only come from the first rebuild.
  EXPECT_EQ(fts_match(conn_, "alpha").size(), 1u);
}

}  // namespace
}  // namespace quelvora::db
