// The two roads of a file search: the keyword road (full-text index with a LIKE fallback, or every
// visible file for a blank query) and the semantic road (the query's embedding against the newest
// embedded files). Each takes the database lock only while it reads, and never across the
// embedding request.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/records.h"
#include "search/system_paths.h"

namespace quelvora::search {

// The best full-text matches chosen in the full-text table alone (rank, then rowid among equal
// ranks, as a sort over every joined row would leave them), and only then joined to their rows.
// ?1 the expression, ?2 how many to choose. Column 18 says whether the row is visible, column 19
// how many were chosen: hidden rows and rows gone from `files` take places in the choice, so the
// caller chooses more when a full choice leaves fewer than 100 visible rows. `files` comes first
// so that a library without it fails naming it, as a statement over both tables always has.
inline constexpr const char* kFtsTopSql =
    "SELECT f.id, f.path, f.filename, f.extension, f.size_bytes, f.file_hash, f.extracted_text, "
    "f.category, f.cluster, f.confidence, f.summary, f.entities, f.embedding, f.document_date, "
    "f.date_source, f.indexed_at, f.modified_at, f.is_hidden, f.is_hidden = 0, top.chosen\n"
    "FROM files f\n"
    "JOIN (SELECT hit, score, count(*) OVER () AS chosen\n"
    "      FROM (SELECT rowid AS hit, bm25(files_fts) AS score FROM files_fts\n"
    "            WHERE files_fts MATCH ?1 ORDER BY score, hit LIMIT ?2)) AS top ON f.id = top.hit\n"
    "ORDER BY top.score, top.hit";

// How many full-text entries match ?1 (for a choice that found none of its rows).
inline constexpr const char* kFtsCountSql =
    "SELECT count(*) FROM files_fts WHERE files_fts MATCH ?1";

inline constexpr std::size_t kFtsHits = 100;

// Up to 100 visible files by full-text rank, whole rows (the document date too, so a date range
// and the date order judge a hit as they judge it on the other roads). The LIKE search on the query
// as given answers instead when the expression is empty, the statement cannot be prepared or bound,
// or no row matched; an error while reading rows is returned as it is.
Result<std::vector<FileRecord>> search_files_fts(db::Connection& conn, const std::string& query);

// One search as the command received it.
struct SearchRequest {
  std::string query;
  ActionFilters filters;
  bool keyword_filter = true;
};

// True when the semantic road answers: a key is set and the query (untrimmed) has over 2 bytes.
bool takes_semantic_road(const std::string& api_key, const std::string& query);

// Gives the query's embedding; a failure is only "no embedding".
using Embedder = std::function<Result<std::vector<float>>(const std::string& text)>;

// True for a blank query (empty or only white space), which the keyword road answers with the
// listing of every visible file (search/listing.h).
bool is_listing(const SearchRequest& request);

// The keyword road: every hit scores 0.8 with "keyword match"; `limit` when not negative.
Result<std::vector<SearchResult>> keyword_search(db::DbCell& db, const SearchRequest& request,
                                                 const SystemFolders& folders);

// The semantic road: hits best first (or by date when asked), at most `limit` (50 when absent
// or negative).
Result<std::vector<SearchResult>> semantic_search(db::DbCell& db, const Embedder& embed,
                                                  const SearchRequest& request,
                                                  const SystemFolders& folders);

}  // namespace quelvora::search
