// Scoring of semantic-search candidates against the query's embedding: similarity, match reasons,
// score and the rule for which candidates stay.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/file_queries.h"
#include "db/records.h"

namespace quelvora::search {

inline constexpr std::size_t kSemanticCandidates = 300;
inline constexpr std::size_t kSemanticDefaultLimit = 50;

// Above this many bytes (rows, texts and floats) the candidate read of one search is not kept
// whole; its texts and vectors are then kept as far as they fit.
inline constexpr std::size_t kKeptCandidatesMostBytes = std::size_t{16} << 20;

// The last semantic search's candidate rows, kept for the next one with the state of the library
// they were read in and the vectors read from their stored texts. While the library stays in that
// state a search takes the same rows from here instead of reading them again; after a change it
// reads them, and a row whose stored text is byte for byte a kept one's (the same file) keeps its
// vector. Holds one read, up to kKeptCandidatesMostBytes. Safe to share between threads.
class KeptCandidates {
 public:
  using Rows = std::shared_ptr<const db::EmbeddedCandidates>;

  // Rows kept whole, with the state of the library they were read in.
  struct Read {
    db::ChangeStamp stamp;
    Rows rows;
  };
  // The last read, when it is kept whole.
  std::optional<Read> whole_read() const;

  // The similarity to `query` of each row of `rows` listed in `chosen` (each at most once), the
  // same doubles as reading every text anew; then keeps `rows`, read in `stamp`, in place of the
  // last. An empty query reads no vector and keeps what was kept.
  std::vector<double> similarities(const db::ChangeStamp& stamp, Rows rows,
                                   const std::vector<std::size_t>& chosen,
                                   const std::vector<float>& query);

  // The bytes held: rows, texts and floats.
  std::size_t bytes() const;

 private:
  // A row's vector as read from its stored text: none while unread, then none inside when the
  // text cannot be read.
  using Vector = std::optional<std::optional<std::vector<float>>>;

  // The vectors of `rows` that the kept ones give, in row order; nothing is kept after it.
  std::vector<Vector> take_for(const db::EmbeddedCandidates& rows);
  void keep(const db::ChangeStamp& stamp, Rows rows, std::vector<Vector> vectors);

  mutable std::mutex mutex_;
  db::ChangeStamp stamp_;
  Rows rows_;
  bool whole_ = false;           // rows_ is a whole read, not only the texts that fit
  std::vector<Vector> vectors_;  // one per row of rows_
  std::size_t bytes_ = 0;
};

// The cosine of two vectors, summed in double in index order; 0 when either is empty, their
// lengths differ, a sum of squares is zero, or the result is not finite.
double cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);

// The reasons in their fixed order: "filename match", "category match", "cluster match" (the
// whole lower-cased query contained), "query term match", "semantic similarity: {:.0}%".
std::vector<std::string> match_reasons(const FileRecord& candidate, std::string_view query,
                                       bool keyword_pass, bool has_words, double similarity);

// The candidate's hit, or none when it does not stay. Writes "FILE CHECK:" (and the prefilter
// line when the keyword flag is on).
std::optional<SearchResult> score_semantic_candidate(const FileRecord& candidate,
                                                     const std::vector<float>& query_embedding,
                                                     std::string_view query, bool keyword_filter,
                                                     const std::vector<std::string>& words);

// score_semantic_candidate over every candidate, in order.
std::vector<SearchResult> score_candidates(std::vector<FileRecord> candidates,
                                           const std::vector<float>& query_embedding,
                                           std::string_view query, bool keyword_filter,
                                           const std::vector<std::string>& words);

// The same for records whose stored vectors are given apart: `embeddings[i]` is candidate i's
// (none compares as the empty vector); the records' own are not read.
std::vector<SearchResult> score_candidates(
    std::vector<FileRecord> candidates,
    const std::vector<std::optional<std::string_view>>& embeddings,
    const std::vector<float>& query_embedding, std::string_view query, bool keyword_filter,
    const std::vector<std::string>& words);

// The same with each candidate's similarity given: `similarity[i]` is candidate i's.
std::vector<SearchResult> score_by_similarity(std::vector<FileRecord> candidates,
                                              const std::vector<double>& similarity,
                                              std::string_view query, bool keyword_filter,
                                              const std::vector<std::string>& words);

}  // namespace quelvora::search
