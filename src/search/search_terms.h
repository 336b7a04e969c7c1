// What a search derives from the user's query and filters: the query words, the full-text match
// expression, the keyword test and the filters. Pure apart from the diagnostic lines named below.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"

namespace quelvora::search {

// The query lower-cased and cut into runs of letters and digits; words under 2 bytes dropped, a
// final "s" dropped from words of 5 bytes or more, repeats dropped (the first stays in place).
std::vector<std::string> tokenize_query(std::string_view query);

// The FTS5 match expression for `query`: '"', '*', '^', '(' and ')' become spaces, runs of white
// space and U+0000 become single spaces, and the result is quoted as one FTS5 string, so the user's
// words are only ever matched as words (never read as operators, columns or prefixes). Empty when
// nothing is left.
std::string fts_match_expression(std::string_view query);

// True when there are no words, or when a word occurs in the lower-cased file name, cluster or
// category. With words it writes the "PREFILTER:" line.
bool keyword_prefilter(std::string_view query, const FileRecord& record,
                       const std::vector<std::string>& words);

// The same, adding the line to `log` instead of writing it.
bool keyword_prefilter(std::string_view query, const FileRecord& record,
                       const std::vector<std::string>& words, std::string& log);

// A date filter's bound, "YYYY", "YYYY-MM" or "YYYY-MM-DD" (white space around it ignored), as
// the first and the last day of that period; none for any other text.
struct DateBound {
  std::string first_day;  // "YYYY-MM-DD"
  std::string last_day;
};
std::optional<DateBound> read_date_bound(std::string_view text);

// True when the file's date, the key the date ordering uses, lies from the first day of
// `date_from`'s period to the last day of `date_to`'s. A bound that is absent or unreadable sets
// no limit; with a readable bound, a file without a readable date is outside.
bool in_date_range(const FileRecord& record, const ActionFilters& filters);

// The category (Unicode case-insensitive equality), cluster (ASCII case-insensitive equality),
// vendor (case-insensitive containment in the entities' "vendor") and date-range filters that
// are present.
bool matches_filters(const FileRecord& record, const ActionFilters& filters);

// True when the record passes the keyword test (when `keyword_filter` is on) and the filters;
// the test's line is added to `log`.
bool passes_search_filters(const FileRecord& record, bool keyword_filter, std::string_view query,
                           const std::vector<std::string>& words, const ActionFilters& filters,
                           std::string& log);

// The records, in order, that pass the keyword test (when `keyword_filter` is on) and the filters.
std::vector<FileRecord> apply_search_filters(std::vector<FileRecord> records, bool keyword_filter,
                                             std::string_view query,
                                             const std::vector<std::string>& words,
                                             const ActionFilters& filters);

// The "SEARCH FILTERS:" and "FILTER APPLIED:" lines; the second names the date bounds when one
// is given, and marks one that cannot be read as ignored.
void log_filters(const ActionFilters& filters);

// One "RESULT:" line per result, in order.
void log_results(const std::vector<SearchResult>& results);

// The filters' optional values as the diagnostic lines show them: None, Some("text"), Some(5).
std::string debug_optional(const std::optional<std::string>& value);
std::string debug_optional(const std::optional<int64_t>& value);

}  // namespace quelvora::search
