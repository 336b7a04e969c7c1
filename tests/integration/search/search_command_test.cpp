// cmd_search_files through the command table: arguments, the road choice, the answer's JSON and
// the search memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/search_commands.h"
#include "integration/app/app_fixture.h"
#include "search_support.h"
#include "support/test_kit.h"

namespace quelvora::app::testing {
namespace {

using search::testing::Row;
using Names = std::vector<std::string>;

class SearchCommand : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Nothing listens on port 9 of loopback: every embedding request fails at once.
    auto conn = std::move(*state_->db->lock());
    auto state = make_app_state(std::move(conn), "http://127.0.0.1:9/v1");
    ASSERT_OK(state);
    state_ = *state;
    table_ = std::make_unique<std::vector<ipc::CommandSpec>>(command_table(state_, app_));
  }

  // The answer's results; its total goes to total_.
  json::Node search(const std::string& args) {
    ::testing::internal::CaptureStderr();
    auto reply = call("cmd_search_files", args);
    log_ = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reply.ok) << reply.payload;
    auto answer = parsed(reply.payload);
    EXPECT_EQ(answer.members().size(), 2u) << reply.payload;
    const json::Node* results = answer.find("results");
    const json::Node* total = answer.find("total");
    if (!results || !total) {
      ADD_FAILURE() << reply.payload;
      return parsed("[]");
    }
    total_ = static_cast<std::size_t>(total->as_uint());
    return *results;
  }

  static Names file_names(const json::Node& hits) {
    Names out;
    for (const auto& h : hits.items()) out.push_back(h.find("file")->find("filename")->text());
    return out;
  }

  search::LastSearch last_search() { return *state_->last_search->lock(); }
  std::vector<search::RecentMatch> recent() { return *state_->recent_matches->lock(); }

  std::string log_;
  std::size_t total_ = 0;
};

TEST_F(SearchCommand, AnswersTheKeywordHitsAsJsonAndRemembersThem) {
  search::testing::insert_rows(*conn(),
                               {{"/home/u/docs/invoice_acme.pdf", "total due", "invoice", "acme"},
                                {"/home/u/docs/notes.txt", "invoice mentioned", "other"}});
  auto hits = search(R"({"query":"invoice"})");
  ASSERT_EQ(hits.items().size(), 1u);
  const auto& hit = hits.items()[0];
  ASSERT_EQ(hit.members().size(), 3u);
  EXPECT_EQ(hit.members()[0].key, "file");
  EXPECT_EQ(hit.members()[1].key, "score");
  EXPECT_EQ(hit.members()[2].key, "match_reasons");
  EXPECT_EQ(hit.find("score")->as_double(), 0.8);
  EXPECT_EQ(hit.find("file")->members().size(), 18u);
  EXPECT_TRUE(hit.find("file")->find("document_date")->is_null());
  EXPECT_NE(log_.find("SEARCH FILTERS: category=None limit=None\n"
                      "FILTER APPLIED: cluster=None category=None limit=None\n"),
            std::string::npos)
      << log_;
  auto last = last_search();
  EXPECT_EQ(last.query, "invoice");
  EXPECT_EQ(last.total, 1u);
  ASSERT_EQ(last.matches.size(), 1u);
  EXPECT_EQ(last.matches[0].filename, "invoice_acme.pdf");
  EXPECT_EQ(recent(), last.matches);

  // Filters as the agent sends them, the keyword test off, a limit.
  hits = search(R"({"query":"  ","filters":{"category":"OTHER","limit":5,"date_to":"2099"},)"
                R"("applyKeywordFilter":false})");
  EXPECT_EQ(file_names(hits), (Names{"notes.txt"}));
  EXPECT_NE(log_.find("SEARCH FILTERS: category=Some(\"OTHER\") limit=Some(5)\n"
                      "FILTER APPLIED: cluster=None category=Some(\"OTHER\") limit=Some(5) "
                      "date_from=None date_to=Some(\"2099\")\n"),
            std::string::npos)
      << log_;
  last = last_search();
  EXPECT_EQ(last.query, "");
  EXPECT_EQ(last.category, "OTHER");
  EXPECT_TRUE(search(R"({"query":"","filters":{"date_from":"2099"}})").items().empty());

  // Nothing found is remembered too.
  EXPECT_EQ(search(R"({"query":"nothing like this"})").items().size(), 0u);
  EXPECT_EQ(last_search().query, "nothing like this");
  EXPECT_EQ(last_search().total, 0u);
  EXPECT_TRUE(recent().empty());
}

