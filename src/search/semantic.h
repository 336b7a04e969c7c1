// Scoring of semantic-search candidates against the query's embedding: similarity, match reasons,
// score and the rule for which candidates stay.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"

namespace quelvora::search {

inline constexpr std::size_t kSemanticCandidates = 300;
inline constexpr std::size_t kSemanticDefaultLimit = 50;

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

}  // namespace quelvora::search
