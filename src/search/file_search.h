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

class KeptCandidates;

// The best full-text matches chosen in the full-text table alone: rank, then rowid among equal
// ranks, as a sort over every joined row would leave them. ?1 the expression, ?2 how many to
// choose. Hidden rows and rows gone from `files` take places in the choice, so the caller chooses
// more when a full choice leaves fewer than 100 visible rows.
inline constexpr const char* kFtsChoiceSql =
    "SELECT rowid AS hit, bm25(files_fts) AS score FROM files_fts\n"
    "WHERE files_fts MATCH ?1 ORDER BY score, hit LIMIT ?2";

// One chosen row by its id, whole; column 18 says whether it is visible. Read one at a time in
// the choice's order, the rows need no sort (a join would sort them whole, every text copied).
inline constexpr const char* kFtsRowSql =
    "SELECT id, path, filename, extension, size_bytes, file_hash, extracted_text, category, "
    "cluster, confidence, summary, entities, embedding, document_date, date_source, indexed_at, "
    "modified_at, is_hidden, is_hidden = 0 FROM files WHERE id = ?1";

inline constexpr std::size_t kFtsHits = 100;

// Up to 100 visible files by full-text rank, whole rows (the document date too, so a date range
// and the date order judge a hit as they judge it on the other roads). The LIKE search on the query
// as given answers instead when the expression is empty, the statement cannot be prepared or bound,
// or no row matched; an error while reading rows is returned as it is.
// `wants_embedding`, when given, sees each record without its embedding first and says whether it
// needs one: the others (those a filter will drop) come without, which spares copying texts of
// tens of kilobytes that nobody reads.
Result<std::vector<FileRecord>> search_files_fts(
    db::Connection& conn, const std::string& query,
    const std::function<bool(const FileRecord&)>& wants_embedding = nullptr);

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
                                                 const text::SystemFolders& folders);

// The semantic road: hits best first (or by date when asked), then the visible files without a
// stored vector that the keyword road's retrieval and filters find among them, as keyword hits
// (in date order too when asked); at most `limit` in all (50 when absent or negative). With
// `kept`, the candidates of the search before are used again as far as the library is unchanged.
Result<std::vector<SearchResult>> semantic_search(db::DbCell& db, const Embedder& embed,
                                                  const SearchRequest& request,
                                                  const text::SystemFolders& folders,
                                                  KeptCandidates* kept = nullptr);

}  // namespace quelvora::search
