#include "app/agent_command.h"

#include <mutex>
#include <vector>

#include "agent/agent_context.h"
#include "agent/agent_decision.h"
#include "agent/agent_shortcuts.h"
#include "ai/ai_client.h"
#include "common/log_line.h"
#include "db/records_json.h"
#include "db/updates.h"
#include "file_ops/activity_log.h"
#include "platform/paths.h"
#include "text/path_text.h"

namespace quelvora::app {

namespace {

// What the AI call needs from the library, read in one stretch under the database lock; the
// watched folders are walked for empty folders only after the lock is released.
struct LibraryContext {
  ai::FileLines lines;
  std::vector<std::string> categories;
  std::vector<std::string> watched_folders;
  std::string known_folders;
  std::string recent_files;
};

Result<LibraryContext> read_library_context(db::Connection& conn,
                                            const text::SystemFolders& system_folders) {
  LibraryContext c;
  auto lines = ai::read_context_file_lines(conn, system_folders, ai::kContextFileLimit);
  if (!lines) return lines.error();
  c.lines = std::move(*lines);
  auto categories = db::get_visible_category_names(conn);
  if (!categories) return categories.error();
  c.categories = std::move(*categories);
  auto watched = ai::watched_folder_paths(conn);
  if (!watched) return watched.error();
  c.watched_folders = std::move(*watched);
  auto known = ai::known_folders_context(conn, system_folders);
  if (!known) return known.error();
  c.known_folders = std::move(*known);
  auto recent = ai::recent_files_sample(conn, system_folders, ai::kRecentFileLimit);
  if (!recent) return recent.error();
  c.recent_files = std::move(*recent);
  return c;
}

// The undo short-cut, answered from the move history under the database lock: "put them back"
// with several files selected moves back each of them that has a recorded move.
Result<AgentAction> undo_from_history(AppState& state, const std::string& request_text,
                                      ai::UndoScope scope) {
  auto conn = state.db->lock();
  if (scope == ai::UndoScope::kEachSelectedFile) {
    auto selected = ai::parse_selected_files(request_text);
    if (selected.size() > 1) {
      std::vector<ai::FileHistory> found;
      for (auto& file : selected) {
        std::optional<std::string> location;
        QV_ASSIGN_OR_RETURN(location, file_ops::find_original_location(*conn, file.id, file.path));
        if (location) found.push_back({std::move(file), std::move(*location)});
      }
      return ai::build_restore_actions(found);
    }
  }
  auto file = ai::parse_selected_file(request_text);
  if (!file) return ai::no_move_record_answer();
  std::optional<std::string> location;
  QV_ASSIGN_OR_RETURN(location, file_ops::find_original_location(*conn, file->id, file->path));
  if (!location) return ai::no_move_record_answer();
  return ai::build_restore_action(*file, *location);
}

std::string copy_api_key(AppState& state) { return *state.api_key->lock(); }

}  // namespace

PreviousSearch previous_search_context(AppState& state) {
  PreviousSearch previous;
  previous.copy = *state.last_search->lock();
  previous.text = ai::previous_search_text(previous.copy);
  return previous;
}

Result<AgentAction> run_agent(AppState& state, const std::string& request_text) {
  const std::string key = copy_api_key(state);
  if (key.empty()) return make_error(ai::kApiKeyNotSetText);

  // Only the user's own line decides the undo road: the quoted conversation above it may name an
  // earlier undo, and a folder name may contain the word.
  const std::string user_request = ai::extract_user_request(request_text);
  if (auto scope = ai::read_undo_request(user_request)) {
    return undo_from_history(state, request_text, *scope);
  }

  PreviousSearch previous = previous_search_context(state);

  const text::SystemFolders system_folders = platform::current_system_folders();
  Result<LibraryContext> library = make_error("");
  {
    auto conn = state.db->lock();
    library = read_library_context(*conn, system_folders);
  }
  if (!library) return library.error();

  bool previous_exists = previous.copy.total != 0 || !previous.copy.query.empty();
  if (ai::is_followup_question(user_request, previous_exists)) {
    return ai::answer_action(ai::followup_answer(previous.copy));
  }

  // The follow-up answer drops the context, so the disk walk waits until the AI road is certain.
  std::string empty_folders =
      ai::list_empty_subfolders(library->watched_folders, ai::kEmptyFolderLimit);
  std::string file_context = ai::file_lines_context_text(library->lines.text, empty_folders);
  std::string prompt_context =
      ai::prompt_context_text(library->known_folders, library->recent_files, previous.text);

  ai::CancelWatch watch{state.cancel_generation, state.cancel_notify,
                        state.cancel_generation->load(std::memory_order_seq_cst)};
  std::vector<ai::ChatMessage> messages;
  messages.push_back({"system", ai::build_system_prompt(library->categories, prompt_context)});
  messages.push_back({"user", ai::build_user_message(request_text, file_context)});
  auto reply = ai::chat_completion(*state.http_client, key, ai::kChatModel, std::move(messages),
                                   /*json_mode=*/true, watch);
  if (!reply) {
    // The client bounds a status error's body already.
    LogLine() << "AI CALL ERROR: " << reply.error().message << "\n";
    return reply.error();
  }
  return ai::action_from_reply(*reply, library->lines.ids);
}

Result<std::string> cmd_run_agent(AppState& state, const std::string& query) {
  auto action = run_agent(state, query);
  if (!action) return action.error();
  return agent_action_to_json(*action);
}

}  // namespace quelvora::app
