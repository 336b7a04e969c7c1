// File search end to end: real documents from the shared corpus indexed by quelvora-test-host,
// their embeddings made by the fake AI service, searches over loopback IPC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/records_json.h"
#include "support/fake_ai_service.h"
#include "support/host_process.h"
#include "support/test_kit.h"

namespace quelvora::search::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Names = std::vector<std::string>;
using test_support::HostProcess;

const char* const kDocuments[] = {"invoice2data_Orlen.txt", "vim_tutor_fr.txt",
                                  "invoice2data_QualityHosting.pdf", "invoice2data_oyo.pdf",
                                  "docx2python_invalid_tag_name.docx"};

class HostSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(HostProcess::binary())) GTEST_SKIP() << "quelvora-test-host is not built";
    docs_ = root_ / "docs";
    fs::create_directories(docs_);
    // Copies in a private folder: the corpus itself stays read-only and outside the library.
    for (const char* name : kDocuments) {
      fs::copy_file(fs::path(QV_CORPUS_DIR) / name, docs_ / name);
    }
    fake_ = quelvora::testing::FakeAiService::start();
    ASSERT_NE(fake_, nullptr);
    host_ = std::make_unique<HostProcess>();
    ASSERT_TRUE(host_->start(root_ / "data", {"--port", "0", "--ai-base-url", fake_->base_url()}));
    ASSERT_EQ(host_->ipc("cmd_add_watched_folder", {{"folderPath", docs_.string()}})["ok"], true);
    auto indexed = host_->ipc("cmd_index_folder", {{"folderPath", docs_.string()}});
    ASSERT_EQ(indexed["ok"], true) << indexed.dump();
    ASSERT_EQ(indexed["value"].size(), std::size(kDocuments));
    classify();
  }

  void TearDown() override {
    host_.reset();
    fake_.reset();
    std::error_code ec;
  }

  std::string db_path() const {
    return (root_ / "data" / "app.quelvora" / "ostrevane.db").string();
  }

  // Classification through the fake when the back end serves it; until then each file gets the
  // fake's embedding of its stored text and a category, written as classification writes them.
  void classify() {
    host_->ipc("cmd_set_api_key", {{"key", "sk-test"}});
    auto done = host_->ipc("cmd_classify_all_unclassified", json::object());
    host_->ipc("cmd_set_api_key", {{"key", ""}});
    if (done["ok"] == true) return;
    auto conn = db::Connection::open(db_path());
    ASSERT_TRUE(conn);
    auto stmt = conn->prepare("SELECT id, filename, COALESCE(extracted_text, '') FROM files");
    ASSERT_TRUE(stmt);
    std::vector<std::tuple<int64_t, std::string, std::string>> rows;
    while (*stmt->step() == db::StepResult::kRow) {
      rows.emplace_back(*stmt->read_i64(0), *stmt->read_text(1), *stmt->read_text(2));
    }
    for (const auto& [id, name, text] : rows) {
      std::string category = name.find("invoice") != std::string::npos ? "invoice" : "other";
      auto st = db::execute_statement(
          *conn, "UPDATE files SET category=?1, embedding=?2 WHERE id=?3", category,
          embedding_to_json(quelvora::testing::fake_embedding(text)), id);
      ASSERT_OK(st);
    }
  }

  json search(const json& args) {
    auto reply = host_->ipc("cmd_search_files", args);
    EXPECT_EQ(reply["ok"], true) << reply.dump().substr(0, 500);
    return reply["value"]["results"];
  }

  static Names names(const json& hits) {
    Names out;
    for (const auto& h : hits) out.push_back(h["file"]["filename"]);
    return out;
  }

  std::size_t embedding_requests() {
    std::size_t n = 0;
    for (const auto& r : fake_->requests()) n += r.path == "/v1/embeddings";
    return n;
  }

  test_support::TempDir tmp_{"qv-host-search"};
  const std::filesystem::path root_ = tmp_.path();
  std::filesystem::path docs_;
  std::unique_ptr<quelvora::testing::FakeAiService> fake_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(HostSearch, TheRoadFollowsTheKeyAndTheQueryLength) {
  fake_->clear();
  // No key: the keyword road, also for a long query.
  auto hits = search({{"query", "invoice"}});
  EXPECT_FALSE(hits.empty());
  for (const auto& h : hits) EXPECT_EQ(h["match_reasons"], json::array({"keyword match"}));
  EXPECT_EQ(embedding_requests(), 0u);
  host_->ipc("cmd_set_api_key", {{"key", "sk-test"}});
  // Two bytes: still the keyword road, and no request to the service.
  search({{"query", "nr"}});
  EXPECT_EQ(embedding_requests(), 0u);
  // Three bytes: the semantic road asks for the query's embedding once.
  search({{"query", "abc"}});
  ASSERT_EQ(embedding_requests(), 1u);
  auto body = json::parse(fake_->requests().back().body);
  EXPECT_EQ(body, (json{{"input", "abc"}, {"model", "text-embedding-3-small"}}));
  EXPECT_EQ(fake_->requests().back().headers.at("authorization"), "Bearer sk-test");
}

