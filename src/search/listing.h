// The listing of a blank query: every visible file that is not a system file and passes the
// filters, newest indexed first. A whole row (text and vector) is many times what the filters
// look at, so they judge lean rows and only the answered files are read whole.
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
// (and what the filters given read besides: entities for a vendor, the dates for a range), at
// most `keep` of them, and the number answered (counted past `keep`). The "RESULT:" line goes for
// each file kept. A `limit` that is not negative ends the walk once that many files passed.
struct Answered {
  std::vector<FileRecord> files;
  std::size_t total = 0;
};
Result<Answered> list_answered(db::Connection& conn, const ActionFilters& filters,
                               const text::SystemFolders& folders,
                               std::size_t keep = static_cast<std::size_t>(-1));

// The whole rows of `answered`, in its order.
Result<std::vector<FileRecord>> read_whole_rows(db::Connection& conn,
                                                const std::vector<FileRecord>& answered);

// The listing as the search command answers it: the first page of the keyword hits (each with
// score 0.8 and "keyword match") as search_page_to_json writes them, and what the search memory
// keeps of it. Only the files of that page are held, whatever the size of the library.
struct ListingAnswer {
  std::string json;
  std::vector<RecentMatch> matches;  // the first kMaxRecentMatches
  std::size_t total = 0;
};
Result<ListingAnswer> listing_answer(db::Connection& conn, const ActionFilters& filters,
                                     const text::SystemFolders& folders);

}  // namespace quelvora::search
