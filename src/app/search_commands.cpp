#include "app/search_commands.h"

#include <mutex>

#include "ai/ai_client.h"
#include "db/records_json.h"
#include "search/file_search.h"
#include "search/search_memory.h"
#include "search/search_terms.h"
#include "search/system_paths.h"

namespace quelvora::app {

Answer cmd_search_files(AppState& state, const std::string& query,
                        const std::optional<ActionFilters>& filters,
                        const std::optional<bool>& apply_keyword_filter) {
  std::string key;
  {
    std::lock_guard lock(state.api_key->mutex);
    key = state.api_key->value;
  }
  search::SearchRequest request{query, filters.value_or(ActionFilters{}),
                                apply_keyword_filter.value_or(true)};
  const auto folders = search::current_system_folders();
  search::log_filters(request.filters);
  Result<std::vector<SearchResult>> hits = std::vector<SearchResult>{};
  if (search::takes_semantic_road(key, query)) {
    auto client = state.http_client;
    search::Embedder embed = [client, key](const std::string& text) {
      return ai::create_embedding(*client, key, text);
    };
    hits = search::semantic_search(*state.db, embed, request, folders);
  } else {
    hits = search::keyword_search(*state.db, request, folders);
  }
  if (!hits) return hits.error();
  remember_search(state, query, request.filters, *hits);
  return search_results_to_json(*hits);
}

void remember_search(AppState& state, const std::string& query, const ActionFilters& filters,
                     const std::vector<SearchResult>& answered) {
  auto last = search::last_search_of(query, filters, answered);
  {
    std::lock_guard lock(state.recent_matches->mutex);
    state.recent_matches->value = last.matches;
  }
  std::lock_guard lock(state.last_search->mutex);
  state.last_search->value = std::move(last);
}

}  // namespace quelvora::app
