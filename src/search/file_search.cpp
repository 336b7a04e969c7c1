#include "search/file_search.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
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

using WantsEmbedding = std::function<bool(const FileRecord&)>;

// The chosen row with that id, when it is still in `files` and visible.
Result<std::optional<FileRecord>> read_fts_row(db::Statement& row, int64_t id,
                                               const WantsEmbedding& wants_embedding) {
  constexpr int kVisible = 18;
  row.reset();  // and its parameter
  if (auto bound = row.bind(1, id); !bound) return bound.error();
  auto step = row.step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) return std::optional<FileRecord>();
  if (row.column_type(kVisible) != db::ColumnType::kInteger) return std::optional<FileRecord>();
  auto visible = row.read_i64(kVisible);
  if (!visible) return visible.error();
  if (*visible != 1) return std::optional<FileRecord>();
  auto view = db::file_view_from_row(row, db::RowForm::kFull);
  if (!view) return view.error();
  FileRecord record = db::record_from_view(*view, false);
  if ((!wants_embedding || wants_embedding(record)) && view->embedding) {
    record.embedding = std::string(*view->embedding);
  }
  return std::optional<FileRecord>(std::move(record));
}

// Hidden rows stay in the full-text table until its next rebuild, so a choice of 100 may hold
// fewer visible ones than exist: choose more until 100 are visible or every match was seen.
Result<std::vector<FileRecord>> read_fts_hits(db::Connection& conn, const std::string& expression,
                                              const WantsEmbedding& wants_embedding,
                                              bool& prepared) {
  // `files` first, so that a library without it fails naming it.
  auto row = conn.prepare(kFtsRowSql);
  auto choice = conn.prepare(kFtsChoiceSql);
  if (!row || !choice) {
    prepared = false;
    return std::vector<FileRecord>{};
  }
  // A table dropped since this connection read the schema shows at the first step, not in
  // prepare: the row statement steps first (with no id, so no row), so `files` is named first.
  if (auto probe = row->step(); !probe) return probe.error();
  int64_t wanted = kFtsHits;
  while (true) {
    choice->reset();  // and its parameters
    if (!choice->bind(1, std::string_view(expression)) || !choice->bind(2, wanted)) {
      prepared = false;
      return std::vector<FileRecord>{};
    }
    // Each row is read while the choice is still open, so that all of them are read in its one
    // read transaction (a statement apiece would take and drop the file's lock 100 times).
    std::vector<FileRecord> rows;
    int64_t chosen = 0;
    while (true) {
      auto step = choice->step();
      if (!step) return step.error();
      if (*step == db::StepResult::kDone) break;
      ++chosen;
      auto id = choice->read_i64(0);
      if (!id) return id.error();
      auto record = read_fts_row(*row, *id, wants_embedding);
      if (!record) return record.error();
      std::optional<FileRecord>& found = *record;
      if (!found) continue;
      rows.push_back(std::move(*found));
      if (rows.size() == kFtsHits) return rows;
    }
    if (chosen < wanted) return rows;
    wanted *= 4;
  }
}

// The full-text choice among the files the semantic road cannot rank. The unary plus keeps the id
// list from FTS5, which would run the whole match once per id.
const std::string kUnembeddedChoiceSql =
    std::string(
        "SELECT rowid AS hit, bm25(files_fts) AS score FROM files_fts\n"
        "WHERE files_fts MATCH ?1 AND +rowid IN (SELECT id FROM files WHERE ") +
    db::kUnembeddedRows + ")\nORDER BY score, hit LIMIT ?2";

