// The file search command and the search memory it keeps in AppState.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/command_bodies.h"
#include "db/records.h"
#include "search/search_memory.h"

namespace quelvora::app {

// Searches by keywords, or by the query's embedding when a key is set and the query has over 2
// bytes; remembers the hits and answers their first page with the number found
// (search/search_page.h). A database error answers its text and leaves the memory as it was.
Answer cmd_search_files(AppState& state, const std::string& query,
                        const std::optional<ActionFilters>& filters,
                        const std::optional<bool>& apply_keyword_filter);

// Replaces recent_matches, then last_search, each under its own lock.
void remember_search(AppState& state, const std::string& query, const ActionFilters& filters,
                     const std::vector<SearchResult>& answered);
void remember_last_search(AppState& state, search::LastSearch last);

}  // namespace quelvora::app
