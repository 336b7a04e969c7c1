// The full-text search chooses its hits in the full-text table and reads only their rows: it must
// answer what the statement that sorts every joined row answers, on a library where that is hard.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/database.h"
#include "db/file_queries.h"
#include "db/fts.h"
#include "integration/db/db_test_support.h"
#include "search/file_search.h"
#include "search/search_terms.h"
#include "search_support.h"
#include "support/test_kit.h"

namespace quelvora::search::testing {
namespace {

class FtsChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_db(dir_.file("lib.db"));
    ASSERT_OK(conn);
    conn_ = std::move(*conn);
  }

  std::vector<FileRecord> whole_sort(const std::string& query) {
    std::vector<FileRecord> out;
    auto stmt = db::prepare_bound(conn_, kWholeSortFtsSql, fts_match_expression(query));
    EXPECT_TRUE(stmt);
    while (stmt && *stmt->step() == db::StepResult::kRow) {
      auto r = db::file_record_from_row(*stmt, db::RowForm::kFull);
      EXPECT_TRUE(r);
      if (r) out.push_back(std::move(*r));
    }
    return out;
  }

  void add(const std::string& path, const std::string& text, bool hidden = false) {
    Row row;
    row.path = path;
    row.text = text;
    row.hidden = hidden;
    row.document_date = "2024-05-0" + std::to_string(path.size() % 9 + 1);
    row.embedding = std::vector<float>{0.5f, 0.25f};
    insert_row(conn_, row);
  }

  void run(const std::string& sql) {
    auto st = conn_.execute_batch(sql);
    ASSERT_OK(st);
  }

  static std::vector<int64_t> ids(const std::vector<FileRecord>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }

  db::testing::TempDir dir_;
  db::Connection conn_;
};

TEST_F(FtsChoice, AnswersTheWholeSortOnHiddenVanishedAndTiedRows) {
  // Groups of equal texts give equal ranks; the best ranked (short, dense) rows are added last
  // so that rank and rowid disagree, and many of them are hidden once indexed.
  for (int i = 0; i < 240; ++i) {
    std::string text = "invoice total due " + std::string(i % 3 == 0 ? "report " : "") +
                       (i % 4 == 0 ? "invoice" : "filler words here");
    add("/lib/a" + std::to_string(i) + ".txt", text, i % 17 == 0);
  }
  for (int i = 0; i < 180; ++i) {
    add("/lib/dense" + std::to_string(i) + ".txt",
        i % 2 == 0 ? "invoice invoice rare" : "invoice invoice");
  }
  for (int i = 0; i < 6; ++i) add("/lib/rare" + std::to_string(i) + ".txt", "rare ledger", i == 2);
  ASSERT_TRUE(db::rebuild_fts(conn_));
  // Hidden since the index was built: still in the full-text table, and ranked first.
  run("UPDATE files SET is_hidden = 1 WHERE path LIKE '/lib/dense%' AND "
      "CAST(substr(path, 11) AS INTEGER) < 150");
  // Gone from files, still in the full-text table.
  run("DELETE FROM files WHERE path IN ('/lib/dense151.txt', '/lib/dense160.txt', '/lib/a8.txt')");
  // Hidden with another flag value than 1.
  run("UPDATE files SET is_hidden = 2 WHERE path = '/lib/dense170.txt'");

  struct Case {
    const char* query;
    std::size_t want_size;
  } cases[] = {
      {"invoice", 100},  // over 100 visible matches, the best 150 hidden
      {"rare", 0},       // the dense ones are hidden but for 15; under 100 matches in all
      {"total due", 100}, {"report", 75}, {"ledger", 5}, {"invoice rare", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto want = whole_sort(c.query);
    auto got = search_files_fts(conn_, c.query);
    ASSERT_OK(got);
    EXPECT_EQ(ids(*got), ids(want));
    if (c.want_size != 0) {
      EXPECT_EQ(got->size(), c.want_size);
    }
    for (std::size_t i = 0; i < got->size() && i < want.size(); ++i) {
      EXPECT_EQ((*got)[i].path, want[i].path);
      EXPECT_EQ((*got)[i].document_date, want[i].document_date);
      EXPECT_EQ((*got)[i].embedding, want[i].embedding);
      EXPECT_EQ((*got)[i].extracted_text, want[i].extracted_text);
    }
  }
}

TEST_F(FtsChoice, EveryMatchHiddenOrGoneFallsBackToLikeAsBefore) {
  for (int i = 0; i < 130; ++i) add("/lib/x" + std::to_string(i) + ".txt", "quarterly figures");
  add("/lib/visible.txt", "a quarterly-ish note", false);
  ASSERT_TRUE(db::rebuild_fts(conn_));
  run("UPDATE files SET is_hidden = 1 WHERE path LIKE '/lib/x%'");
  // No visible full-text row: the LIKE search answers (and finds nothing visible either).
  EXPECT_TRUE(whole_sort("figures").empty());
  auto got = search_files_fts(conn_, "figures");
  ASSERT_OK(got);
  EXPECT_TRUE(got->empty());
  // 130 hidden rows rank before the one visible match.
  got = search_files_fts(conn_, "quarterly");
  ASSERT_OK(got);
  EXPECT_EQ(names(*got), (std::vector<std::string>{"visible.txt"}));
}

}  // namespace
}  // namespace quelvora::search::testing