// The keyword road's retrieval among the visible files without a stored vector: the best 100
// full-text matches, or the LIKE search when there are none (or the statement cannot be made).
// A library whose files all have one answers at the first look into their index.
Result<std::vector<FileRecord>> search_unembedded(db::Connection& conn, const std::string& query) {
  auto any = db::has_unembedded_files(conn);
  if (!any) return any.error();
  if (!*any) return std::vector<FileRecord>{};
  const std::string expression = fts_match_expression(query);
  if (expression.empty()) return db::search_unembedded_like(conn, query);
  auto row = conn.prepare(kFtsRowSql);
  auto choice = conn.prepare(kUnembeddedChoiceSql);
  if (!row || !choice || !choice->bind(1, std::string_view(expression)) ||
      !choice->bind(2, static_cast<int64_t>(kFtsHits))) {
    return db::search_unembedded_like(conn, query);
  }
  std::vector<FileRecord> rows;
  auto st = db::for_each_row(*choice, [&](const db::Statement& hit) -> Result<bool> {
    auto id = hit.read_i64(0);
    if (!id) return id.error();
    auto record = read_fts_row(*row, *id, nullptr);
    if (!record) return record.error();
    std::optional<FileRecord>& found = *record;
    if (found) rows.push_back(std::move(*found));
    return true;
  });
  if (!st) return st.error();
  if (rows.empty()) return db::search_unembedded_like(conn, query);
  return rows;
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

std::vector<SearchResult> date_ordered(std::vector<SearchResult> results,
                                       const SearchRequest& request) {
  if (!wants_date_sort(request.query)) return results;
  return sort_results_by_date(std::move(results), wants_oldest_first(request.query));
}

// The result lines, then the limit.
std::vector<SearchResult> answer(std::vector<SearchResult> results, const SearchRequest& request,
                                 std::size_t default_limit) {
  log_results(results);
  const auto& limit = request.filters.limit;
  return keep_first(std::move(results),
                    limit && *limit >= 0 ? static_cast<std::size_t>(*limit) : default_limit);
}

// Shared tail of both roads: date order when asked, the result lines, then the limit.
std::vector<SearchResult> finish(std::vector<SearchResult> results, const SearchRequest& request,
                                 std::size_t default_limit) {
  return answer(date_ordered(std::move(results), request), request, default_limit);
}

// Whether the filters will keep a record, judged without their lines: they drop the same records
// again later (and write their lines then), and what they drop needs no stored vector.
WantsEmbedding kept_by_filters(const SearchRequest& request,
                               const std::vector<std::string>& words) {
  return [&request, &words](const FileRecord& record) {
    std::string unused;
    return passes_search_filters(record, request.keyword_filter, request.query, words,
                                 request.filters, unused);
  };
}

// The candidate rows, and the files without a vector that the query's words find, read under one
// hold of the lock. With `kept`, the kept rows stand for the read while the library is as they
// were read in; `stamp` is then the state the rows were read in. Files without a vector (not
// classified yet, or their classification failed) would be found by no query on this road: they
// are found by their words, as on the keyword road, after the rest.
struct CandidateRead {
  KeptCandidates::Rows rows;
  std::optional<db::ChangeStamp> stamp;
  std::vector<FileRecord> unembedded;
};

Result<CandidateRead> read_candidates(db::DbCell& db, const SearchRequest& request,
                                      KeptCandidates* kept, const WantsEmbedding& kept_later) {
  CandidateRead out;
  // Asked before the database lock: the two locks are never held together.
  const auto last = kept != nullptr ? kept->whole_read() : std::nullopt;
  auto conn = db.lock();
  if (kept != nullptr) {
    if (auto now = db::change_stamp(conn)) {
      out.stamp = *now;
      if (last && last->stamp == *now) out.rows = last->rows;
    }
  }
  if (!out.rows) {
    // Rows that are kept serve later searches' filters too, so they are read whole.
    auto read =
        db::get_embedded_candidates(*conn, kSemanticCandidates, out.stamp ? nullptr : kept_later);
    if (!read) return read.error();
    out.rows = std::make_shared<const db::EmbeddedCandidates>(std::move(*read));
  }
  // A blank query has no words to find them by.
  if (!is_listing(request)) {
    auto unembedded = search_unembedded(*conn, request.query);
    if (!unembedded) return unembedded.error();
    out.unembedded = std::move(*unembedded);
  }
  return out;
}

}  // namespace

