// The orderings of search results: by score, and by date when the query asks for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"

namespace quelvora::search {

// True when the lower-cased query holds "by date", or "date" with "last", "latest", "recent" or
// "newest" (plain substring tests).
bool wants_date_sort(std::string_view query);

// True when the lower-cased query holds "first", "oldest" or "earliest".
bool wants_oldest_first(std::string_view query);

// "YYYY", "YYYY-MM" and "YYYY-MM-DD..." (with "-", "/" or "." between) as "YYYY-MM-DD"; anything
// else as its first 10 characters after "/" and "." became "-"; blank as empty.
std::string normalize_date_key(std::string_view text);

// The document date, else a date in the file name's stem, else the day of modified_at;
// normalised.
std::string date_sort_key(const SearchResult& result);
std::string file_date_key(const FileRecord& file);

// Stable by date key (byte order), oldest or newest first; writes "SORTED {} files by date".
std::vector<SearchResult> sort_results_by_date(std::vector<SearchResult> results,
                                               bool oldest_first);

// Stable, highest score first.
std::vector<SearchResult> sort_results_by_score(std::vector<SearchResult> results);

}  // namespace quelvora::search