// A query of words taken from one document's stored text: up to 15 distinct ASCII words of six
// letters or more, in text order.
std::string words_of_document(const std::string& db_path, const std::string& filename) {
  auto conn = db::Connection::open(db_path);
  EXPECT_TRUE(conn);
  auto stmt =
      db::prepare_bound(*conn, "SELECT extracted_text FROM files WHERE filename=?1", filename);
  EXPECT_TRUE(stmt && *stmt->step() == db::StepResult::kRow);
  std::string text = *stmt->read_text(0), word, query;
  std::vector<std::string> seen;
  for (char c : text + " ") {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += c;
      continue;
    }
    if (word.size() >= 6 && seen.size() < 15 &&
        std::find(seen.begin(), seen.end(), word) == seen.end()) {
      seen.push_back(word);
      query += (query.empty() ? "" : " ") + word;
    }
    word.clear();
  }
  return query;
}

TEST_F(HostSearch, ASemanticQueryRanksTheDocumentSharingItsWordsFirst) {
  host_->ipc("cmd_set_api_key", {{"key", "sk-test"}});
  for (const char* target : {"invoice2data_Orlen.txt", "invoice2data_QualityHosting.pdf",
                             "docx2python_invalid_tag_name.docx"}) {
    const std::string query = words_of_document(db_path(), target);
    SCOPED_TRACE(std::string(target) + ": " + query);
    ASSERT_FALSE(query.empty());
    // With the keyword test off every candidate has a reason, so the similarity alone orders.
    auto hits = search({{"query", query}, {"applyKeywordFilter", false}});
    ASSERT_EQ(hits.size(), std::size(kDocuments));
    EXPECT_EQ(hits[0]["file"]["filename"], target) << hits.dump().substr(0, 300);
    EXPECT_GT(hits[0]["score"].get<double>(), hits[1]["score"].get<double>());
    for (std::size_t i = 1; i < hits.size(); ++i) {
      EXPECT_LE(hits[i]["score"].get<double>(), hits[i - 1]["score"].get<double>());
    }
  }
  // A text's own words give a similarity above the reason's threshold (the stored vector is that
  // of the classification's profile of the file, which holds the text).
  auto conn = db::Connection::open(db_path());
  ASSERT_TRUE(conn);
  auto text = conn->query_single_text(
      "SELECT extracted_text FROM files WHERE filename='invoice2data_Orlen.txt'");
  ASSERT_TRUE(text);
  auto hits = search({{"query", *text}, {"applyKeywordFilter", false}});
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["file"]["filename"], "invoice2data_Orlen.txt");
  EXPECT_EQ(hits[0]["match_reasons"].back().get<std::string>().rfind("semantic similarity: ", 0),
            0u)
      << hits[0]["match_reasons"].dump();
}

TEST_F(HostSearch, AFailedQueryEmbeddingLeavesTheTextualReasonsOnly) {
  host_->ipc("cmd_set_api_key", {{"key", "sk-test"}});
  fake_->clear();
  quelvora::testing::ScriptedReply refused;
  refused.status = 401;
  refused.body = R"({"error":{"message":"Incorrect API key provided"}})";
  fake_->script("/embeddings", refused);
  auto hits = search({{"query", "invoice"}});
  ASSERT_FALSE(hits.empty());
  for (const auto& h : hits) {
    SCOPED_TRACE(h["file"]["filename"].get<std::string>());
    EXPECT_EQ(h["score"], 0.4);
    for (const auto& r : h["match_reasons"]) {
      EXPECT_EQ(r.get<std::string>().find("semantic similarity"), std::string::npos);
    }
    EXPECT_NE(h["file"]["filename"].get<std::string>().find("invoice"), std::string::npos);
  }
  EXPECT_EQ(embedding_requests(), 1u);
}