Result<std::vector<FileRecord>> search_files_fts(db::Connection& conn, const std::string& query,
                                                 const WantsEmbedding& wants_embedding) {
  const std::string expression = fts_match_expression(query);
  if (expression.empty()) return db::search_files_like(conn, query);
  bool prepared = true;
  auto rows = read_fts_hits(conn, expression, wants_embedding, prepared);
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
                                                 const text::SystemFolders& folders) {
  if (is_listing(request)) {
    // A blank query has no words and never asks for date order; the listing writes the result
    // lines and applies the limit itself.
    auto conn = db.lock();
    auto answered = list_answered(*conn, request.filters, folders);
    if (!answered) return answered.error();
    auto whole = read_whole_rows(*conn, answered->files);
    if (!whole) return whole.error();
    return wrap_keyword_hits(std::move(*whole));
  }
  const auto words = tokenize_query(request.query);
  const WantsEmbedding filters_keep = kept_by_filters(request, words);
  const auto kept_later = [&](const FileRecord& record) {
    return !is_system_file(record, folders) && filters_keep(record);
  };
  Result<std::vector<FileRecord>> found = std::vector<FileRecord>{};
  { found = search_files_fts(*db.lock(), request.query, kept_later); }
  if (!found) return found.error();
  auto kept = apply_search_filters(exclude_system_files(std::move(*found), folders),
                                   request.keyword_filter, request.query, words, request.filters);
  return finish(wrap_keyword_hits(std::move(kept)), request,
                std::numeric_limits<std::size_t>::max());
}

Result<std::vector<SearchResult>> semantic_search(db::DbCell& db, const Embedder& embed,
                                                  const SearchRequest& request,
                                                  const text::SystemFolders& folders,
                                                  KeptCandidates* kept) {
  // The request and the candidate read need nothing of each other, so the read runs while the
  // service answers; the database lock is still held for the reads alone.
  std::future<Result<std::vector<float>>> asked;
  try {
    asked = std::async(std::launch::async, [&embed, &request] { return embed(request.query); });
  } catch (const std::system_error&) {
    // no thread to be had: the request runs below, after the read
  }
  const auto words = tokenize_query(request.query);
  auto read = read_candidates(db, request, kept, kept_by_filters(request, words));
  auto embedded = asked.valid() ? asked.get() : embed(request.query);
  std::vector<float> query_embedding;
  if (embedded) query_embedding = std::move(*embedded);
  if (!read) return read.error();
  // The stored vectors stay in the read's buffer; only the answered hits get theirs back.
  const db::EmbeddedCandidates& rows = *read->rows;
  std::vector<FileRecord> chosen;
  std::vector<std::size_t> chosen_rows;
  std::string log;
  for (std::size_t i = 0; i < rows.files.size(); ++i) {
    if (passes_search_filters(rows.files[i], request.keyword_filter, request.query, words,
                              request.filters, log)) {
      chosen.push_back(rows.files[i]);
      chosen_rows.push_back(i);
    }
  }
  write_log(log);
  std::vector<SearchResult> hits;
  if (read->stamp) {
    const auto similarity =
        kept->similarities(*read->stamp, read->rows, chosen_rows, query_embedding);
    hits = score_by_similarity(std::move(chosen), similarity, request.query, request.keyword_filter,
                               words);
  } else {
    std::vector<std::optional<std::string_view>> embeddings;
    for (const std::size_t i : chosen_rows) embeddings.emplace_back(rows.embedding(i));
    hits = score_candidates(std::move(chosen), embeddings, query_embedding, request.query,
                            request.keyword_filter, words);
  }
  hits = sort_results_by_score(std::move(hits));
  hits = date_ordered(exclude_system_results(std::move(hits), folders), request);
  auto found = apply_search_filters(exclude_system_files(std::move(read->unembedded), folders),
                                    request.keyword_filter, request.query, words, request.filters);
  // The two reads cover rows apart; a file listed above is still never listed twice.
  std::unordered_set<int64_t> listed;
  for (const auto& hit : hits) listed.insert(hit.file.id);
  std::erase_if(found, [&](const FileRecord& f) { return listed.contains(f.id); });
  auto by_words = date_ordered(wrap_keyword_hits(std::move(found)), request);
  hits.insert(hits.end(), std::make_move_iterator(by_words.begin()),
              std::make_move_iterator(by_words.end()));
  hits = answer(std::move(hits), request, kSemanticDefaultLimit);
  std::unordered_map<int64_t, std::size_t> row_of;
  for (const std::size_t i : chosen_rows) row_of.emplace(rows.files[i].id, i);
  for (auto& hit : hits) {
    if (auto at = row_of.find(hit.file.id); at != row_of.end()) {
      hit.file.embedding = std::string(rows.embedding(at->second));
    }
  }
  return hits;
}

}  // namespace quelvora::search
