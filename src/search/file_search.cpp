#include "search/file_search.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/log_line.h"
#include "db/file_queries.h"
#include "search/listing.h"
#include "search/result_order.h"
#include "search/search_terms.h"
#include "search/semantic.h"
#include "text/unicode.h"

namespace quelvora::search {

namespace {

constexpr double kKeywordScore = 0.8;
constexpr const char* kKeywordReason = "keyword match";

struct FtsChoice {
  std::vector<FileRecord> rows;   // the visible ones, at most kFtsHits
  std::optional<int64_t> chosen;  // entries the full-text table gave, known once a row came
};

Result<FtsChoice> read_fts_choice(db::Statement& stmt) {
  constexpr int kVisible = 18, kChosen = 19;
  FtsChoice choice;
  while (true) {
    auto step = stmt.step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) return choice;
    if (!choice.chosen) {
      auto chosen = stmt.read_i64(kChosen);
      if (!chosen) return chosen.error();
      choice.chosen = *chosen;
    }
    if (stmt.column_type(kVisible) != db::ColumnType::kInteger) continue;
    auto visible = stmt.read_i64(kVisible);
    if (!visible) return visible.error();
    if (*visible != 1) continue;
    auto record = db::file_record_from_row(stmt, db::RowForm::kFull);
    if (!record) return record.error();
    choice.rows.push_back(std::move(*record));
    if (choice.rows.size() == kFtsHits) return choice;
  }
}

// How many entries the choice held when none of their rows is left in `files`.
Result<int64_t> count_matches(db::Connection& conn, const std::string& expression) {
  auto stmt = db::prepare_bound(conn, kFtsCountSql, expression);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  return stmt->read_i64(0);
}

// Hidden rows stay in the full-text table until its next rebuild, so a choice of 100 may hold
// fewer visible ones than exist: choose more until 100 are visible or every match was seen.
Result<std::vector<FileRecord>> read_fts_hits(db::Connection& conn, const std::string& expression,
                                              bool& prepared) {
  int64_t wanted = kFtsHits;
  while (true) {
    auto stmt = conn.prepare(kFtsTopSql);
    if (!stmt || !stmt->bind(1, std::string_view(expression)) || !stmt->bind(2, wanted)) {
      prepared = false;
      return std::vector<FileRecord>{};
    }
    auto choice = read_fts_choice(*stmt);
    if (!choice) return choice.error();
    if (choice->rows.size() == kFtsHits) return std::move(choice->rows);
    if (!choice->chosen) {
      auto matches = count_matches(conn, expression);
      if (!matches) return matches.error();
      choice->chosen = std::min(*matches, wanted);
    }
    if (*choice->chosen < wanted) return std::move(choice->rows);
    wanted *= 4;
  }
}

std::vector<SearchResult> wrap_keyword_hits(std::vector<FileRecord> records) {
  std::vector<SearchResult> hits;
  hits.reserve(records.size());
  for (auto& r : records) hits.push_back({std::move(r), kKeywordScore, {kKeywordReason}});
  return hits;
}

std::vector<SearchResult> keep_first(std::vector<SearchResult> results, std::size_t count) {
  if (results.size() > count) results.resize(count);
  return results;
}

// Shared tail of both roads: date order when asked, the result lines, then the limit.
std::vector<SearchResult> finish(std::vector<SearchResult> results, const SearchRequest& request,
                                 std::size_t default_limit) {
  if (wants_date_sort(request.query)) {
    results = sort_results_by_date(std::move(results), wants_oldest_first(request.query));
  }
  log_results(results);
  const auto& limit = request.filters.limit;
  return keep_first(std::move(results),
                    limit && *limit >= 0 ? static_cast<std::size_t>(*limit) : default_limit);
}

}  // namespace

