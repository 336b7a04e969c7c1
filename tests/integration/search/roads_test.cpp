// Both search roads against a real library file: the full-text query with its fallbacks, the
// candidate query, the scoring order, the caps and the exclusions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/file_queries.h"
#include "integration/db/db_test_support.h"
#include "search/file_search.h"
#include "search/result_order.h"
#include "search/search_terms.h"
#include "search/semantic.h"
#include "search/system_paths.h"
#include "search_support.h"
#include "support/test_kit.h"

namespace quelvora::search::testing {
namespace {

using Names = std::vector<std::string>;

class SearchRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_db(dir_.file("lib.db"));
    ASSERT_OK(conn);
    cell_.lock().replace(std::move(*conn));
  }

  db::LockedDb conn() { return cell_.lock(); }

  Names fts(const std::string& query) {
    auto rows = search_files_fts(*conn(), query);
    EXPECT_OK(rows) << query;
    return rows ? names(*rows) : Names{"<error>"};
  }

  // Runs a road with its log lines swallowed.
  template <class F>
  auto quiet(F&& run) {
    ::testing::internal::CaptureStderr();
    auto out = run();
    log_ = ::testing::internal::GetCapturedStderr();
    return out;
  }

  db::testing::TempDir dir_;
  db::DbCell cell_;
  std::string log_;
};

