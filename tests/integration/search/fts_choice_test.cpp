// The full-text search chooses its hits in the full-text table and reads only their rows: it must
// answer what the statement that sorts every joined row answers, on a library where that is hard.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/database.h"
#include "db/file_queries.h"
#include "db/fts.h"
#include "integration/db/db_test_support.h"
#include "search/file_search.h"
#include "search/result_order.h"
#include "search/search_terms.h"
#include "search/system_paths.h"
#include "search_support.h"
#include "support/test_kit.h"

namespace quelvora::search::testing {
namespace {

class FtsChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_db(dir_.file("lib.db"));
    ASSERT_OK(conn);
    cell_.lock().replace(std::move(*conn));
  }

  std::vector<FileRecord> whole_sort(const std::string& query) {
    std::vector<FileRecord> out;
    auto stmt = db::prepare_bound(*cell_.lock(), kWholeSortFtsSql, fts_match_expression(query));
    EXPECT_TRUE(stmt);
    while (stmt && *stmt->step() == db::StepResult::kRow) {
      auto r = db::file_record_from_row(*stmt, db::RowForm::kFull);
      EXPECT_TRUE(r);
      if (r) out.push_back(std::move(*r));
    }
    return out;
  }

  void add(const std::string& path, const std::string& text, bool hidden = false,
           std::optional<std::string> category = std::nullopt) {
    Row row;
    row.path = path;
    row.text = text;
    row.hidden = hidden;
    row.category = std::move(category);
    row.document_date = "2024-05-0" + std::to_string(path.size() % 9 + 1);
    row.embedding = std::vector<float>{0.5f, 0.25f};
    insert_row(*cell_.lock(), row);
  }

  void run(const std::string& sql) {
    auto st = cell_.lock()->execute_batch(sql);
    ASSERT_OK(st);
  }

  static std::vector<int64_t> ids(const std::vector<FileRecord>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }

  // The keyword road as it ran over whole records: every visible match read whole, then the
  // system files, the keyword test and the filters, then the result lines and the limit.
  std::vector<SearchResult> whole_keyword_road(const SearchRequest& request) {
    auto kept = apply_search_filters(exclude_system_files(whole_sort(request.query), {}),
                                     request.keyword_filter, request.query,
                                     tokenize_query(request.query), request.filters);
    std::vector<SearchResult> hits;
    for (auto& r : kept) hits.push_back({std::move(r), 0.8, {"keyword match"}});
    if (wants_date_sort(request.query)) {
      hits = sort_results_by_date(std::move(hits), wants_oldest_first(request.query));
    }
    log_results(hits);
    if (request.filters.limit && hits.size() > static_cast<std::size_t>(*request.filters.limit)) {
      hits.resize(static_cast<std::size_t>(*request.filters.limit));
    }
    return hits;
  }

  template <class F>
  auto with_log(F&& run, std::string& log) {
    ::testing::internal::CaptureStderr();
    auto out = run();
    log = ::testing::internal::GetCapturedStderr();
    return out;
  }

  db::testing::TempDir dir_;
  db::DbCell cell_;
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
  ASSERT_TRUE(db::rebuild_fts(*cell_.lock()));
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
    auto got = search_files_fts(*cell_.lock(), c.query);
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
  ASSERT_TRUE(db::rebuild_fts(*cell_.lock()));
  run("UPDATE files SET is_hidden = 1 WHERE path LIKE '/lib/x%'");
  // No visible full-text row: the LIKE search answers (and finds nothing visible either).
  EXPECT_TRUE(whole_sort("figures").empty());
  auto got = search_files_fts(*cell_.lock(), "figures");
  ASSERT_OK(got);
  EXPECT_TRUE(got->empty());
  // 130 hidden rows rank before the one visible match.
  got = search_files_fts(*cell_.lock(), "quarterly");
  ASSERT_OK(got);
  EXPECT_EQ(names(*got), (std::vector<std::string>{"visible.txt"}));
}

TEST_F(FtsChoice, TheKeywordRoadAnswersAndLogsAsTheRoadOverWholeRecords) {
  // Ties of equal texts, rows hidden before and after indexing, one gone, one in the trash, and
  // names and categories that the keyword test and the filters keep or drop.
  for (int i = 0; i < 160; ++i) {
    add("/lib/" + std::string(i % 3 == 0 ? "ledger-" : "note-") + std::to_string(i) + ".txt",
        i % 5 == 0   ? "newest ledger entry"
        : i % 2 == 0 ? "ledger entry ledger"
                     : "ledger entry",
        i % 13 == 0, i % 4 == 0 ? "invoice" : "contract");
  }
  add("/lib/.Trash/ledger-old.txt", "ledger ledger ledger", false, "invoice");
  ASSERT_TRUE(db::rebuild_fts(*cell_.lock()));
  run("UPDATE files SET is_hidden = 1 WHERE id % 9 = 0");
  run("DELETE FROM files WHERE id = 20");
  ActionFilters invoices;
  invoices.category = "Invoice";
  ActionFilters five;
  five.limit = 5;
  const SearchRequest cases[] = {
      {"ledger", {}, true},         {"ledger", {}, false},  {"ledger", invoices, true},
      {"ledger", invoices, false},  {"entry", five, false}, {"entry ledger", {}, true},
      {"newest ledger", {}, false},
  };
  for (const SearchRequest& c : cases) {
    SCOPED_TRACE(c.query + (c.keyword_filter ? " (keyword test)" : ""));
    std::string log, want_log;
    auto got = with_log([&] { return keyword_search(cell_, c, {}); }, log);
    auto want = with_log([&] { return whole_keyword_road(c); }, want_log);
    ASSERT_OK(got);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(*got, want);  // the records whole, embeddings included
    EXPECT_EQ(log, want_log);
  }
}

TEST_F(FtsChoice, AnUnreadableRowFailsTheKeywordRoadEvenWhenTheFiltersWouldDropIt) {
  add("/lib/ledger-a.txt", "ledger", false, "invoice");
  add("/lib/note-b.txt", "ledger ledger", false, "contract");
  ASSERT_TRUE(db::rebuild_fts(*cell_.lock()));
  // Not valid UTF-8, in the embedding of the row that the keyword test drops.
  run("UPDATE files SET embedding = CAST(X'5B31FF5D' AS TEXT) WHERE path = '/lib/note-b.txt'");
  auto stmt = db::prepare_bound(*cell_.lock(), kWholeSortFtsSql, fts_match_expression("ledger"));
  ASSERT_OK(stmt);
  Result<FileRecord> whole = FileRecord{};
  while (whole && *stmt->step() == db::StepResult::kRow) {
    whole = db::file_record_from_row(*stmt, db::RowForm::kFull);
  }
  ASSERT_FALSE(whole);
  std::string log;
  auto got = with_log([&] { return keyword_search(cell_, {"ledger", {}, true}, {}); }, log);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, whole.error().message);
}

}  // namespace
}  // namespace quelvora::search::testing
