#include "search/semantic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/log_line.h"
#include "json/number_array.h"
#include "search/search_terms.h"
#include "text/unicode.h"

namespace quelvora::search {

namespace {

constexpr double kReasonSimilarity = 0.3;
constexpr double kSimilarityWeight = 0.6;
constexpr double kReasonBonus = 0.4;
constexpr double kKeepScore = 0.1;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// 100 times the similarity without decimals: printf rounds the exact binary value, ties to even.
std::string similarity_reason(double similarity) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "semantic similarity: %.0f%%", similarity * 100.0);
  return buf;
}

double sum_of_squares(const std::vector<float>& v) {
  double sum = 0.0;
  for (const float f : v) {
    const double x = f;
    sum += x * x;
  }
  return sum;
}

// The cosine with the first vector's sum of squares given; the same sums in the same order as
// computing it here, so the same double.
double cosine_with_norm(const std::vector<float>& a, double norm_a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0.0;
  double dot = 0.0, norm_b = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    dot += x * y;
    norm_b += y * y;
  }
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
  const double similarity = dot / (std::sqrt(norm_a) * std::sqrt(norm_b));
  // An infinite or NaN component would make the order of hits undefined.
  return std::isfinite(similarity) ? similarity : 0.0;
}

// The query's embedding with what every candidate's comparison needs of it, and one buffer for
// the candidates' vectors, read one after the other.
class Scorer {
 public:
  explicit Scorer(const std::vector<float>& query) : query_(query), norm_(sum_of_squares(query)) {}

  double similarity(const std::optional<std::string_view>& embedding) {
    if (query_.empty()) return 0.0;
    // An embedding that is absent or cannot be read compares as the empty vector.
    if (!embedding || !json::read_number_array_f32(*embedding, vector_)) return 0.0;
    return cosine_with_norm(query_, norm_, vector_);
  }

 private:
  const std::vector<float>& query_;
  const double norm_;
  std::vector<float> vector_;
};

// Reading the stored vectors is most of a search's work, and each candidate's is independent:
// a share of at least this many candidates is worth a thread.
constexpr std::size_t kCandidatesPerThread = 40;
constexpr std::size_t kMostThreads = 4;

// Runs `work(begin, end)` over [0, count) in shares, the first on this thread and the others on
// helper threads where they can be started; returns when all are done.
template <class Work>
void in_shares(std::size_t count, const Work& work) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t shares =
      std::min({kMostThreads, cores, std::max<std::size_t>(1, count / kCandidatesPerThread)});
  if (shares == 1) {
    work(std::size_t{0}, count);
    return;
  }
  const std::size_t per_share = (count + shares - 1) / shares;
  std::vector<std::thread> helpers;
  std::size_t begin = per_share;  // the first share is this thread's
  for (; begin < count; begin += per_share) {
    const std::size_t end = std::min(count, begin + per_share);
    try {
      helpers.emplace_back(work, begin, end);
    } catch (const std::system_error&) {
      break;  // no thread to be had: this thread reads the rest
    }
  }
  work(std::size_t{0}, std::min(per_share, count));
  if (begin < count) work(begin, count);
  for (auto& helper : helpers) helper.join();
}

// Every candidate's similarity, in order. Each is computed as on one thread, so it is the same
// double whatever thread computes it.
std::vector<double> similarities(const std::vector<std::optional<std::string_view>>& candidates,
                                 const std::vector<float>& query) {
  std::vector<double> out(candidates.size(), 0.0);
  if (query.empty()) return out;
  in_shares(candidates.size(), [&](std::size_t begin, std::size_t end) {
    Scorer scorer(query);
    for (std::size_t i = begin; i < end; ++i) out[i] = scorer.similarity(candidates[i]);
  });
  return out;
}

std::size_t text_bytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// What a record holds, roughly: itself and its texts.
std::size_t record_bytes(const FileRecord& r) {
  return sizeof(FileRecord) + r.path.size() + r.filename.size() + r.extension.size() +
         text_bytes(r.file_hash) + text_bytes(r.extracted_text) + text_bytes(r.category) +
         text_bytes(r.cluster) + text_bytes(r.summary) + text_bytes(r.entities) +
         text_bytes(r.embedding) + text_bytes(r.document_date) + text_bytes(r.date_source) +
         r.indexed_at.size() + r.modified_at.size();
}

