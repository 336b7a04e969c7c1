/*
 * Bridges the command table and the conversation store: an error from the store is handed on as it
 * is, and a success becomes JSON text. Listing and loading work from the app handle alone, while
 * the commands that change the store also pass down the database connection they have locked.
 */
#include "app/history_commands.h"

#include <mutex>

#include "db/records_json.h"
#include "history/conversation_store.h"
#include "history/save_conversation.h"

namespace quelvora::app {

Answer cmd_save_conversation(AppState& state, const platform::AppHandle& app,
                             SaveConversationRequest payload) {
  // The guard lives until the return, so the summary is turned into JSON with the database still
  // locked.
  auto conn = state.db->lock();
  auto summary = history::save_conversation(app, *conn, std::move(payload));
  if (!summary) return summary.error();
  return saved_summary_to_json(*summary);
}

Answer cmd_list_conversations(const platform::AppHandle& app) {
  auto list = history::list_conversations(app);
  if (!list) return list.error();
  return conversation_list_to_json(*list);
}

Answer cmd_load_conversation(const platform::AppHandle& app, const std::string& conversation_id) {
  auto transcript = history::load_conversation(app, conversation_id);
  if (!transcript) return transcript.error();
  return transcript_to_json(*transcript);
}

Answer cmd_delete_conversation(AppState& state, const platform::AppHandle& app,
                               const std::string& conversation_id) {
  auto conn = state.db->lock();
  if (auto st = history::delete_conversation(app, *conn, conversation_id); !st) {
    return st.error();
  }
  // Success carries no value, so the answer is the JSON literal null.
  return std::string("null");
}

Answer cmd_delete_all_conversations(AppState& state, const platform::AppHandle& app) {
  auto conn = state.db->lock();
  auto removed = history::delete_all_conversations(app, *conn);
  if (!removed) return removed.error();
  // A bare decimal number is already valid JSON.
  return std::to_string(*removed);
}

}  // namespace quelvora::app
