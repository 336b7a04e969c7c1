/*
 * Answers a file search by one of three roads: semantic search, a plain listing or keyword search,
 * chosen from the key and the request. Whichever road succeeds replaces the remembered search
 * before its answer goes out; a failure returns earlier and leaves that memory alone.
 */
#include "app/search_commands.h"

#include <mutex>

#include "ai/ai_client.h"
#include "platform/paths.h"
#include "search/file_search.h"
#include "search/listing.h"
#include "search/search_memory.h"
#include "search/search_page.h"
#include "search/search_terms.h"
#include "text/unicode.h"

namespace quelvora::app {

namespace {

// The listing of a blank query: only its first page is read whole, so that neither the answer
// nor the host grows with the library.
Answer listing(AppState& state, const search::SearchRequest& request,
               const text::SystemFolders& folders) {
  // Declared outside the block so that the database lock is released before the search memory's
  // locks are taken. The empty error is only a starting value, overwritten inside the block.
  Result<search::ListingAnswer> answer = make_error("");
  {
    auto conn = state.db->lock();
    answer = search::listing_answer(*conn, request.filters, folders);
  }
  if (!answer) return answer.error();
  // Only the matches are moved out here; the total and the JSON text stay intact for their later
  // uses.
  remember_last_search(
      state, {std::string(text::trim_white_space(request.query)), std::move(answer->matches),
              request.filters.category, answer->total});
  return std::move(answer->json);
}

}  // namespace

Answer cmd_search_files(AppState& state, const std::string& query,
                        const std::optional<ActionFilters>& filters,
                        const std::optional<bool>& apply_keyword_filter) {
  std::string key;
  key = *state.api_key->lock();
  // Missing filters become default ones, and a missing keyword flag counts as true.
  search::SearchRequest request{query, filters.value_or(ActionFilters{}),
                                apply_keyword_filter.value_or(true)};
  const auto folders = platform::current_system_folders();
  search::log_filters(request.filters);
  const bool semantic = search::takes_semantic_road(key, query);
  // The semantic choice is made first, so a request is listed only when that road was refused.
  if (!semantic && search::is_listing(request)) return listing(state, request, folders);
  Result<std::vector<SearchResult>> hits = std::vector<SearchResult>{};
  if (semantic) {
    auto client = state.http_client;
    // The lambda holds its own copies of client and key, so a key set during the search does not
    // change the one in use.
    search::Embedder embed = [client, key](const std::string& text) {
      return ai::create_embedding(*client, key, text);
    };
    hits = search::semantic_search(*state.db, embed, request, folders, state.kept_candidates.get());
  } else {
    hits = search::keyword_search(*state.db, request, folders);
  }
  if (!hits) return hits.error();
  remember_search(state, query, request.filters, *hits);
  return search::search_page_to_json(*hits, hits->size());
}

void remember_search(AppState& state, const std::string& query, const ActionFilters& filters,
                     const std::vector<SearchResult>& answered) {
  remember_last_search(state, search::last_search_of(query, filters, answered));
}

// The matches are copied before the whole record is moved; the other order would read a moved-from
// value. Each lock ends with its statement, so the two are never held together.
void remember_last_search(AppState& state, search::LastSearch last) {
  *state.recent_matches->lock() = last.matches;
  *state.last_search->lock() = std::move(last);
}

}  // namespace quelvora::app
