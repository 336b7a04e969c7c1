/*
 * Pins down how search results are ordered by date and by score. A date is first turned into a
 * text key, taken from the document date, else the file name, else the modification time, and the
 * keys are then compared as plain text. Separate checks on the query's words decide whether to
 * sort by date and in which direction. Both sorts are stable, and the date sort also reports its
 * count on stderr, which the tests capture and compare.
 */
#include "search/result_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvora::search {
namespace {

// The default modification time gives the key 2024-05-06, so a case that shows this day has fallen
// through to the last source.
SearchResult hit(std::string filename, std::optional<std::string> document_date = std::nullopt,
                 std::string modified_at = "2024-05-06 07:08:09", double score = 0.8) {
  SearchResult r;
  r.file.filename = std::move(filename);
  r.file.document_date = std::move(document_date);
  r.file.modified_at = std::move(modified_at);
  r.score = score;
  return r;
}

std::vector<std::string> names(const std::vector<SearchResult>& v) {
  std::vector<std::string> out;
  for (const auto& r : v) out.push_back(r.file.filename);
  return out;
}

// Slashes and dots in a date become dashes, and a missing month or day is filled with 01. Other
// text is only trimmed and cut to ten characters, with no check that it is a date: "March 15,
// 2024" gives "March 15, ", and "2024-3-15" gets no padding.
TEST(DateKeys, NormaliseYearMonthAndFullDates) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"2024", "2024-01-01"},
      {"2024-03", "2024-03-01"},
      {"2024/03/15", "2024-03-15"},
      {"2024.03.15", "2024-03-15"},
      {"15.03.2024", "15-03-2024"},
      {"2024-03-15T10:00", "2024-03-15"},
      {"2024-03-15-extra-parts", "2024-03-15"},
      {"  2024-03-15  ", "2024-03-15"},
      {"", ""},
      {"   ", ""},
      {"2024-3-15", "2024-3-15"},
      {"20240315", "20240315"},
      {"2024-", "2024-"},
      {"March 15, 2024", "March 15, "},
      {"ÉTÉ 2024 été ÉTÉ", "ÉTÉ 2024 é"},  // ten characters, not bytes
      {"２０２４", "２０２４"},            // only ASCII digits count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_date_key(c.text), c.key);
  }
}

// An empty document date still counts as present and gives an empty key; only an absent one lets
// the file name be tried.
TEST(DateKeys, DocumentDateThenNameThenModificationDay) {
  struct Case {
    SearchResult result;
    const char* key;
  } cases[] = {
      {hit("scan_2023-11-02.pdf", "2024"), "2024-01-01"},
      {hit("scan_2023-11-02.pdf", ""), ""},  // present but empty
      {hit("scan_2023-11-02.pdf"), "2023-11-02"},
      {hit("notes.txt"), "2024-05-06"},
      {hit("report.2023-01-09"), "2024-05-06"},  // the date stands in the extension
      {hit("2022-12-01.tar.gz"), "2022-12-01"},
      {hit(".2021-02-03"), "2021-02-03"},  // the only dot leads: the whole name
      {hit("scan.pdf", std::nullopt, "2019/07/08 10:00:00"), "2019-07-08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.file.filename);
    EXPECT_EQ(date_sort_key(c.result), c.key);
  }
}

// The two answers are independent: "earliest contracts" asks for oldest first without asking for a
// date sort. The word "date" alone asks for neither, while "last updated" sorts by date without
// containing it.
TEST(DateOrdering, WhichQueriesAskForItAndInWhichDirection) {
  struct Case {
    const char* query;
    bool by_date;
    bool oldest;
  } cases[] = {
      {"invoices by date", true, false},
      {"latest invoices by date", true, false},
      {"oldest invoices by date", true, true},
      {"first invoice by date", true, true},
      {"Sorted BY DATE", true, false},
      {"latest invoices", false, false},
      {"last updated", true, false},
      {"most recent date", true, false},
      {"newest date", true, false},
      {"earliest contracts", false, true},
      {"date", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(wants_date_sort(c.query), c.by_date);
    EXPECT_EQ(wants_oldest_first(c.query), c.oldest);
  }
}

// "2024-03" and "2024/03/01" both become 2024-03-01, so b1, b2 and b3 tie. They keep their input
// order in both directions, which simply reversing the ascending list would break.
TEST(DateOrdering, StableInBothDirectionsWithEmptyKeysAtTheEnds) {
  std::vector<SearchResult> results = {
      hit("b1", "2024-03-01"), hit("empty", ""),       hit("a", "2023"),
      hit("b2", "2024-03"),    hit("c", "2025-01-01"), hit("b3", "2024/03/01"),
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names(sort_results_by_date(results, true)),
            (std::vector<std::string>{"empty", "a", "b1", "b2", "b3", "c"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SORTED 6 files by date\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names(sort_results_by_date(results, false)),
            (std::vector<std::string>{"c", "b1", "b2", "b3", "a", "empty"}));
  ::testing::internal::GetCapturedStderr();
  // A key that is a prefix of another is the smaller one.
  std::vector<SearchResult> prefix = {hit("long", "15.03.2024"), hit("short", "15.03")};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names(sort_results_by_date(prefix, true)), (std::vector<std::string>{"short", "long"}));
  // An empty list is still reported, hence the second line with a count of 0 below.
  EXPECT_TRUE(sort_results_by_date({}, false).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "SORTED 2 files by date\nSORTED 0 files by date\n");
}

// The three results at 0.4 must come out as a, c, e, the order they went in.
TEST(ScoreOrdering, HighestFirstAndStableAmongEqualScores) {
  std::vector<SearchResult> results = {hit("a", {}, "", 0.4), hit("b", {}, "", 0.9),
                                       hit("c", {}, "", 0.4), hit("d", {}, "", 1.0),
                                       hit("e", {}, "", 0.4)};
  EXPECT_EQ(names(sort_results_by_score(results)),
            (std::vector<std::string>{"d", "b", "a", "c", "e"}));
}

}  // namespace
}  // namespace quelvora::search
