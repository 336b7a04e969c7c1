// What a search derives from the user's query and filters: the query words, the full-text match
// expression, the keyword test and the filters. Pure apart from the diagnostic lines named below.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"

namespace quelvora::search {

// The query lower-cased and cut into runs of letters and digits; words under 2 bytes dropped, a
// final "s" dropped from words of 5 bytes or more, repeats dropped (the first stays in place).
std::vector<std::string> tokenize_query(std::string_view query);

// The FTS5 match expression for `query`: '"', '*', '^', '(' and ')' become spaces, white space
// runs become single spaces, and the result is quoted as one FTS5 string, so the user's words are
// only ever matched as words (never read as operators, columns or prefixes). Empty when nothing
// is left.
std::string fts_match_expression(std::string_view query);

// True when there are no words, or when a word occurs in the lower-cased file name, cluster or
// category. With words it writes the "PREFILTER:" line.
bool keyword_prefilter(std::string_view query, const FileRecord& record,
                       const std::vector<std::string>& words);

// The category (Unicode case-insensitive equality), cluster (ASCII case-insensitive equality) and
// vendor (case-insensitive containment in the entities' "vendor") filters that are present.
bool matches_filters(const FileRecord& record, const ActionFilters& filters);

// The records, in order, that pass the keyword test (when `keyword_filter` is on) and the filters.
std::vector<FileRecord> apply_search_filters(std::vector<FileRecord> records, bool keyword_filter,
                                             std::string_view query,
                                             const std::vector<std::string>& words,
                                             const ActionFilters& filters);

// The "SEARCH FILTERS:" and "FILTER APPLIED:" lines.
void log_filters(const ActionFilters& filters);

// One "RESULT:" line per result, in order.
void log_results(const std::vector<SearchResult>& results);

// The filters' optional values as the diagnostic lines show them: None, Some("text"), Some(5).
std::string debug_optional(const std::optional<std::string>& value);
std::string debug_optional(const std::optional<int64_t>& value);

}  // namespace quelvora::search
