// Scoring of semantic-search candidates against the query's embedding: similarity, match reasons,
// score and the rule for which candidates stay.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/records.h"

namespace quelvora::search {

inline constexpr std::size_t kSemanticCandidates = 300;
inline constexpr std::size_t kSemanticDefaultLimit = 50;

// Above this many bytes (texts and floats) the stored vectors read for one search are not kept.
inline constexpr std::size_t kStoredVectorsMostBytes = std::size_t{8} << 20;

// The vectors read from the stored texts of the last search's candidates, kept so that the next
// search need not read them again: a file whose stored text is byte for byte the text read before
// gets the same floats, any other text is read afresh. Holds the last search's candidates only,
// up to kStoredVectorsMostBytes. Safe to share between threads.
class StoredVectors {
 public:
  // Each candidate's similarity to `query`: `texts[i]` is file `ids[i]`'s stored text (none
  // compares as the empty vector). The same doubles as reading every text anew.
  std::vector<double> similarities(const std::vector<std::int64_t>& ids,
                                   const std::vector<std::optional<std::string_view>>& texts,
                                   const std::vector<float>& query);

  // The bytes held, texts and floats.
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string text;
    std::optional<std::vector<float>> vector;  // none: the text cannot be read
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, Entry> entries_;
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
// (none compares as the empty vector); the records' own are not read. With `stored`, the vectors
// read by the search before are used again where their texts are unchanged.
std::vector<SearchResult> score_candidates(
    std::vector<FileRecord> candidates,
    const std::vector<std::optional<std::string_view>>& embeddings,
    const std::vector<float>& query_embedding, std::string_view query, bool keyword_filter,
    const std::vector<std::string>& words, StoredVectors* stored = nullptr);

}  // namespace quelvora::search
