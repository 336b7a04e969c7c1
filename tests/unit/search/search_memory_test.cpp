/*
 * Checks the summary kept of a finished search: last_search_of stores the trimmed query, the
 * category as given, the full hit count and at most the first 50 matches, and recent_matches_of
 * builds the same match list on its own.
 */
#include "search/search_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvora::search {
namespace {

std::vector<SearchResult> answered(int count) {
  std::vector<SearchResult> v;
  for (int i = 0; i < count; ++i) {
    SearchResult r;
    // Ids start at 100 so that an id cannot be mistaken for a position in the list.
    r.file.id = 100 + i;
    r.file.filename = "f" + std::to_string(i) + ".pdf";
    r.file.path = "/docs/" + r.file.filename;
    v.push_back(r);
  }
  return v;
}

TEST(RememberSearch, KeepsTheFirstFiftyTheTrimmedQueryTheCategoryAndTheTotal) {
  ActionFilters invoices;
  // The trailing space must survive, since only the query is trimmed. The limit of 3 must not cut
  // anything either: 120 hits still leave 50 matches and a total of 120.
  invoices.category = "Invoice ";
  invoices.limit = 3;
  struct Case {
    const char* query;
    ActionFilters filters;
    int count;
    const char* want_query;
    std::size_t want_matches;
  } cases[] = {
      {"  invoices\n", invoices, 120, "invoices", 50},
      {"contracts", {}, 50, "contracts", 50},
      {"x", {}, 3, "x", 3},
      {"nothing", {}, 0, "nothing", 0},
      {"   ", {}, 2, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto hits = answered(c.count);
    LastSearch last = last_search_of(c.query, c.filters, hits);
    EXPECT_EQ(last.query, c.want_query);
    EXPECT_EQ(last.total, static_cast<uint64_t>(c.count));
    EXPECT_EQ(last.category, c.filters.category);
    ASSERT_EQ(last.matches.size(), c.want_matches);
    EXPECT_EQ(recent_matches_of(hits), last.matches);
    for (std::size_t i = 0; i < last.matches.size(); ++i) {
      EXPECT_EQ(last.matches[i],
                (RecentMatch{hits[i].file.filename, hits[i].file.path, hits[i].file.id}));
    }
  }
}

}  // namespace
}  // namespace quelvora::search
