/*
 * Tells from the query's words whether a date order is wanted, and sorts results by date or by
 * score. For a date order each result gets a text key from the first date source its record has,
 * normalised to "YYYY-MM-DD" where possible so that comparing bytes compares days. The date-range
 * filter reads the same key through file_date_key, so a change to the key affects both sorting and
 * filtering.
 */
#include "search/result_order.h"

#include <algorithm>
#include <utility>

#include "common/log_line.h"
#include "text/dates.h"
#include "text/unicode.h"

namespace quelvora::search {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool is_digits(std::string_view part, std::size_t count) {
  return part.size() == count &&
         std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parts are views into `text`, so its owner must outlive them unchanged. "2024-" gives "2024"
// and an empty part.
std::vector<std::string_view> split_dashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dash = text.find('-', start);
    if (dash == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dash - start));
    start = dash + 1;
  }
}

// The name without its last extension; a name without a dot, or whose only dot leads, whole.
std::string_view file_stem(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

bool wants_date_sort(std::string_view query) {
  const std::string q = text::to_lower(query);
  if (contains(q, "by date")) return true;
  if (!contains(q, "date")) return false;
  for (const char* word : {"last", "latest", "recent", "newest"}) {
    if (contains(q, word)) return true;
  }
  return false;
}

bool wants_oldest_first(std::string_view query) {
  const std::string q = text::to_lower(query);
  return contains(q, "first") || contains(q, "oldest") || contains(q, "earliest");
}

std::string normalize_date_key(std::string_view raw) {
  std::string text(text::trim_white_space(raw));
  if (text.empty()) return {};
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '/' || c == '.'; }, '-');
  auto parts = split_dashes(text);
  // A missing month or day becomes 01, so "2024" turns into "2024-01-01" and sorts level with the
  // first day of its year.
  if (parts.size() == 1 && is_digits(parts[0], 4)) return text + "-01-01";
  if (parts.size() == 2 && is_digits(parts[0], 4) && is_digits(parts[1], 2)) return text + "-01";
  if (parts.size() >= 3 && is_digits(parts[0], 4) && is_digits(parts[1], 2) &&
      is_digits(parts[2], 2)) {
    return std::string(parts[0]) + "-" + std::string(parts[1]) + "-" + std::string(parts[2]);
  }
  // "2024-03-15T10:00" arrives here because its third part is not two digits, and its first 10
  // characters still give "2024-03-15". "15.03.2024" leaves as "15-03-2024", which orders by its
  // bytes and not as a day.
  return std::string(text::truncate_chars(text, 10));
}

std::string date_sort_key(const SearchResult& result) { return file_date_key(result.file); }

std::string file_date_key(const FileRecord& f) {
  // A document date that is set decides alone: if it is blank the key is empty, and the file name
  // is not consulted.
  if (f.document_date) return normalize_date_key(*f.document_date);
  if (auto found = text::find_date_in_text(file_stem(f.filename))) {
    return normalize_date_key(text::format_iso_date(*found));
  }
  return normalize_date_key(text::truncate_chars(f.modified_at, 10));
}

std::vector<SearchResult> sort_results_by_date(std::vector<SearchResult> results,
                                               bool oldest_first) {
  std::vector<std::pair<std::string, SearchResult>> keyed;
  keyed.reserve(results.size());
  for (auto& r : results) {
    std::string key = date_sort_key(r);
    keyed.emplace_back(std::move(key), std::move(r));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [oldest_first](const auto& a, const auto& b) {
    // Newest first swaps the operands instead of reversing the sorted list, so results with equal
    // keys keep their incoming order in both directions.
    return oldest_first ? a.first < b.first : b.first < a.first;
  });
  results.clear();
  for (auto& [key, r] : keyed) results.push_back(std::move(r));
  LogLine() << "SORTED " << results.size() << " files by date\n";
  return results;
}

std::vector<SearchResult> sort_results_by_score(std::vector<SearchResult> results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
  return results;
}

}  // namespace quelvora::search
