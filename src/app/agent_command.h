// The agent's command: one chat request of the AI Search view turned into one action, by the
// undo short-cut, the follow-up short-cut or one cancellable AI call.
#pragma once

#include <string>

#include "app/app_state.h"
#include "common/result.h"
#include "db/records.h"
#include "search/search_memory.h"

namespace quelvora::app {

// The previous-search text and the copy of the last search it was made from, taken under the
// last search's own lock.
struct PreviousSearch {
  std::string text;
  search::LastSearch copy;
};
PreviousSearch previous_search_context(AppState& state);

// The decision for one request text. Locks the key, the database and the last search one at a
// time and holds none of them during the AI call.
Result<AgentAction> run_agent(AppState& state, const std::string& request_text);

// run_agent's action as its compact JSON, or its error text.
Result<std::string> cmd_run_agent(AppState& state, const std::string& query);

}  // namespace quelvora::app
