// The memory of the last search that the agent reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/records.h"

namespace quelvora::search {

// One remembered search hit.
struct RecentMatch {
  std::string filename;
  std::string path;
  int64_t id = 0;

  bool operator==(const RecentMatch&) const = default;
};

// The last search: its query, its first hits (at most kMaxRecentMatches), its category filter and
// the number of its results.
struct LastSearch {
  std::string query;
  std::vector<RecentMatch> matches;
  std::optional<std::string> category;
  uint64_t total = 0;

  bool operator==(const LastSearch&) const = default;
};

inline constexpr std::size_t kMaxRecentMatches = 50;

// The remembered form of the first kMaxRecentMatches answered results.
std::vector<RecentMatch> recent_matches_of(const std::vector<SearchResult>& answered);

// The memory of one answered search: the trimmed query, its first matches, the category filter
// and the number answered.
LastSearch last_search_of(const std::string& query, const ActionFilters& filters,
                          const std::vector<SearchResult>& answered);

}  // namespace quelvora::search