std::size_t read_bytes(const db::EmbeddedCandidates& rows) {
  std::size_t bytes = rows.texts.size() + rows.spans.size() * sizeof(rows.spans[0]);
  for (const auto& r : rows.files) bytes += record_bytes(r);
  return bytes;
}

std::size_t float_bytes(const std::optional<std::optional<std::vector<float>>>& v) {
  return v && *v ? (*v)->size() * sizeof(float) : 0;
}

}  // namespace

std::optional<KeptCandidates::Read> KeptCandidates::whole_read() const {
  std::lock_guard lock(mutex_);
  if (!whole_) return std::nullopt;
  return Read{stamp_, rows_};
}

std::vector<double> KeptCandidates::similarities(const db::ChangeStamp& stamp, Rows rows,
                                                 const std::vector<std::size_t>& chosen,
                                                 const std::vector<float>& query) {
  std::vector<double> out(chosen.size(), 0.0);
  if (query.empty() || !rows) return out;
  const double norm = sum_of_squares(query);
  std::lock_guard lock(mutex_);
  std::vector<Vector> vectors = take_for(*rows);
  std::vector<std::size_t> fresh;
  for (const std::size_t i : chosen) {
    if (!vectors[i]) fresh.push_back(i);
  }
  in_shares(fresh.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t i = fresh[k];
      std::vector<float> v;
      if (json::read_number_array_f32(rows->embedding(i), v)) {
        v.shrink_to_fit();
        vectors[i].emplace(std::move(v));
      } else {
        vectors[i].emplace(std::nullopt);
      }
    }
  });
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    if (const auto& v = *vectors[chosen[k]]) out[k] = cosine_with_norm(query, norm, *v);
  }
  keep(stamp, std::move(rows), std::move(vectors));
  return out;
}

std::vector<KeptCandidates::Vector> KeptCandidates::take_for(const db::EmbeddedCandidates& rows) {
  // Nothing stays kept until keep(): a failure part-way leaves no rows without their vectors.
  const Rows last = std::move(rows_);
  std::vector<Vector> last_vectors = std::move(vectors_);
  whole_ = false;
  bytes_ = 0;
  if (last.get() == &rows) return last_vectors;
  std::vector<Vector> carried(rows.files.size());
  if (!last) return carried;
  // A stored text unchanged since the last search is compared in full, not trusted by its id;
  // a file met twice keeps its vector once.
  std::unordered_map<std::int64_t, std::size_t> kept_row;
  for (std::size_t j = 0; j < last->files.size(); ++j) kept_row.emplace(last->files[j].id, j);
  for (std::size_t i = 0; i < rows.files.size(); ++i) {
    const auto at = kept_row.find(rows.files[i].id);
    if (at == kept_row.end()) continue;
    Vector& kept = last_vectors[at->second];
    if (!kept || last->embedding(at->second) != rows.embedding(i)) continue;
    carried[i] = std::move(kept);
    kept.reset();
  }
  return carried;
}

void KeptCandidates::keep(const db::ChangeStamp& stamp, Rows rows, std::vector<Vector> vectors) {
  std::size_t bytes = read_bytes(*rows);
  for (const auto& v : vectors) bytes += float_bytes(v);
  stamp_ = stamp;
  if (bytes <= kKeptCandidatesMostBytes) {
    rows_ = std::move(rows);
    whole_ = true;
    vectors_ = std::move(vectors);
    bytes_ = bytes;
    return;
  }
  // Too large to keep whole: the next read still finds the vectors of the texts that fit.
  auto texts = std::make_shared<db::EmbeddedCandidates>();
  std::vector<Vector> kept;
  bytes = 0;
  for (std::size_t i = 0; i < rows->files.size(); ++i) {
    const std::string_view text = rows->embedding(i);
    const std::size_t size =
        sizeof(FileRecord) + sizeof(texts->spans[0]) + text.size() + float_bytes(vectors[i]);
    if (!vectors[i] || bytes + size > kKeptCandidatesMostBytes) continue;
    bytes += size;
    FileRecord id_only;
    id_only.id = rows->files[i].id;
    texts->files.push_back(std::move(id_only));
    texts->spans.emplace_back(texts->texts.size(), text.size());
    texts->texts.append(text);
    kept.push_back(std::move(vectors[i]));
  }
  rows_ = std::move(texts);
  whole_ = false;
  vectors_ = std::move(kept);
  bytes_ = bytes;
}

