/*
 * Condenses an answered search into a LastSearch: hits are reduced to name, path and id and
 * capped, while the total counts them all, so 120 answered results leave 50 matches and a total of
 * 120.
 */
#include "search/search_memory.h"

#include <algorithm>

#include "text/unicode.h"

namespace quelvora::search {

std::vector<RecentMatch> recent_matches_of(const std::vector<SearchResult>& answered) {
  std::vector<RecentMatch> matches;
  const std::size_t count = std::min(answered.size(), kMaxRecentMatches);
  matches.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const FileRecord& f = answered[i].file;
    matches.push_back({f.filename, f.path, f.id});
  }
  return matches;
}

LastSearch last_search_of(const std::string& query, const ActionFilters& filters,
                          const std::vector<SearchResult>& answered) {
  return {std::string(text::trim_white_space(query)), recent_matches_of(answered), filters.category,
          answered.size()};
}

}  // namespace quelvora::search