TEST_F(SearchRoads, HostileWordsAreMatchedAsWordsNeverAsFts5Syntax) {
  insert_rows(
      *conn(),
      {
          {"/d/mail.txt", "Please send the report.pdf by e-mail to ACME's office today"},
          {"/d/discount.txt", "A 50% discount AND free shipping, see filename:x for NEAR terms"},
          {"/d/plain.txt", "invoice total due in March"},
          {"/d/star.txt", "rated * five stars"},
      });
  using namespace std::string_literals;
  struct Case {
    std::string query;
    Names want;
  } cases[] = {
      {"report.pdf", {"mail.txt"}},
      {"e-mail", {"mail.txt"}},
      {"ACME's", {"mail.txt"}},
      {"50%", {"discount.txt"}},
      {"AND", {"discount.txt"}},
      {"filename:x", {"discount.txt"}},
      {"\"unbalanced", {}},
      {"NEAR(a b)", {}},
      {"NEAR terms", {"discount.txt"}},
      {"invoice OR discount", {}},  // OR is a word here, and the LIKE fallback finds nothing
      {"-invoice", {"plain.txt"}},
      {"inv*", {}},  // no prefix search: "inv" is no word of any file
      // Nothing left for the full-text query: the LIKE search answers at once.
      {"*", {"star.txt"}},
      {"()", {}},
      // FTS5 stops reading at a NUL, so inside the quoted string it would leave it unterminated.
      {"invoice\0total"s, {"plain.txt"}},
      {"inv\0"s, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(fts(c.query), c.want);
  }
  // A NUL alone leaves no word: the LIKE search, which reads its pattern up to the NUL, answers.
  EXPECT_EQ(fts("\0"s).size(), 4u);
}

TEST_F(SearchRoads, PlainWordsAndPhrasesMatchAsTheBareExpressionDid) {
  insert_rows(*conn(), {
                           {"/d/a.txt", "total due for the invoice"},
                           {"/d/b.txt", "due total, invoice attached"},
                           {"/d/c.txt", "an invoice and an invoice again"},
                           {"/d/invoice_d.txt", "nothing else"},
                           {"/d/e.txt", "Rechnung für Müller"},
                       });
  auto bare = [&](const std::string& expression) {
    auto stmt = db::prepare_bound(*conn(), kWholeSortFtsSql, expression);
    EXPECT_TRUE(stmt);
    Names out;
    while (stmt && *stmt->step() == db::StepResult::kRow) out.push_back(*stmt->read_text(2));
    return out;
  };
  struct Case {
    const char* query;
    const char* old_expression;
  } cases[] = {
      {"invoice", "invoice"},         {"INVOICE", "INVOICE"},
      {"total due", "\"total due\""}, {"  total   due ", "\"total due\""},
      {"müller", "müller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Names want = bare(c.old_expression);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(fts(c.query), want);
  }
  // The phrase keeps its word order; with no phrase hit the LIKE search takes the whole text.
  EXPECT_EQ(fts("due total"), (Names{"b.txt"}));
  EXPECT_EQ(fts("invoice attached"), (Names{"b.txt"}));
}

TEST_F(SearchRoads, FullTextFallsBackToLikeAndSkipsHiddenRows) {
  insert_rows(
      *conn(),
      {
          {"/d/old.txt", "the voices of spring", {}, {}, {}, {}, "2024-01-01 00:00:00"},
          {"/d/new.txt", "voice memo", {}, {}, {}, {}, "2024-02-01 00:00:00"},
          {"/d/hidden.txt", "voice hidden", {}, {}, {}, {}, "2024-03-01 00:00:00", "", {}, true},
          {"/d/pct.txt", "100%_done", {}, {}, {}, {}, "2023-01-01 00:00:00"},
      });
  // No word "oic": the LIKE search, newest first, hidden rows left out.
  EXPECT_EQ(fts("oic"), (Names{"new.txt", "old.txt"}));
  EXPECT_EQ(fts("voice"), (Names{"new.txt"}));
  // LIKE's wildcards are the user's characters.
  EXPECT_EQ(fts("0%_d"), (Names{"pct.txt"}));
  EXPECT_EQ(fts("0_"), (Names{}));
}

TEST_F(SearchRoads, KeywordRoadBlankQueryLimitsAndFilters) {
  insert_rows(
      *conn(),
      {
          {"/d/a_invoice.pdf",
           "x",
           "invoice",
           "acme",
           R"({"vendor":"ACME Corp Ltd"})",
           {},
           "2024-01-03 00:00:00"},
          {"/d/b.pdf", "invoice inside", "contract", {}, {}, {}, "2024-01-02 00:00:00"},
          {"/d/c_invoice.pdf", "y", "invoice", "globex", {}, {}, "2024-01-01 00:00:00"},
          {"/d/.Trash-1000/tmp_invoice.pdf", "z", "invoice", {}, {}, {}, "2024-01-04 00:00:00"},
          {"/d/hidden.pdf", "invoice", "invoice", {}, {}, {}, "2024-01-05 00:00:00", "", {}, true},
      });
  auto run = [&](std::string query, ActionFilters f = {}, bool keyword = true) {
    auto hits = quiet([&] {
      return keyword_search(cell_, {query, f, keyword}, text::SystemFolders{});
    });
    EXPECT_OK(hits);
    return hits ? *hits : std::vector<SearchResult>{};
  };
  auto all = run("   ");
  EXPECT_EQ(names(all), (Names{"a_invoice.pdf", "b.pdf", "c_invoice.pdf"}));
  for (const auto& h : all) {
    EXPECT_EQ(h.score, 0.8);
    EXPECT_EQ(h.match_reasons, (Names{"keyword match"}));
    EXPECT_FALSE(h.file.document_date.has_value());
  }
  // b.pdf holds the word only in its text: the keyword test drops it unless it is off.
  EXPECT_EQ(names(run("invoice")), (Names{"a_invoice.pdf", "c_invoice.pdf"}));
  EXPECT_EQ(names(run("invoice", {}, false)).size(), 3u);
  ActionFilters f;
  f.vendor = "acme";
  EXPECT_EQ(names(run("invoice", f)), (Names{"a_invoice.pdf"}));
  f = {};
  f.cluster = "GLOBEX";
  EXPECT_EQ(names(run("", f)), (Names{"c_invoice.pdf"}));
  struct LimitCase {
    int64_t limit;
    std::size_t count;
  } limits[] = {{0, 0}, {-1, 3}, {5, 3}, {2, 2}};
  for (const auto& l : limits) {
    SCOPED_TRACE(l.limit);
    ActionFilters lf;
    lf.limit = l.limit;
    EXPECT_EQ(run("", lf).size(), l.count);
  }
  // On the full-text road the result lines come before the limit; the listing stops at it.
  ActionFilters one;
  one.limit = 1;
  run("invoice", one);
  EXPECT_NE(log_.find("RESULT: filename='c_invoice.pdf' cluster='globex' category='invoice'\n"),
            std::string::npos)
      << log_;
  run("", one);
  EXPECT_EQ(log_, "RESULT: filename='a_invoice.pdf' cluster='acme' category='invoice'\n");
}

TEST_F(SearchRoads, KeywordRoadOrdersByDateWhenAsked) {
  const std::string text = "the oldest statements by date, the latest statements by date";
  insert_rows(*conn(),
              {
                  {"/d/scan_2023-11-02.pdf", text, {}, {}, {}, {}, "2024-01-03 00:00:00"},
                  {"/d/b.pdf", text, {}, {}, {}, {}, "2024-01-02 00:00:00", "2024-05-06 07:08:09"},
                  {"/d/c.pdf", text, {}, {}, {}, {}, "2024-01-01 00:00:00", "2022-01-01 00:00:00"},
                  {"/d/d.pdf",
                   text,
                   {},
                   {},
                   {},
                   {},
                   "2023-12-01 00:00:00",
                   "2020-01-01 00:00:00",
                   "2024-05"},
              });
  auto run = [&](std::string query) {
    auto hits = quiet([&] {
      return keyword_search(cell_, {query, {}, false}, text::SystemFolders{});
    });
    return hits ? names(*hits) : Names{"<error>"};
  };
  // d.pdf goes by its document date (May 2024), not by its modification day (2020).
  EXPECT_EQ(run("latest statements by date"),
            (Names{"b.pdf", "d.pdf", "scan_2023-11-02.pdf", "c.pdf"}));
  EXPECT_NE(log_.find("SORTED 4 files by date\n"), std::string::npos);
  EXPECT_EQ(run("oldest statements by date"),
            (Names{"c.pdf", "scan_2023-11-02.pdf", "d.pdf", "b.pdf"}));
  run("latest statements");
  EXPECT_EQ(log_.find("SORTED"), std::string::npos) << "no date order asked";
}

std::vector<float> unit(int axis);

// One 2023 invoice, two of 2024 and a note: a range of 2024 keeps the two, on either road, by the
// date the date ordering would use.
TEST_F(SearchRoads, DateRangesOnBothRoads) {
  auto row = [](std::string path, std::string text, std::optional<std::string> document_date,
                std::string modified_at, std::string indexed_at) {
    Row r{std::move(path), std::move(text), "invoice"};
    r.embedding = std::vector<float>{1.0f, 0.0f};
    r.document_date = std::move(document_date);
    r.modified_at = std::move(modified_at);
    r.indexed_at = std::move(indexed_at);
    return r;
  };
  // The 2023 invoice was copied in 2024: its document date and its modification day disagree.
  insert_rows(*conn(),
              {
                  row("/d/old.pdf", "invoice one", "2023-06-01", "2024-03-03 10:00:00",
                      "2024-01-01 00:00:00"),
                  row("/d/feb.pdf", "invoice two", "2024-02-10", "2024-02-10 10:00:00",
                      "2024-01-02 00:00:00"),
                  row("/d/nov.pdf", "invoice three", "2024-11-30", "2024-11-30 10:00:00",
                      "2024-01-03 00:00:00"),
                  row("/d/note.txt", "a note", {}, "2025-01-01 10:00:00", "2024-01-04 00:00:00"),
              });
  Embedder embed = [](const std::string&) -> Result<std::vector<float>> {
    return std::vector<float>{1.0f, 0.0f};
  };
  auto keyword = [&](std::string query, ActionFilters f) {
    auto hits = quiet([&] {
      return keyword_search(cell_, {query, f, false}, text::SystemFolders{});
    });
    return hits ? names(*hits) : Names{"<error>"};
  };
  auto semantic = [&](std::string query, ActionFilters f) {
    auto hits = quiet([&] { return semantic_search(cell_, embed, {query, f, false}, {}); });
    return hits ? names(*hits) : Names{"<error>"};
  };
  ActionFilters year;
  year.date_from = "2024-01-01";
  year.date_to = "2024-12-31";
  EXPECT_EQ(keyword("", year), (Names{"nov.pdf", "feb.pdf"}));
  EXPECT_EQ(semantic("invoices from 2024", year), (Names{"nov.pdf", "feb.pdf"}));
  Names by_text = keyword("invoice", year);
  std::sort(by_text.begin(), by_text.end());
  EXPECT_EQ(by_text, (Names{"feb.pdf", "nov.pdf"}));
  ActionFilters months;
  months.date_from = "2024-02";
  months.date_to = "2024-02";
  EXPECT_EQ(keyword("", months), (Names{"feb.pdf"}));
  EXPECT_EQ(semantic("invoices from february", months), (Names{"feb.pdf"}));
  // An unreadable bound is ignored; the other still applies.
  ActionFilters half;
  half.date_from = "2024";
  half.date_to = "end of year";
  EXPECT_EQ(keyword("", half), (Names{"note.txt", "nov.pdf", "feb.pdf"}));
}

// The same files and ranges through every road: the listing, the full-text index, the LIKE
// fallback and the semantic road keep the same files, each judged by its document date first.
TEST_F(SearchRoads, AFileIsInARangeByTheSameDateOnEveryRoad) {
  auto row = [](std::string path, std::optional<std::string> document_date,
                std::string modified_at) {
    Row r{std::move(path), "acme invoice paid in full", "invoice"};
    r.embedding = std::vector<float>{1.0f, 0.0f};
    r.document_date = std::move(document_date);
    r.modified_at = std::move(modified_at);
    return r;
  };
  // july.pdf is dated 2020-07-01 in its text and was last written in 2023.
  insert_rows(*conn(), {
                           row("/d/july.pdf", "2020-07-01", "2023-04-04 10:00:00"),
                           row("/d/scan_2021-03-05.pdf", {}, "2023-05-05 10:00:00"),
                           row("/d/plain.pdf", {}, "2024-06-06 10:00:00"),
                           row("/d/year.pdf", "2024", "2019-01-01 10:00:00"),
                       });
  Embedder embed = [](const std::string&) -> Result<std::vector<float>> {
    return std::vector<float>{1.0f, 0.0f};
  };
  auto sorted = [](Names n) {
    std::sort(n.begin(), n.end());
    return n;
  };
  auto keyword = [&](std::string query, ActionFilters f) {
    auto hits = quiet([&] {
      return keyword_search(cell_, {query, f, false}, text::SystemFolders{});
    });
    return hits ? sorted(names(*hits)) : Names{"<error>"};
  };
  auto semantic = [&](std::string query, ActionFilters f) {
    auto hits = quiet([&] { return semantic_search(cell_, embed, {query, f, false}, {}); });
    return hits ? sorted(names(*hits)) : Names{"<error>"};
  };
  struct Case {
    std::optional<std::string> from, to;
    Names kept;
  };
  const Case cases[] = {
      {"2020-07-01", "2020-07-01", {"july.pdf"}},
      {"2020", "2020", {"july.pdf"}},
      {"2023", "2023", {}},
      {"2021-03", {}, {"plain.pdf", "scan_2021-03-05.pdf", "year.pdf"}},
      {{}, "2021-12-31", {"july.pdf", "scan_2021-03-05.pdf"}},
      {"2024", "2024", {"plain.pdf", "year.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.value_or("-") + " to " + c.to.value_or("-"));
    ActionFilters f;
    f.date_from = c.from;
    f.date_to = c.to;
    EXPECT_EQ(keyword("", f), c.kept) << "listing";
    EXPECT_EQ(keyword("acme", f), c.kept) << "full-text";
    EXPECT_EQ(keyword("cme invoic", f), c.kept) << "LIKE fallback";
    EXPECT_EQ(semantic("acme", f), c.kept) << "semantic";
  }
  // The hits of the full-text road carry the stored date.
  ActionFilters none;
  auto hits = quiet([&] {
    return keyword_search(cell_, {"acme", none, false}, text::SystemFolders{});
  });
  ASSERT_TRUE(hits);
  for (const auto& h : *hits) {
    if (h.file.filename == "july.pdf") {
      EXPECT_EQ(h.file.document_date, "2020-07-01");
    }
  }
}

std::vector<float> unit(int axis) {
  std::vector<float> v(8, 0.0f);
  v[axis] = 1.0f;
  return v;
}

TEST_F(SearchRoads, SemanticRoadReadsTheNewest300AndKeepsThemNewestFirstAmongEqualScores) {
  // 320 embedded files with the same vector; the oldest 20 must never be candidates.
  for (int i = 0; i < 320; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2024-01-01 %02d:%02d:00", i / 60, i % 60);
    Row r{"/d/f" + std::to_string(i) + ".pdf", "t"};
    r.embedding = unit(0);
    r.indexed_at = stamp;
    insert_row(*conn(), r);
  }
  insert_row(*conn(), {"/d/unembedded.pdf", "t"});
  Embedder embed = [](const std::string&) -> Result<std::vector<float>> { return unit(0); };
  auto run = [&](std::optional<int64_t> limit) {
    ActionFilters f;
    f.limit = limit;
    // A query without words: only the similarity speaks.
    auto hits = quiet([&] { return semantic_search(cell_, embed, {"?!?", f, true}, {}); });
    EXPECT_OK(hits);
    return hits ? *hits : std::vector<SearchResult>{};
  };
  auto hits = run(std::nullopt);
  ASSERT_EQ(hits.size(), 50u);
  EXPECT_EQ(hits.front().file.filename, "f319.pdf");
  EXPECT_EQ(hits.back().file.filename, "f270.pdf");
  EXPECT_EQ(hits.front().match_reasons, (Names{"semantic similarity: 100%"}));
  EXPECT_EQ(run(-3).size(), 50u);
  EXPECT_EQ(run(0).size(), 0u);
  EXPECT_EQ(run(80).size(), 80u);
  auto capped = run(1000);
  ASSERT_EQ(capped.size(), 300u);
  EXPECT_EQ(capped.back().file.filename, "f20.pdf");
  std::size_t checks = 0;
  for (std::size_t at = log_.find("FILE CHECK: "); at != std::string::npos;
       at = log_.find("FILE CHECK: ", at + 1)) {
    ++checks;
  }
  EXPECT_EQ(checks, 300u);
}

TEST_F(SearchRoads, SemanticRoadRanksBySimilarityDropsSystemFilesAfterScoring) {
  insert_rows(*conn(),
              {
                  {"/d/close.pdf", "t", {}, {}, {}, unit(0), "2024-01-01 00:00:00"},
                  {"/d/far.pdf", "t", {}, {}, {}, unit(1), "2024-01-02 00:00:00"},
                  {"/d/.Trash/system.pdf", "t", {}, {}, {}, unit(0), "2024-01-03 00:00:00"},
                  {"/d/empty.pdf", "t", {}, {}, {}, std::vector<float>{}, "2024-01-04 00:00:00"},
                  {"/d/invoice.pdf", "t", "invoice", {}, {}, unit(1), "2024-01-05 00:00:00"},
              });
  Embedder works = [](const std::string&) -> Result<std::vector<float>> { return unit(0); };
  Embedder fails = [](const std::string&) -> Result<std::vector<float>> {
    return make_error("Embedding API error: nope");
  };
  auto run = [&](const Embedder& e, std::string query, bool keyword = true) {
    auto hits = quiet([&] { return semantic_search(cell_, e, {query, {}, keyword}, {}); });
    EXPECT_OK(hits);
    return hits ? *hits : std::vector<SearchResult>{};
  };
  auto hits = run(works, "?!?");
  EXPECT_EQ(names(hits), (Names{"close.pdf"}));
  // A failed embedding is no error: only textual reasons are left.
  hits = run(fails, "Invoice");
  ASSERT_EQ(names(hits), (Names{"invoice.pdf"}));
  EXPECT_EQ(hits[0].score, 0.4);
  EXPECT_EQ(hits[0].match_reasons, (Names{"filename match", "category match", "query term match"}));
  // With the keyword test off every candidate counts as passing; the best first.
  hits = run(works, "some words", false);
  EXPECT_EQ(names(hits), (Names{"close.pdf", "invoice.pdf", "empty.pdf", "far.pdf"}));
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0);
}

// The files without a vector follow the semantic hits as the keyword road would answer them:
// visible, outside the system folders, through the filters, by date when asked, under the cap.
TEST_F(SearchRoads, SemanticRoadAddsTheFilesWithoutAVectorFoundByTheirWords) {
  const std::string text = "zebra by date first";
  insert_rows(*conn(),
              {
                  {"/d/zebra_close.pdf", text, {}, {}, {}, unit(0)},
                  {"/d/zebra_old.txt", text, {}, {}, {}, {}, "2024-01-02", "2023-01-01"},
                  {"/d/zebra_new.txt", text, "invoice", {}, {}, {}, "2024-01-01", "2024-06-01"},
                  {"/d/.Trash/zebra_bin.txt", text, {}, {}, {}, {}, "2024-01-04"},
                  {.path = "/d/zebra_gone.txt", .text = text, .hidden = true},
              });
  Embedder embed = [](const std::string&) -> Result<std::vector<float>> { return unit(0); };
  auto run = [&](std::string query, ActionFilters filters) {
    auto hits = quiet([&] { return semantic_search(cell_, embed, {query, filters, true}, {}); });
    EXPECT_OK(hits);
    return hits ? names(*hits) : Names{"<error>"};
  };
  ActionFilters none, invoices, one;
  invoices.category = "INVOICE";
  one.limit = 1;
  const struct {
    std::string query;
    ActionFilters filters;
    Names expected;
  } cases[] = {
      // Full-text rank, the lower id first among equal ones.
      {"zebra", none, {"zebra_close.pdf", "zebra_old.txt", "zebra_new.txt"}},
      // Inside a word: the LIKE search, newest indexed first.
      {"zebr", none, {"zebra_close.pdf", "zebra_old.txt", "zebra_new.txt"}},
      {"zebra by date", none, {"zebra_close.pdf", "zebra_new.txt", "zebra_old.txt"}},
      {"zebra by date first", none, {"zebra_close.pdf", "zebra_old.txt", "zebra_new.txt"}},
      {"zebra", invoices, {"zebra_new.txt"}},
      {"zebra", one, {"zebra_close.pdf"}},
      {"date", none, {}},  // in the texts only: the keyword test drops every file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query, c.filters), c.expected);
  }
}

TEST_F(SearchRoads, SemanticRoadAnswersTheStoredRowsAndLogsAsTheRoadOverWholeRecords) {
  // 90 candidates, enough to be scored on several threads; some vectors stored by hand with
  // spaces (and of another length) or unreadable, one file in a system folder.
  for (int i = 0; i < 90; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2024-01-01 00:%02d:00", i % 60);
    Row r{"/d/" + std::string(i % 3 == 0 ? "invoice-" : "note-") + std::to_string(i) + ".pdf",
          "text " + std::to_string(i), i % 2 == 0 ? "invoice" : "contract"};
    r.embedding = unit(i % 3);
    r.indexed_at = stamp;
    insert_row(*conn(), r);
  }
  insert_row(*conn(), {"/d/.Trash/invoice-old.pdf", "t", "invoice", {}, {}, unit(0)});
  ASSERT_TRUE(conn()->execute_batch(
      "UPDATE files SET embedding = ' [ ' || (id % 5) || '.0 , 0.25,0 ,1e-3 ] ' WHERE id % 7 = 0"));
  // Unreadable vectors compare as none; an empty one too.
  ASSERT_TRUE(
      conn()->execute_batch("UPDATE files SET embedding = 'not a vector' WHERE id % 11 = 0;"
                            "UPDATE files SET embedding = '[1e400]' WHERE id % 13 = 0;"
                            "UPDATE files SET embedding = '' WHERE id = 17"));
  const std::string query = "invoice report";
  ActionFilters filters;
  filters.category = "Invoice";
  Embedder embed = [](const std::string&) -> Result<std::vector<float>> { return unit(0); };
  auto hits = quiet([&] { return semantic_search(cell_, embed, {query, filters, true}, {}); });
  ASSERT_OK(hits);
  const std::string log = log_;

  auto want = quiet([&] {
    auto rows = db::get_embedded_files(*conn(), 300);
    EXPECT_TRUE(rows);
    const auto words = tokenize_query(query);
    auto kept = apply_search_filters(std::move(*rows), true, query, words, filters);
    auto scored = exclude_system_results(
        sort_results_by_score(score_candidates(std::move(kept), unit(0), query, true, words)), {});
    log_results(scored);
    scored.resize(std::min<std::size_t>(scored.size(), 50));
    return scored;
  });
  ASSERT_GT(want.size(), 10u);
  EXPECT_EQ(*hits, want);
  EXPECT_EQ(log, log_);
  for (const auto& hit : *hits) {
    auto row = db::get_file_by_id(*conn(), hit.file.id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(hit.file, **row);
  }
}

// The candidates kept from the search before serve only while the library is unchanged, and their
// vectors only texts that are byte for byte the same: after every change, through this connection
// or another, the answer and its lines are those of a search reading all anew.
TEST_F(SearchRoads, SemanticRoadReusesKeptCandidatesOnlyWhileTheLibraryIsUnchanged) {
  auto fill = [](db::Connection& conn, int count) {
    for (int i = 0; i < count; ++i) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2024-01-01 00:%02d:%02d", i / 60, i % 60);
      Row r{"/d/" + std::string(i % 4 == 0 ? "invoice-" : "note-") + std::to_string(i) + ".pdf",
            "invoice text " + std::to_string(i), i % 2 == 0 ? "invoice" : "contract"};
      std::vector<float> v(24);
      for (std::size_t k = 0; k < v.size(); ++k) v[k] = std::sin(static_cast<float>(i * 31 + k));
      r.embedding = v;
      r.indexed_at = stamp;
      insert_row(conn, r);
    }
    ASSERT_OK(db::rebuild_fts(conn));
  };
  fill(*conn(), 90);
  std::vector<float> query_vector(24);
  for (std::size_t k = 0; k < query_vector.size(); ++k) query_vector[k] = std::cos(k * 0.7f);
  bool answers = true;
  Embedder embed = [&](const std::string&) -> Result<std::vector<float>> {
    if (!answers) return make_error("Embedding API error: down");
    return query_vector;
  };
  KeptCandidates kept;
  auto search = [&](KeptCandidates* with) {
    auto hits = quiet([&] {
      return semantic_search(cell_, embed, {"invoice text", {}, false}, {}, with);
    });
    EXPECT_OK(hits);
    return (hits ? search_results_to_json(*hits) : "<error>") + log_;
  };
  auto kept_whole = [&] {
    auto stamp = db::change_stamp(conn());
    auto read = kept.whole_read();
    return stamp && read && read->stamp == *stamp;
  };
  auto other = db::Connection::open(dir_.file("lib.db"));
  ASSERT_OK(other);
  const struct {
    const char* change;
    const char* sql;
    bool elsewhere;  // through another connection
  } changes[] = {
      {"none", "", false},
      {"another file's text",
       "UPDATE files SET embedding = (SELECT embedding FROM files WHERE id = 6) "
       "WHERE id = 5",
       false},
      {"two texts swapped",
       "UPDATE files SET embedding = CASE id WHEN 7 THEN (SELECT embedding FROM files WHERE id = "
       "8) "
       "ELSE (SELECT embedding FROM files WHERE id = 7) END WHERE id IN (7, 8)",
       false},
      {"one digit", "UPDATE files SET embedding = replace(embedding, '1', '3') WHERE id = 9",
       false},
      {"unreadable", "UPDATE files SET embedding = '[1,null]' WHERE id IN (10, 11)", false},
      {"readable again", "UPDATE files SET embedding = '[0.5, 0.25]' WHERE id = 10", false},
      {"the same numbers spaced",
       "UPDATE files SET embedding = ' ' || embedding || ' ' WHERE id = 12", false},
      {"empty", "UPDATE files SET embedding = '[]' WHERE id = 13", false},
      {"no vector", "UPDATE files SET embedding = NULL WHERE id = 14", false},
      {"a row again under its id",
       "DELETE FROM files WHERE id = 15; INSERT INTO files (id, path, filename, extension, "
       "size_bytes, category, embedding, indexed_at, modified_at) SELECT 15, '/d/again.pdf', "
       "'again.pdf', 'pdf', 1, 'invoice', embedding, '2024-01-01 00:00:15', '2024-01-01' FROM "
       "files WHERE id = 40",
       false},
      {"a newer file",
       "INSERT INTO files (path, filename, extension, size_bytes, embedding, "
       "indexed_at, modified_at) SELECT '/d/new.pdf', 'new.pdf', 'pdf', 1, "
       "embedding, '2025-01-01 00:00:00', '2025-01-01' FROM files WHERE id = 20",
       false},
      {"a category", "UPDATE files SET category = 'receipt' WHERE id = 16", false},
      {"a text elsewhere",
       "UPDATE files SET embedding = (SELECT embedding FROM files WHERE id = 3) WHERE id = 2",
       true},
      {"a file hidden elsewhere", "UPDATE files SET is_hidden = 1 WHERE id = 4", true},
      {"a name elsewhere", "UPDATE files SET filename = 'invoice-x.pdf' WHERE id = 17", true},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    if (*c.sql != '\0') {
      ASSERT_TRUE((c.elsewhere ? *other : *conn()).execute_batch(c.sql));
    }
    const std::string want = search(nullptr);
    EXPECT_EQ(search(&kept), want);
    EXPECT_TRUE(kept_whole());
    EXPECT_EQ(search(&kept), want);
    EXPECT_GT(kept.bytes(), 0u);
  }
  // A failed request reads no vector and leaves the kept ones as they are.
  answers = false;
  const std::size_t bytes = kept.bytes();
  EXPECT_EQ(search(&kept), search(nullptr));
  EXPECT_EQ(kept.bytes(), bytes);
  answers = true;
  ASSERT_TRUE(conn()->execute_batch("UPDATE files SET embedding = '[2]' WHERE id = 30"));
  EXPECT_EQ(search(&kept), search(nullptr));
  // Two libraries filled elsewhere, each opened fresh: only the connection tells them apart.
  for (const char* name : {"first.db", "second.db"}) {
    SCOPED_TRACE(name);
    {
      auto filled = db::init_db(dir_.file(name));
      ASSERT_OK(filled);
      fill(*filled, name[0] == 'f' ? 40 : 70);
    }
    auto opened = db::Connection::open(dir_.file(name));
    ASSERT_OK(opened);
    conn().replace(std::move(*opened));
    const std::string want = search(nullptr);
    EXPECT_EQ(search(&kept), want);
    EXPECT_EQ(search(&kept), want);
  }
}

// Rows too large to keep whole are still read and scored; of their vectors, only what fits is
// kept.
TEST_F(SearchRoads, SemanticRoadKeepsNoMoreThanItsBound) {
  std::string text = "[";
  for (int k = 0; k < 8000; ++k) text += (k > 0 ? "," : "") + std::to_string(k % 7) + ".125";
  text += "]";
  for (int i = 0; i < 300; ++i) insert_row(*conn(), {"/d/f" + std::to_string(i) + ".pdf", "t"});
  ASSERT_OK(db::execute_statement(*conn(), "UPDATE files SET embedding = ?1", text));
  std::vector<float> query_vector(8000, 1.0f);
  Embedder embed = [&](const std::string&) -> Result<std::vector<float>> { return query_vector; };
  KeptCandidates kept;
  auto search = [&](KeptCandidates* with) {
    auto hits = quiet([&] { return semantic_search(cell_, embed, {"?!?", {}, true}, {}, with); });
    EXPECT_OK(hits);
    return hits ? search_results_to_json(*hits) : "<error>";
  };
  const std::string want = search(nullptr);
  EXPECT_EQ(search(&kept), want);
  EXPECT_EQ(search(&kept), want);
  EXPECT_GT(kept.bytes(), kKeptCandidatesMostBytes / 2);
  EXPECT_LE(kept.bytes(), kKeptCandidatesMostBytes);
  EXPECT_FALSE(kept.whole_read().has_value());
}

TEST_F(SearchRoads, DatabaseErrorsEndBothRoads) {
  ASSERT_TRUE(conn()->execute_batch("DROP TABLE files_fts; DROP TABLE files;"));
  Embedder embed = [](const std::string&) -> Result<std::vector<float>> { return unit(0); };
  auto keyword = quiet([&] { return keyword_search(cell_, {"invoice", {}, true}, {}); });
  ASSERT_FALSE(keyword);
  EXPECT_EQ(keyword.error().message, "no such table: files");
  auto blank = quiet([&] { return keyword_search(cell_, {"", {}, true}, {}); });
  ASSERT_FALSE(blank);
  auto semantic = quiet([&] { return semantic_search(cell_, embed, {"invoice", {}, true}, {}); });
  ASSERT_FALSE(semantic);
  EXPECT_EQ(semantic.error().message, "no such table: files");
}

TEST_F(SearchRoads, TheCandidateQueryWalksTheListingIndex) {
  auto plan_of = [&](const std::string& sql) {
    auto stmt = conn()->prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt) << sql;
    std::string plan;
    while (stmt && *stmt->step() == db::StepResult::kRow) plan += *stmt->read_text(3) + "\n";
    return plan;
  };
  auto plan = plan_of(
      "SELECT id FROM files WHERE is_hidden=0 AND embedding IS NOT NULL ORDER BY indexed_at DESC "
      "LIMIT 300");
  EXPECT_NE(plan.find("idx_files_listing"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  // The columns stored after the text and the vector that the lists read come from the index.
  plan = plan_of("SELECT id, is_hidden, document_date FROM files ORDER BY files.indexed_at DESC");
  EXPECT_NE(plan.find("COVERING INDEX idx_files_listing"), std::string::npos) << plan;
}

}  // namespace
}  // namespace quelvora::search::testing
