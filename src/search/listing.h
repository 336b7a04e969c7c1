// The listing of a blank query: every visible file that is not a system file and passes the
// filters, newest indexed first. A whole row (text and vector) is many times what the filters
// look at, so they judge lean rows and only the answered files are read whole. The caller holds
// the database mutex.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"
#include "search/search_memory.h"
#include "search/system_paths.h"

namespace quelvora::search {

// The answered files in answer order, each with only id, path, filename, category and cluster
// (and what the filters given read besides: entities for a vendor, the dates for a range), and
// the "RESULT:" line of each. A `limit` that is not negative ends the walk once that many files
// passed, so the lines name only the answered files.
Result<std::vector<FileRecord>> list_answered(db::Connection& conn, const ActionFilters& filters,
                                              const SystemFolders& folders);

// The whole rows of `answered`, in its order.
Result<std::vector<FileRecord>> read_whole_rows(db::Connection& conn,
                                                const std::vector<FileRecord>& answered);

// The listing as the search command answers it: the JSON array of the keyword hits of the whole
// rows (each with score 0.8 and "keyword match"), written straight from the rows, and what the
// search memory keeps of it.
struct ListingAnswer {
  std::string json;
  std::vector<RecentMatch> matches;  // the first kMaxRecentMatches
  std::size_t total = 0;
};
Result<ListingAnswer> listing_answer(db::Connection& conn, const ActionFilters& filters,
                                     const SystemFolders& folders);

}  // namespace quelvora::search