std::size_t KeptCandidates::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

double cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  return cosine_with_norm(a, sum_of_squares(a), b);
}

std::vector<std::string> match_reasons(const FileRecord& candidate, std::string_view query,
                                       bool keyword_pass, bool has_words, double similarity) {
  const std::string q = text::to_lower(query);
  std::vector<std::string> reasons;
  if (contains(text::to_lower(candidate.filename), q)) reasons.push_back("filename match");
  if (contains(text::to_lower(candidate.category.value_or("")), q)) {
    reasons.push_back("category match");
  }
  if (contains(text::to_lower(candidate.cluster.value_or("")), q)) {
    reasons.push_back("cluster match");
  }
  if (keyword_pass && has_words) reasons.push_back("query term match");
  if (similarity > kReasonSimilarity) reasons.push_back(similarity_reason(similarity));
  return reasons;
}

namespace {

struct Score {
  double score = 0.0;
  std::vector<std::string> reasons;
};

// The candidate's score and reasons, or none when it does not stay; writes its lines.
std::optional<Score> score_of(const FileRecord& candidate, double similarity,
                              std::string_view query, bool keyword_filter,
                              const std::vector<std::string>& words, std::string& log) {
  const bool keyword_pass = !keyword_filter || keyword_prefilter(query, candidate, words, log);
  auto reasons = match_reasons(candidate, query, keyword_pass, !words.empty(), similarity);
  const double score = kSimilarityWeight * similarity + (reasons.empty() ? 0.0 : kReasonBonus);
  const bool stays = (keyword_pass || words.empty()) && (!reasons.empty() || score > kKeepScore);
  log.append("FILE CHECK: name='").append(candidate.filename).append("' cluster='");
  log.append(candidate.cluster.value_or("")).append("' passes=").append(stays ? "true" : "false");
  log.append("\n");
  if (!stays) return std::nullopt;
  return Score{score, std::move(reasons)};
}

}  // namespace

std::optional<SearchResult> score_semantic_candidate(const FileRecord& candidate,
                                                     const std::vector<float>& query_embedding,
                                                     std::string_view query, bool keyword_filter,
                                                     const std::vector<std::string>& words) {
  Scorer scorer(query_embedding);
  std::string log;
  auto s = score_of(candidate, scorer.similarity(candidate.embedding), query, keyword_filter, words,
                    log);
  write_log(log);
  if (!s) return std::nullopt;
  return SearchResult{candidate, s->score, std::move(s->reasons)};
}

std::vector<SearchResult> score_candidates(std::vector<FileRecord> candidates,
                                           const std::vector<float>& query_embedding,
                                           std::string_view query, bool keyword_filter,
                                           const std::vector<std::string>& words) {
  std::vector<std::optional<std::string_view>> embeddings;
  embeddings.reserve(candidates.size());
  for (const auto& c : candidates) embeddings.emplace_back(c.embedding);
  return score_candidates(std::move(candidates), embeddings, query_embedding, query, keyword_filter,
                          words);
}

std::vector<SearchResult> score_candidates(
    std::vector<FileRecord> candidates,
    const std::vector<std::optional<std::string_view>>& embeddings,
    const std::vector<float>& query_embedding, std::string_view query, bool keyword_filter,
    const std::vector<std::string>& words) {
  return score_by_similarity(std::move(candidates), similarities(embeddings, query_embedding),
                             query, keyword_filter, words);
}

std::vector<SearchResult> score_by_similarity(std::vector<FileRecord> candidates,
                                              const std::vector<double>& similarity,
                                              std::string_view query, bool keyword_filter,
                                              const std::vector<std::string>& words) {
  std::vector<SearchResult> hits;
  std::string log;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (auto s = score_of(candidates[i], similarity[i], query, keyword_filter, words, log)) {
      hits.push_back({std::move(candidates[i]), s->score, std::move(s->reasons)});
    }
  }
  write_log(log);
  return hits;
}

}  // namespace quelvora::search
