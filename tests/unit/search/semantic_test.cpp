/*
 * Checks how stored files are scored against a query vector, from the bare cosine up to a whole
 * list of candidates. Each record carries its vector as JSON text, so the scoring tests also go
 * through the reading of that text. A cosine and the textual matches become a list of reasons, and
 * both together decide the score and whether the candidate stays. Scoring also writes a line per
 * candidate to stderr, so the calls are wrapped in a capture that has to be closed before the next
 * one opens. The last test recomputes the similarities with a plain reference routine and demands
 * identical doubles.
 */
#include "search/semantic.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "db/records_json.h"
#include "json/node.h"

namespace quelvora::search {
namespace {

using Vec = std::vector<float>;
using Reasons = std::vector<std::string>;

// Exact small-integer vectors against the query (1, 0, 0, 0, 0): each cosine is a short
// fraction whose double value is the one written.
const Vec kQuery = {1, 0, 0, 0, 0};
// The squares sum to 25+25+9+4+1 = 64, so the length is exactly 8 and the cosine is the first
// component over 8. The other vectors work the same way, with square sums of 64, 4, 100, 25 and
// 400. A changed component must keep the sum a perfect square, or the exact comparisons below stop
// holding.
const Vec kCos0625 = {5, 5, 3, 2, 1};  // 5/8
const Vec kCos0375 = {3, 7, 2, 1, 1};  // 3/8
const Vec kCos05 = {1, 1, 1, 1, 0};    // 1/2
const Vec kCos03 = {3, 9, 3, 1, 0};    // 3/10
const Vec kCos02 = {1, 4, 2, 2, 0};    // 1/5
const Vec kCos015 = {3, 19, 5, 2, 1};  // 3/20

// The vector is stored through embedding_to_json, so a test that needs a broken or absent
// embedding overwrites that field afterwards. Category and cluster stay unset unless given.
FileRecord candidate(std::string filename, const Vec& embedding,
                     std::optional<std::string> category = std::nullopt,
                     std::optional<std::string> cluster = std::nullopt) {
  FileRecord r;
  r.filename = std::move(filename);
  // Reads r.filename because the parameter has already been moved from.
  r.path = "/docs/" + r.filename;
  r.embedding = embedding_to_json(embedding);
  r.category = std::move(category);
  r.cluster = std::move(cluster);
  return r;
}

// Zero stands for "no usable similarity" as well as for a right angle. With an infinite component
// the division is infinity by infinity, which gives NaN; a NaN compares false with everything and
// would break a sort, so 0.0 is expected instead.
TEST(CosineSimilarity, ExactFractionsAndTheCasesThatGiveZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Vec a, b;
    double want;
  } cases[] = {
      {"equal", kCos0625, kCos0625, 1.0},
      {"5/8", kQuery, kCos0625, 0.625},
      {"3/8", kQuery, kCos0375, 0.375},
      {"1/2", kQuery, kCos05, 0.5},
      {"3/10", kQuery, kCos03, 0.3},
      {"1/5", kQuery, kCos02, 0.2},
      {"3/20", kQuery, kCos015, 0.15},
      {"opposite", {1, 0}, {-2, 0}, -1.0},
      {"orthogonal", {1, 0}, {0, 3}, 0.0},
      {"lengths differ", {1, 0}, {1, 0, 0}, 0.0},
      {"empty query", {}, {1, 0}, 0.0},
      {"both empty", {}, {}, 0.0},
      {"zero vector", {0, 0}, {1, 0}, 0.0},
      // A component out of range must not make the order of hits undefined.
      {"infinite component", {inf, 0}, {1, 0}, 0.0},
      {"NaN component", {nan, 1}, {1, 1}, 0.0},
      {"infinite both", {inf, 1}, {inf, 1}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared exactly, without a tolerance: the whole-number sums and roots carry no rounding, as
    // in 5 / (1 * 8) = 0.625.
    EXPECT_EQ(cosine_similarity(c.a, c.b), c.want);
  }
}

// The similarity is handed in directly, so the embedding of these records plays no part. Reasons
// are expected in one fixed order: filename, category, cluster, query term, similarity. The first
// three look for the whole query, so "invoice acme" does not match "acme_invoice.pdf" by name. The
// similarity reason needs a value strictly above 0.3; 0.30000000000000004 is the very next double
// and is enough.
TEST(MatchReasons, FixedOrderWholeQueryAndRoundedPercent) {
  struct Case {
    const char* name;
    FileRecord file;
    const char* query;
    bool keyword_pass;
    // The query term reason needs both flags: a passed keyword test with no words gives nothing,
    // and so do words with a failed test.
    bool has_words;
    double similarity;
    Reasons want;
  } cases[] = {
      {"all five",
       candidate("Invoice_2024.pdf", {}, "invoice", "invoice acme"),
       "Invoice",
       true,
       true,
       1.0,
       {"filename match", "category match", "cluster match", "query term match",
        "semantic similarity: 100%"}},
      {"category only",
       candidate("scan.pdf", {}, "invoice"),
       "Invoice",
       false,
       true,
       0.0,
       {"category match"}},
      {"whole query, not its words",
       candidate("acme_invoice.pdf", {}),
       "invoice acme",
       true,
       true,
       0.0,
       {"query term match"}},
      {"term match needs words", candidate("x.pdf", {}), "a", true, false, 0.0, {}},
      {"62.5 shows 62 (ties to even)",
       candidate("x.pdf", {}),
       "zzz",
       false,
       true,
       0.625,
       {"semantic similarity: 62%"}},
      {"37.5 shows 38",
       candidate("x.pdf", {}),
       "zzz",
       false,
       true,
       0.375,
       {"semantic similarity: 38%"}},
      {"0.3 exactly gives none", candidate("x.pdf", {}), "zzz", false, true, 0.3, {}},
      {"just above 0.3",
       candidate("x.pdf", {}),
       "zzz",
       false,
       true,
       0.30000000000000004,
       {"semantic similarity: 30%"}},
      {"unicode lower-casing",
       candidate("ÉTÉ.pdf", {}),
       "été",
       false,
       true,
       0.0,
       {"filename match"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_reasons(c.file, c.query, c.keyword_pass, c.has_words, c.similarity), c.want);
  }
}

// The expected score is 0.6 times the similarity, plus 0.4 once if there is at least one reason: a
// cosine of 0.5 gives 0.3 + 0.4 = 0.7, while 0.3 gives no reason and stays at 0.18. Without a
// reason, 0.2 is still kept and 0.15 is dropped. A failed keyword filter drops the candidate even
// when its vector equals the query.
TEST(ScoreSemanticCandidate, ScoresAndTheKeepRule) {
  const std::vector<std::string> none;
  const std::vector<std::string> words = {"invoice"};
  struct Case {
    const char* name;
    FileRecord file;
    bool keyword_filter;
    std::vector<std::string> words;
    bool stays;
    double score;
    Reasons reasons;
  } cases[] = {
      {"same vector",
       candidate("x.pdf", kQuery),
       false,
       none,
       true,
       1.0,
       {"semantic similarity: 100%"}},
      {"0.5 alone",
       candidate("x.pdf", kCos05),
       false,
       none,
       true,
       0.7,
       {"semantic similarity: 50%"}},
      {"0.3 without reasons", candidate("x.pdf", kCos03), false, none, true, 0.6 * 0.3, {}},
      {"0.2 without reasons", candidate("x.pdf", kCos02), false, none, true, 0.6 * 0.2, {}},
      {"0.15 is dropped", candidate("x.pdf", kCos015), false, none, false, 0, {}},
      {"unreadable embedding",
       [] {
         // A null inside the array makes the whole embedding unreadable, not just that one
         // element, so nothing is left to score.
         auto f = candidate("x.pdf", {});
         f.embedding = "[1, null]";
         return f;
       }(),
       false,
       none,
       false,
       0,
       {}},
      {"no embedding column",
       [] {
         // An absent value must end the same way as an unreadable one: similarity 0, and dropped
         // for want of a reason.
         auto f = candidate("x.pdf", {});
         f.embedding.reset();
         return f;
       }(),
       false,
       none,
       false,
       0,
       {}},
      {"keyword on, passes",
       candidate("invoice.pdf", kCos02),
       true,
       words,
       true,
       0.6 * 0.2 + 0.4,
       {"query term match"}},
      {"keyword on, fails the test", candidate("scan.pdf", kQuery), true, words, false, 0, {}},
      {"keyword off with words",
       candidate("scan.pdf", kCos015),
       false,
       words,
       true,
       0.6 * 0.15 + 0.4,
       {"query term match"}},
      {"out-of-range component",
       candidate("x.pdf", {std::numeric_limits<float>::infinity(), 0, 0, 0, 0}),
       false,
       none,
       false,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // The query text "zzzz" occurs in none of the records, so a textual reason here can only come
    // from the words.
    auto got = score_semantic_candidate(c.file, kQuery, "zzzz", c.keyword_filter, c.words);
    // Ends the capture before any assertion runs; only one stderr capture may be open at a time,
    // and an early return would otherwise leave it open.
    std::string err = ::testing::internal::GetCapturedStderr();
    // The line is expected for dropped candidates too, with passes=false. It is searched for
    // within the output, so other lines on stderr do not matter.
    EXPECT_NE(err.find("FILE CHECK: name='" + c.file.filename +
                       "' cluster='' passes=" + (c.stays ? "true" : "false") + "\n"),
              std::string::npos)
        << err;
    ASSERT_EQ(got.has_value(), c.stays);
    // A dropped row has no hit to compare; its score and reasons in the table are only fillers.
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->score, c.score);
    EXPECT_EQ(got->match_reasons, c.reasons);
    EXPECT_EQ(got->file, c.file);
  }
}

// An empty query vector has a cosine of 0 with everything, so the stored vectors, though equal to
// kQuery, must add no similarity reason.
TEST(ScoreSemanticCandidate, FailedQueryEmbeddingLeavesOnlyTextualReasons) {
  std::vector<FileRecord> candidates = {candidate("invoice_march.pdf", kQuery),
                                        candidate("scan.pdf", kQuery, "invoice"),
                                        candidate("holiday.jpg", kQuery)};
  ::testing::internal::CaptureStderr();
  auto hits = score_candidates(candidates, {}, "invoice", false, {"invoice"});
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(hits.size(), 3u);  // keyword off: every candidate gets the term reason
  EXPECT_EQ(hits[0].match_reasons, (Reasons{"filename match", "query term match"}));
  EXPECT_EQ(hits[1].match_reasons, (Reasons{"category match", "query term match"}));
  // The textual share is added once, not per reason: the first two hits have two reasons, the
  // third has one, and all score 0.6 * 0 + 0.4.
  for (const auto& h : hits) EXPECT_EQ(h.score, 0.4);
  // Without words and without a vector nothing is left to keep a candidate.
  ::testing::internal::CaptureStderr();
  hits = score_candidates(candidates, {}, "zzz", true, {});
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(hits.empty());
}

// The scoring as it was: the text read element by element through the tree reader, each number
// rounded once from its digits to float, then the three sums taken together.
double reference_similarity(const Vec& query, const std::string& text) {
  Vec v;
  // Text that does not parse, or is not an array, leaves v empty and ends at the length check
  // below with 0.
  auto tree = json::parse(text);
  if (tree && tree->kind() == json::Kind::kArray) {
    for (const json::Node& n : tree->items()) {
      if (!n.is_number()) {
        // Emptying the vector rejects the whole text; keeping the numbers read so far could leave
        // a wrong but usable vector.
        v.clear();
        break;
      }
      const std::string& digits = n.text();
      float f = 0;
      // Reads straight to float, because going through double would round twice and could land on
      // a neighbouring float. On a range error from_chars leaves f untouched, so the value is then
      // worked out below.
      if (std::from_chars(digits.data(), digits.data() + digits.size(), f).ec != std::errc()) {
        const double d = n.as_double();
        // The range is tested first because converting a double beyond the float range is
        // undefined. 1e39 becomes infinity, while 1e-46 passes the test and converts to zero.
        f = std::abs(d) <= std::numeric_limits<float>::max() ? static_cast<float>(d)
            : d < 0 ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
      }
      v.push_back(f);
    }
  }
  if (query.empty() || query.size() != v.size()) return 0.0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Widened to double before multiplying, so the products of two floats are exact and only the
    // additions round.
    const double x = query[i], y = v[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  if (na == 0 || nb == 0) return 0.0;
  // Two separate roots, not one root of the product: the two forms can differ in the last bit, and
  // the results are compared exactly.
  const double s = dot / (std::sqrt(na) * std::sqrt(nb));
  // An infinite component ends here as infinity over infinity, which is NaN, and counts as 0.
  return std::isfinite(s) ? s : 0.0;
}

TEST(ScoreCandidates, ScoresAwkwardStoredNumbersAsTheTreeReaderDid) {
  // -7.0e-39f lies below the smallest normal float, so the query itself holds a subnormal value.
  const Vec query = {0.3f, -0.0116f, 1.0e-5f, 2.5f, -7.0e-39f, 0.1f};
  // The first five texts hold six numbers in unusual spellings or close to rounding limits. For
  // example, 16777217 lies halfway between two floats and must go to the even one, 16777216;
  // 1.000000059604644775390625 is halfway too and must become 1.
  const char* texts[] = {
      "[0.30000001192092896,-0.0116,1e-5,2.5,-7e-39,0.1]",
      " [ 0.3000000119209289550781249999 ,\t-1.16E-2,\r\n0.00001, 25e-1 , -0 , 1E-1 ] ",
      "[1.00000005960464477539062500,-0.011604955,5.9604644775390625e-8,16777217,1e-46,3e38]",
      "[0.1234567890123456789012345,-0e-999,1.17549435e-38,-2.5e+0,7.006492321624085e-46,9e9]",
      "[1e22,1e-22,123456789012345678901234567890e-40,-0.0116049550,1.5E-7,0.0]",
      "[1,2,3,4,5]",                          // another length
      "[1,2,3,4,5,6,7]",                      // another length
      "[0.3,-0.0116,1e-5,2.5,-7e-39,null]",   // unreadable
      "[0.3,-0.0116,1e-5,2.5,-7e-39,0.1] x",  // unreadable
      "[0,0,0,0,0,-0]",                       // zero vector
      "[1e39,0,0,0,0,0]",                     // infinite component
  };
  constexpr std::size_t kTexts = std::size(texts);
  // Once as they are, and once as a list long enough to be read on several threads: every hit
  // keeps its place, its value and its line.
  for (const std::size_t count : {kTexts, 31 * kTexts}) {
    SCOPED_TRACE(count);
    std::vector<FileRecord> candidates;
    std::string want_lines;
    for (std::size_t i = 0; i < count; ++i) {
      auto f = candidate("x" + std::to_string(i) + ".pdf", {});
      f.embedding = texts[i % kTexts];
      candidates.push_back(f);
      want_lines += "FILE CHECK: name='" + f.filename + "' cluster='' passes=true\n";
    }
    ::testing::internal::CaptureStderr();
    auto hits = score_candidates(candidates, query, "zzz", false, {"zzz"});
    // The whole output is compared, so a missing, extra or reordered line fails, also when several
    // threads do the reading.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), want_lines);
    ASSERT_EQ(hits.size(), candidates.size());  // keyword off with words: every one stays
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const char* text = texts[i % kTexts];
      SCOPED_TRACE(text);
      EXPECT_EQ(hits[i].file.filename, candidates[i].filename);
      const double similarity = reference_similarity(query, text);
      // Exact equality: a similarity that is off by its last bit can show up here.
      EXPECT_EQ(hits[i].score, 0.6 * similarity + 0.4);
      Reasons want = {"query term match"};
      if (similarity > 0.3) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "semantic similarity: %.0f%%", similarity * 100.0);
        want.push_back(buf);
      }
      EXPECT_EQ(hits[i].match_reasons, want);
      // An unreadable text becomes an empty vector, whose length differs from the query's, so both
      // sides give 0.
      EXPECT_EQ(cosine_similarity(query, read_embedding_json(text).value_or(Vec{})), similarity);
    }
  }
}

}  // namespace
}  // namespace quelvora::search
