/*
 * Ties each command name the page can send to its argument specs and to a body that unpacks those
 * arguments and calls the command function. Six builders each give one group of entries;
 * command_table joins the groups and then wraps each body, and each stream that is set, in a check
 * for damaged pages. The lambdas hold shared pointers to the state or the handle, so the table
 * does not depend on its caller's copies. An argument key stands both in the spec and in the
 * lambda that reads it, and the two spellings must agree.
 */
#include "app/command_table.h"

#include "app/agent_command.h"
#include "app/classify_commands.h"
#include "app/command_bodies.h"
#include "app/history_commands.h"
#include "app/indexing_commands.h"
#include "app/search_commands.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/records_json.h"
#include "indexer/document_date.h"

namespace quelvora::app {

namespace {

using ipc::ArgSpec;
using ipc::ArgType;
using ipc::ArgValues;
using ipc::CommandSpec;

ArgSpec text(const char* key) { return {key, ArgType::kText, {}}; }
// Declared apart from plain text, yet the bodies read a path with the same a.text() accessor.
ArgSpec path(const char* key) { return {key, ArgType::kPath, {}}; }
ArgSpec integer(const char* key) { return {key, ArgType::kInteger, {}}; }
ArgSpec boolean(const char* key) { return {key, ArgType::kBoolean, {}}; }
// The body reads such an argument with optional_text, so an absent value stays distinct from an
// empty one.
ArgSpec optional_text(const char* key) { return {key, ArgType::kOptionalText, {}}; }
ArgSpec optional_boolean(const char* key) { return {key, ArgType::kOptionalBoolean, {}}; }

// cmd_get_files and cmd_get_all_files have the same body and stream, so a change to one entry must
// be made in the other to keep their answers equal. Their stream form passes s and not *s, because
// the pieces are made after the lambda has returned and need a share in the state's ownership.
std::vector<CommandSpec> library_commands(const std::shared_ptr<AppState>& s) {
  return {
      {"cmd_get_files",
       {},
       [s](const ArgValues&) { return cmd_get_files(*s); },
       [s](const ArgValues&) -> Result<platform::AnswerPieces> { return cmd_get_files_pieces(s); }},
      {"cmd_get_all_files",
       {},
       [s](const ArgValues&) { return cmd_get_files(*s); },
       [s](const ArgValues&) -> Result<platform::AnswerPieces> { return cmd_get_files_pieces(s); }},
      {"cmd_list_library_files", {}, [s](const ArgValues&) { return cmd_list_library_files(*s); }},
      {"cmd_get_file_preview",
       {integer("fileId")},
       [s](const ArgValues& a) { return cmd_get_file_preview(*s, a.integer("fileId")); }},
      {"cmd_get_categories", {}, [s](const ArgValues&) { return cmd_get_categories(*s); }},
      {"cmd_create_category",
       {text("name"), text("color")},
       [s](const ArgValues& a) {
         return cmd_create_category(*s, a.text("name"), a.text("color"));
       }},
      {"cmd_toggle_category_hidden",
       {integer("categoryId"), boolean("hidden")},
       [s](const ArgValues& a) {
         return cmd_toggle_category_hidden(*s, a.integer("categoryId"), a.boolean("hidden"));
       }},
      {"cmd_delete_category",
       {integer("categoryId")},
       [s](const ArgValues& a) { return cmd_delete_category(*s, a.integer("categoryId")); }},
      {"cmd_reassign_file_category",
       {integer("fileId"), text("newCategory"), optional_text("newCluster")},
       [s](const ArgValues& a) {
         return cmd_reassign_file_category(*s, a.integer("fileId"), a.text("newCategory"),
                                           a.optional_text("newCluster"));
       }},
      {"cmd_get_activity_log",
       {integer("limit")},
       [s](const ArgValues& a) { return cmd_get_activity_log(*s, a.integer("limit")); }},
  };
}

// Only cmd_get_watched_folders captures the handle here: it needs it to find the conversations
// folder that it leaves out of the list. cmd_get_debug_data uses neither state nor handle and
// captures nothing.
std::vector<CommandSpec> folder_and_settings_commands(
    const std::shared_ptr<AppState>& s, const std::shared_ptr<const platform::AppHandle>& app) {
  return {
      {"cmd_add_watched_folder",
       {path("folderPath")},
       [s](const ArgValues& a) { return cmd_add_watched_folder(*s, a.text("folderPath")); }},
      {"cmd_get_watched_folders",
       {},
       [s, app](const ArgValues&) { return cmd_get_watched_folders(*s, *app); }},
      {"cmd_remove_watched_folder",
       {path("folderPath")},
       [s](const ArgValues& a) { return cmd_remove_watched_folder(*s, a.text("folderPath")); }},
      {"cmd_set_api_key",
       {text("key")},
       [s](const ArgValues& a) { return cmd_set_api_key(*s, a.text("key")); }},
      {"cmd_get_api_key", {}, [s](const ArgValues&) { return cmd_get_api_key(*s); }},
      {"cmd_cancel_ai_request", {}, [s](const ArgValues&) { return cmd_cancel_ai_request(*s); }},
      {"cmd_reset_index", {}, [s](const ArgValues&) { return cmd_reset_index(*s); }},
      {"cmd_get_debug_data", {}, [](const ArgValues&) { return cmd_get_debug_data(); }},
  };
}

// These entries all capture the handle beside the state; for the two classification commands it
// becomes part of the ClassifyEnv.
std::vector<CommandSpec> indexing_commands(const std::shared_ptr<AppState>& s,
                                           const std::shared_ptr<const platform::AppHandle>& app) {
  return {
      {"cmd_index_folder",
       {path("folderPath")},
       [s, app](const ArgValues& a) { return cmd_index_folder(*s, *app, a.text("folderPath")); }},
      {"cmd_reindex_folder",
       {path("folderPath")},
       [s, app](const ArgValues& a) { return cmd_reindex_folder(*s, *app, a.text("folderPath")); }},
      {"cmd_classify_file",
       {integer("fileId")},
       [s, app](const ArgValues& a) { return cmd_classify_file(*s, *app, a.integer("fileId")); }},
      {"cmd_classify_all_unclassified",
       {},
       [s, app](const ArgValues&) { return cmd_classify_all_unclassified(*s, *app); }},
  };
}

// Listing and loading need only the handle, while saving and both deletions are given the shared
// state as well.
std::vector<CommandSpec> history_commands(const std::shared_ptr<AppState>& s,
                                          const std::shared_ptr<const platform::AppHandle>& app) {
  return {
      {"cmd_save_conversation",
       {ipc::record_arg("payload", &read_save_conversation_request)},
       [s, app](const ArgValues& a) {
         // The record type named here has to be the one that the reader in the spec yields, and
         // the key has to be the same; change them together.
         return cmd_save_conversation(*s, *app, a.record<SaveConversationRequest>("payload"));
       }},
      {"cmd_list_conversations",
       {},
       [app](const ArgValues&) { return cmd_list_conversations(*app); }},
      {"cmd_load_conversation",
       {text("conversationId")},
       [app](const ArgValues& a) { return cmd_load_conversation(*app, a.text("conversationId")); }},
      {"cmd_delete_conversation",
       {text("conversationId")},
       [s, app](const ArgValues& a) {
         return cmd_delete_conversation(*s, *app, a.text("conversationId"));
       }},
      {"cmd_delete_all_conversations",
       {},
       [s, app](const ArgValues&) { return cmd_delete_all_conversations(*s, *app); }},
  };
}

std::vector<CommandSpec> file_commands(const std::shared_ptr<AppState>& s,
                                       const std::shared_ptr<const platform::AppHandle>& app) {
  return {
      {"cmd_execute_file_operation",
       {ipc::record_arg("operation", &read_file_operation_json), optional_text("batchId"),
        optional_text("batchTitle")},
       [s](const ArgValues& a) {
         // The batch title counts only together with a batch id: cmd_execute_file_operation makes
         // no batch from a title alone.
         return cmd_execute_file_operation(*s, a.record<FileOperation>("operation"),
                                           a.optional_text("batchId"),
                                           a.optional_text("batchTitle"));
       }},
      {"cmd_undo_operation",
       {integer("logId")},
       [s](const ArgValues& a) { return cmd_undo_operation(*s, a.integer("logId")); }},
      {"cmd_open_file",
       {path("path")},
       [app](const ArgValues& a) { return cmd_open_file(*app, a.text("path")); }},
  };
}

// The filters and applyKeywordFilter may be absent, so the search body reads them with the
// optional accessors and hands the absence on to cmd_search_files.
std::vector<CommandSpec> later_commands(const std::shared_ptr<AppState>& s) {
  return {
      {"cmd_search_files",
       {text("query"), ipc::record_arg("filters", &read_action_filters_json, true),
        optional_boolean("applyKeywordFilter")},
       [s](const ArgValues& a) {
         return cmd_search_files(*s, a.text("query"), a.optional_record<ActionFilters>("filters"),
                                 a.optional_boolean("applyKeywordFilter"));
       }},
      {"cmd_run_agent",
       {text("query")},
       [s](const ArgValues& a) { return cmd_run_agent(*s, a.text("query")); }},
  };
}

// A command that met a damaged page has the library checked, and replaced when damaged, before
// it answers: the next command finds a sound library, and the page hears why its lists emptied.
// The command itself still answers the error it met; run again it might repeat a change on disk.
ipc::Body repairing(ipc::Body body, const std::shared_ptr<AppState>& s,
                    const std::shared_ptr<const platform::AppHandle>& app) {
  return [body = std::move(body), s, app](const ArgValues& a) {
    // Only a change of the counter matters, not its value: 3 before and 4 after starts the check,
    // 3 and 3 does not. Damage met by earlier commands is therefore not checked again here.
    const uint64_t damage_before = db::damaged_pages_seen();
    auto answer = body(a);
    // Runs after the body has returned, when the body's local database lock is gone;
    // ensure_db_healthy is given the cell itself, not a locked connection.
    if (db::damaged_pages_seen() != damage_before) {
      (void)db::ensure_db_healthy(*s->db, *app, indexer::document_date_detector());
    }
    return answer;
  };
}

// The same for a streamed answer, once its last piece is made or one has failed.
ipc::StreamBody repairing(ipc::StreamBody body, const std::shared_ptr<AppState>& s,
                          const std::shared_ptr<const platform::AppHandle>& app) {
  return [body = std::move(body), s, app](const ArgValues& a) -> Result<platform::AnswerPieces> {
    // Taken before the stream is created and carried along in the returned lambda, so damage met
    // while creating it or while making any later piece still shows at the end.
    const uint64_t damage_before = db::damaged_pages_seen();
    auto pieces = body(a);
    if (!pieces) return pieces;
    return platform::AnswerPieces(
        [pieces = std::move(*pieces), damage_before, s, app](std::string& out) -> Result<bool> {
          Result<bool> more = pieces(out);
          // A piece answers true while more are to come, so for true, true, false the counter is
          // compared only on the third call. The failure test comes first because a failed result
          // has no value to read. Checking earlier could replace the library while its rows are
          // still being streamed.
          if ((!more || !*more) && db::damaged_pages_seen() != damage_before) {
            (void)db::ensure_db_healthy(*s->db, *app, indexer::document_date_detector());
          }
          // The piece's own result goes back unchanged, so a repair does not turn a failed stream
          // into a successful one.
          return more;
        });
  };
}

}  // namespace

// Takes both pointers by value and copies them into the lambdas, which then share ownership for as
// long as the table or a copy of a body exists.
std::vector<CommandSpec> command_table(std::shared_ptr<AppState> state,
                                       std::shared_ptr<const platform::AppHandle> app) {
  std::vector<CommandSpec> table = library_commands(state);
  for (auto& c : folder_and_settings_commands(state, app)) table.push_back(std::move(c));
  for (auto& c : indexing_commands(state, app)) table.push_back(std::move(c));
  for (auto& c : history_commands(state, app)) table.push_back(std::move(c));
  for (auto& c : file_commands(state, app)) table.push_back(std::move(c));
  for (auto& c : later_commands(state)) table.push_back(std::move(c));
  // Wrapping happens once, after all groups are joined, so a new entry in one of the builders gets
  // the damage check without further work. An entry added after this loop would go without it.
  for (auto& c : table) {
    c.body = repairing(std::move(c.body), state, app);
    // An unset stream must stay unset: wrapped, it would look like a streaming command while
    // having nothing inside to call.
    if (c.stream) c.stream = repairing(std::move(c.stream), state, app);
  }
  return table;
}

}  // namespace quelvora::app