TEST_F(SearchCommand, TheRoadDependsOnTheKeyAndTheQueryLengthInBytes) {
  Row invoice{"/home/u/docs/invoice_2024.pdf", "ab abc", "invoice"};
  invoice.embedding = std::vector<float>{1, 0};
  search::testing::insert_rows(*conn(), {invoice, {"/home/u/docs/ab.txt", "ab abc"}});
  // No key: keyword road even for a long query.
  EXPECT_EQ(search(R"({"query":"abc","applyKeywordFilter":false})")
                .items()[0]
                .find("match_reasons")
                ->items()[0]
                .text(),
            "keyword match");
  ok("cmd_set_api_key", R"({"key":"sk-test"})");
  // "ab" is 2 bytes: still the keyword road, key or not.
  auto hits = search(R"({"query":"ab","applyKeywordFilter":false})");
  EXPECT_EQ(hits.items().size(), 2u);
  EXPECT_EQ(hits.items()[0].find("score")->as_double(), 0.8);
  // "abc" takes the semantic road; its embedding request fails, which is no error: only the
  // embedded file is a candidate and it stays on its textual reason. The file without a vector
  // follows, found by its words as on the keyword road.
  hits = search(R"({"query":"abc","applyKeywordFilter":false})");
  ASSERT_EQ(file_names(hits), (Names{"invoice_2024.pdf", "ab.txt"}));
  EXPECT_EQ(hits.items()[0].find("score")->as_double(), 0.4);
  EXPECT_EQ(hits.items()[1].find("score")->as_double(), 0.8);
  EXPECT_NE(log_.find("FILE CHECK: name='invoice_2024.pdf' cluster='' passes=true\n"),
            std::string::npos);
  // Three spaces are three bytes: the semantic road, where nothing gives a reason, and which
  // lists nothing by words for a blank query.
  EXPECT_EQ(search(R"({"query":"   "})").items().size(), 0u);
  EXPECT_NE(log_.find("FILE CHECK: name='invoice_2024.pdf' cluster='' passes=false\n"),
            std::string::npos);
  // "é" is one character but two bytes.
  EXPECT_EQ(search(R"({"query":"é"})").items().size(), 0u);
  EXPECT_EQ(log_.find("FILE CHECK"), std::string::npos);
}

TEST_F(SearchCommand, ADatabaseErrorAnswersItsTextAndLeavesTheMemory) {
  search::testing::insert_rows(*conn(), {{"/home/u/docs/invoice.pdf", "x", "invoice"}});
  search(R"({"query":"invoice"})");
  auto before = last_search();
  ASSERT_EQ(before.total, 1u);
  exec("DROP TABLE files_fts; DROP TABLE files;");
  for (const char* args : {R"({"query":"invoice"})", R"({"query":""})"}) {
    SCOPED_TRACE(args);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fail("cmd_search_files", args), "no such table: files");
    ::testing::internal::GetCapturedStderr();
  }
  ok("cmd_set_api_key", R"({"key":"sk-test"})");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fail("cmd_search_files", R"({"query":"invoice"})"), "no such table: files");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_search(), before);
  EXPECT_EQ(recent(), before.matches);
}

TEST_F(SearchCommand, RefusesIllTypedArgumentsWithTheFrameworkText) {
  EXPECT_EQ(fail("cmd_search_files", "{}"),
            "invalid args `query` for command `cmd_search_files`: command cmd_search_files "
            "missing required key query");
  EXPECT_NE(fail("cmd_search_files", R"({"query":"a","filters":{"limit":"five"}})")
                .find("invalid args `filters`"),
            std::string::npos);
  EXPECT_NE(fail("cmd_search_files", R"({"query":"a","applyKeywordFilter":"yes"})")
                .find("invalid args `applyKeywordFilter`"),
            std::string::npos);
  EXPECT_EQ(search(R"({"query":"a","filters":null,"applyKeywordFilter":null})").items().size(), 0u);
}

// Every road answers at most a page of hits, each without its stored vector and with its text
// cut to a preview, and the number it found; the memory counts what was found too.
TEST_F(SearchCommand, AnswersAPageOfSlimHitsWithTheNumberFound) {
  // 199 ASCII characters, then two-byte ones: the preview ends after the first of them.
  const std::string text = "total " + std::string(193, 'x') + "\xc3\xa9\xc3\xa9 more text";
  std::vector<Row> rows;
  for (int i = 0; i < 150; ++i) {
    Row r{"/home/u/docs/invoice_" + std::to_string(1000 + i) + ".pdf", text, "invoice"};
    r.embedding = std::vector<float>{1, 0};
    rows.push_back(std::move(r));
  }
  search::testing::insert_rows(*conn(), rows);
  const std::string preview = text.substr(0, 201);
  struct Case {
    const char* name;
    const char* key;
    const char* args;
    std::size_t results;
    std::size_t total;
  };
  const Case cases[] = {
      {"every file", "", R"({"query":""})", 100, 150},
      {"a limit past the page", "", R"({"query":"","filters":{"limit":120}})", 100, 120},
      {"a limit within the page", "", R"({"query":"","filters":{"limit":30}})", 30, 30},
      {"full text", "", R"({"query":"total","applyKeywordFilter":false})", 100, 100},
      {"semantic, a limit past the page", "sk-test",
       R"({"query":"invoice","filters":{"limit":140}})", 100, 140},
      {"semantic, no limit", "sk-test", R"({"query":"invoice"})", 50, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *state_->api_key->lock() = c.key;
    auto hits = search(c.args);
    EXPECT_EQ(hits.items().size(), c.results);
    EXPECT_EQ(total_, c.total);
    for (const auto& hit : hits.items()) {
      const json::Node& file = *hit.find("file");
      ASSERT_EQ(file.members().size(), 18u);
      EXPECT_TRUE(file.find("embedding")->is_null());
      EXPECT_EQ(file.find("extracted_text")->text(), preview);
    }
    const auto last = last_search();
    EXPECT_EQ(last.total, c.total);
    EXPECT_EQ(last.matches.size(), std::min<std::size_t>(c.results, 50));
  }
}

}  // namespace
}  // namespace quelvora::app::testing