Result<std::vector<FileRecord>> search_files_fts(db::Connection& conn, const std::string& query) {
  const std::string expression = fts_match_expression(query);
  if (expression.empty()) return db::search_files_like(conn, query);
  bool prepared = true;
  auto rows = read_fts_hits(conn, expression, prepared);
  if (!prepared) return db::search_files_like(conn, query);
  if (!rows) return rows.error();
  if (rows->empty()) return db::search_files_like(conn, query);
  return rows;
}

bool takes_semantic_road(const std::string& api_key, const std::string& query) {
  return !api_key.empty() && query.size() > 2;
}

bool is_listing(const SearchRequest& request) {
  return text::trim_white_space(request.query).empty();
}

Result<std::vector<SearchResult>> keyword_search(db::DbCell& db, const SearchRequest& request,
                                                 const SystemFolders& folders) {
  if (is_listing(request)) {
    // A blank query has no words and never asks for date order; the listing writes the result
    // lines and applies the limit itself.
    std::lock_guard lock(db.mutex);
    auto answered = list_answered(db.conn, request.filters, folders);
    if (!answered) return answered.error();
    auto whole = read_whole_rows(db.conn, *answered);
    if (!whole) return whole.error();
    return wrap_keyword_hits(std::move(*whole));
  }
  Result<std::vector<FileRecord>> found = std::vector<FileRecord>{};
  {
    std::lock_guard lock(db.mutex);
    found = search_files_fts(db.conn, request.query);
  }
  if (!found) return found.error();
  auto kept =
      apply_search_filters(exclude_system_files(std::move(*found), folders), request.keyword_filter,
                           request.query, tokenize_query(request.query), request.filters);
  return finish(wrap_keyword_hits(std::move(kept)), request,
                std::numeric_limits<std::size_t>::max());
}

Result<std::vector<SearchResult>> semantic_search(db::DbCell& db, const Embedder& embed,
                                                  const SearchRequest& request,
                                                  const SystemFolders& folders) {
  // The request and the candidate read need nothing of each other, so the read runs while the
  // service answers; the database lock is still held for the read alone.
  std::future<Result<std::vector<float>>> asked;
  try {
    asked = std::async(std::launch::async, [&embed, &request] { return embed(request.query); });
  } catch (const std::system_error&) {
    // no thread to be had: the request runs below, after the read
  }
  Result<db::EmbeddedCandidates> read = db::EmbeddedCandidates{};
  {
    std::lock_guard lock(db.mutex);
    read = db::get_embedded_candidates(db.conn, kSemanticCandidates);
  }
  auto answer = asked.valid() ? asked.get() : embed(request.query);
  std::vector<float> query_embedding;
  if (answer) query_embedding = std::move(*answer);
  if (!read) return read.error();
  const auto words = tokenize_query(request.query);
  // The stored vectors stay in the read's buffer; only the answered hits get theirs back.
  std::vector<FileRecord> kept;
  std::vector<std::optional<std::string_view>> embeddings;
  std::unordered_map<int64_t, std::string_view> embedding_of;
  std::string log;
  for (std::size_t i = 0; i < read->files.size(); ++i) {
    FileRecord& file = read->files[i];
    if (!passes_search_filters(file, request.keyword_filter, request.query, words, request.filters,
                               log)) {
      continue;
    }
    embeddings.emplace_back(read->embedding(i));
    embedding_of.emplace(file.id, read->embedding(i));
    kept.push_back(std::move(file));
  }
  write_log(log);
  auto hits = sort_results_by_score(score_candidates(std::move(kept), embeddings, query_embedding,
                                                     request.query, request.keyword_filter, words));
  hits = exclude_system_results(std::move(hits), folders);
  hits = finish(std::move(hits), request, kSemanticDefaultLimit);
  for (auto& hit : hits) {
    if (auto at = embedding_of.find(hit.file.id); at != embedding_of.end()) {
      hit.file.embedding = std::string(at->second);
    }
  }
  return hits;
}

}  // namespace quelvora::search