TEST_F(HostSearch, FiltersAndLimitsOnBothRoads) {
  // The keyword road lists every visible file for a blank query.
  EXPECT_EQ(search({{"query", ""}}).size(), std::size(kDocuments));
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "semantic" : "keyword");
    host_->ipc("cmd_set_api_key", {{"key", keyed ? "sk-test" : ""}});
    auto invoices = search({{"query", "invoice"}, {"filters", {{"category", "INVOICE"}}}});
    EXPECT_FALSE(invoices.empty());
    for (const auto& h : invoices) EXPECT_EQ(h["file"]["category"], "invoice");
    // A range no file's date reaches keeps none; a bound that cannot be read is ignored.
    EXPECT_TRUE(search({{"query", "invoice"},
                        {"filters", {{"category", "INVOICE"}, {"date_from", "2099-01-01"}}}})
                    .empty());
    EXPECT_EQ(search({{"query", "invoice"},
                      {"filters", {{"category", "INVOICE"}, {"date_from", "someday"}}}})
                  .size(),
              invoices.size());
    EXPECT_EQ(search({{"query", "invoice"}, {"filters", {{"limit", 1}}}}).size(), 1u);
    EXPECT_TRUE(search({{"query", "invoice"}, {"filters", {{"limit", 0}}}}).empty());
    EXPECT_EQ(search({{"query", "invoice"}, {"filters", {{"limit", -1}}}}).size(),
              search({{"query", "invoice"}}).size());
    EXPECT_TRUE(
        search({{"query", "invoice"}, {"filters", {{"vendor", "no such vendor"}}}}).empty());
    EXPECT_TRUE(
        search({{"query", "invoice"}, {"filters", {{"cluster", "no-such-cluster"}}}}).empty());
  }
}

// A file without a stored vector (indexed after the classification here) is found by its words
// with a key set too: after the semantic hits, which stay as they were, and never twice.
TEST_F(HostSearch, AFileWithoutAnEmbeddingIsFoundByItsWordsAfterTheSemanticHits) {
  struct Case {
    json args;
    bool semantic_hits;  // the embedded files answer too
  };
  const Case cases[] = {
      {{{"query", "zebra"}}, false},
      {{{"query", "zebra_contract.txt"}}, true},  // "txt" names two embedded files
      {{{"query", "ZEBRA contract"}}, true},      // an embedded file classed under "contract"
      {{{"query", "zebr"}}, false},               // inside a word: the LIKE search
      {{{"query", "invoice"}, {"applyKeywordFilter", false}}, true},
  };
  host_->ipc("cmd_set_api_key", {{"key", "sk-test"}});
  std::vector<json> before;
  for (const Case& c : cases) before.push_back(search(c.args));
  host_->ipc("cmd_set_api_key", {{"key", ""}});
  {
    std::ofstream(docs_ / "zebra_contract.txt") << "The zebra contract settles the invoice for "
                                                   "the striped horses.";
  }
  ASSERT_EQ(host_->ipc("cmd_index_folder", {{"folderPath", docs_.string()}})["ok"], true);
  {
    auto conn = db::Connection::open(db_path());
    ASSERT_TRUE(conn);
    EXPECT_EQ(*conn->query_single_i64("SELECT COUNT(*) FROM files WHERE embedding IS NULL"), 1);
  }
  EXPECT_EQ(names(search({{"query", "zebra"}})), Names{"zebra_contract.txt"});

  host_->ipc("cmd_set_api_key", {{"key", "sk-test"}});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.args.dump());
    auto hits = search(c.args);
    ASSERT_EQ(hits.size(), before[i].size() + 1) << hits.dump().substr(0, 500);
    EXPECT_EQ(before[i].empty(), !c.semantic_hits);
    for (std::size_t j = 0; j < before[i].size(); ++j) {
      EXPECT_EQ(hits[j]["file"]["id"], before[i][j]["file"]["id"]);
      EXPECT_EQ(hits[j]["score"], before[i][j]["score"]);
      EXPECT_EQ(hits[j]["match_reasons"], before[i][j]["match_reasons"]);
    }
    EXPECT_EQ(hits.back()["file"]["filename"], "zebra_contract.txt");
    EXPECT_EQ(hits.back()["score"], 0.8);
    EXPECT_EQ(hits.back()["match_reasons"], json::array({"keyword match"}));
    Names listed = names(hits);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
  }
  // The road's caps take in the files found by their words.
  ASSERT_FALSE(before[1].empty());
  EXPECT_EQ(names(search({{"query", "zebra_contract.txt"}, {"filters", {{"limit", 1}}}})),
            Names{before[1][0]["file"]["filename"]});
  EXPECT_EQ(names(search({{"query", "zebra"}, {"filters", {{"category", "invoice"}}}})), Names{});
}

TEST_F(HostSearch, ADatabaseErrorIsAnsweredWithItsText) {
  {
    auto conn = db::Connection::open(db_path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("DROP TABLE files_fts; ALTER TABLE files RENAME TO gone;"));
  }
  for (const char* key : {"", "sk-test"}) {
    SCOPED_TRACE(key);
    host_->ipc("cmd_set_api_key", {{"key", key}});
    auto reply = host_->ipc("cmd_search_files", {{"query", "invoice"}});
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", "no such table: files"}}));
  }
}

}  // namespace
}  // namespace quelvora::search::testing
