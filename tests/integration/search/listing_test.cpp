// The listing of a blank query, which filters lean rows and reads only the answered files whole:
// it answers the same records in the same order as filtering every whole record did, through the
// search road and through the command's answer written straight from the rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/search_commands.h"
#include "db/file_queries.h"
#include "db/records_json.h"
#include "integration/app/app_fixture.h"
#include "search/file_search.h"
#include "search/search_page.h"
#include "search/search_terms.h"
#include "search/system_paths.h"
#include "search_support.h"
#include "support/test_kit.h"

namespace quelvora::app::testing {
namespace {

using search::testing::Row;

class Listing : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    std::vector<Row> rows;
    const char* categories[] = {"invoice", "Invoice", "contract", nullptr};
    for (int i = 0; i < 40; ++i) {
      Row r;
      const std::string n = std::to_string(i);
      r.path = (i % 13 == 5 ? "/home/u/.Trash-1000/files/" : "/home/u/docs/") +
               std::string(i % 7 == 3 ? "scan_2021-05-0" + std::to_string(i % 9 + 1) + "_" : "f") +
               n + ".pdf";
      r.text = "text of file " + n;
      r.category = categories[i % 4] ? std::optional<std::string>(categories[i % 4]) : std::nullopt;
      r.cluster = i % 3 == 0 ? std::optional<std::string>("ACME") : std::nullopt;
      r.entities = i % 5 == 0 ? R"({"vendor":"Acme Corp"})" : (i % 5 == 1 ? "not json" : "{}");
      r.embedding = std::vector<float>{0.5f, static_cast<float>(i)};
      // Groups of four share their indexing time, so the order of ties counts too.
      r.indexed_at =
          "2024-01-" + std::string(i / 4 < 9 ? "0" : "") + std::to_string(i / 4 + 1) + " 00:00:00";
      r.modified_at = "20" + std::to_string(18 + i % 7) + "-06-01 10:00:00";
      if (i % 6 == 2)
        r.document_date = i % 12 == 2 ? "2019" : "2022-02-0" + std::to_string(i % 9 + 1);
      r.hidden = i % 11 == 4;
      r.summary = "summary " + n;
      rows.push_back(std::move(r));
    }
    search::testing::insert_rows(*conn(), rows);
  }

  // What the listing answered before: every whole row, less the hidden ones and the system
  // files, through the filters.
  std::vector<SearchResult> expected(const ActionFilters& f) {
    auto all = db::get_all_files(*conn());
    EXPECT_TRUE(all);
    std::vector<FileRecord> visible;
    for (auto& r : *all) {
      if (!r.is_hidden) visible.push_back(std::move(r));
    }
    ::testing::internal::CaptureStderr();
    auto kept = search::apply_search_filters(
        search::exclude_system_files(std::move(visible), text::SystemFolders{}), false, "", {}, f);
    ::testing::internal::GetCapturedStderr();
    std::vector<SearchResult> hits;
    for (auto& r : kept) hits.push_back({std::move(r), 0.8, {"keyword match"}});
    if (f.limit && *f.limit >= 0 && hits.size() > static_cast<std::size_t>(*f.limit)) {
      hits.resize(static_cast<std::size_t>(*f.limit));
    }
    return hits;
  }
};

TEST_F(Listing, AnswersTheSameRecordsInTheSameOrderAsFilteringWholeRecords) {
  struct Case {
    const char* name;
    ActionFilters filters;
  };
  auto with = [](auto set) {
    ActionFilters f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"no filter", {}},
      {"category", with([](ActionFilters& f) { f.category = "INVOICE"; })},
      {"cluster", with([](ActionFilters& f) { f.cluster = "acme"; })},
      {"vendor", with([](ActionFilters& f) { f.vendor = "acme"; })},
      {"empty vendor", with([](ActionFilters& f) { f.vendor = ""; })},
      {"date range", with([](ActionFilters& f) {
         f.date_from = "2019";
         f.date_to = "2022-02";
       })},
      {"unreadable bound", with([](ActionFilters& f) { f.date_from = "March 2019"; })},
      {"limit", with([](ActionFilters& f) { f.limit = 7; })},
      {"limit 0", with([](ActionFilters& f) { f.limit = 0; })},
      {"negative limit", with([](ActionFilters& f) {
         f.limit = -1;
         f.category = "contract";
       })},
      {"everything at once", with([](ActionFilters& f) {
         f.category = "invoice";
         f.vendor = "corp";
         f.date_to = "2023";
         f.limit = 3;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = expected(c.filters);
    ::testing::internal::CaptureStderr();
    auto road = search::keyword_search(*state_->db, {"  ", c.filters, true}, {});
    const std::string road_log = ::testing::internal::GetCapturedStderr();
    ASSERT_OK(road);
    EXPECT_EQ(*road, want);
    // The result lines name the answered files (the walk ends at the limit).
    std::string lines;
    for (const auto& h : want) {
      lines += "RESULT: filename='" + h.file.filename + "' cluster='" +
               h.file.cluster.value_or("") + "' category='" + h.file.category.value_or("") + "'\n";
    }
    EXPECT_EQ(road_log, lines);

    std::string args;
    json::Writer w(args, json::Layout::kCompact);
    w.begin_object();
    w.key("query").string("");
    w.key("filters");
    write_json(w, c.filters);
    w.end_object();
    ::testing::internal::CaptureStderr();
    const std::string answer = ok("cmd_search_files", args);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, search::search_page_to_json(want, want.size()));
    EXPECT_EQ(*state_->last_search->lock(), search::last_search_of("", c.filters, want));
  }
}

// The answer and the memory of a listing longer than a page: the page holds the first files,
// the memory the first fifty, and both count them all.
TEST_F(Listing, AnswersTheFirstPageAndRemembersTheFirstFiftyAndTheWholeTotal) {
  std::vector<Row> more;
  for (int i = 0; i < 130; ++i) {
    Row r;
    r.path = "/home/u/more/m" + std::to_string(i) + ".txt";
    r.category = "bill";
    r.indexed_at = "2025-01-01 00:00:00";
    more.push_back(std::move(r));
  }
  search::testing::insert_rows(*conn(), more);
  ActionFilters bills;
  bills.category = "bill";
  const auto want = expected(bills);
  ASSERT_EQ(want.size(), 130u);
  ::testing::internal::CaptureStderr();
  const std::string answer =
      ok("cmd_search_files", R"({"query":"","filters":{"category":"bill"}})");
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::vector<SearchResult> page(want.begin(), want.begin() + 100);
  EXPECT_EQ(answer, search::search_page_to_json(page, 130));
  auto hits = parsed(answer);
  EXPECT_EQ(hits.find("results")->items().size(), 100u);
  EXPECT_EQ(hits.find("total")->as_uint(), 130u);
  // The result lines name the files of the page.
  std::size_t lines = 0;
  for (std::size_t at = log.find("RESULT: "); at != std::string::npos;
       at = log.find("RESULT: ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 100u);
  auto last = state_->last_search->lock();
  EXPECT_EQ(last->total, 130u);
  EXPECT_EQ(last->matches.size(), 50u);
  EXPECT_EQ(last->category, "bill");
}

}  // namespace
}  // namespace quelvora::app::testing
