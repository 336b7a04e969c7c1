// The conversation-history commands of the command table.
#pragma once

#include <string>

#include "app/app_state.h"
#include "app/command_bodies.h"
#include "db/records.h"
#include "platform/app_handle.h"

namespace quelvora::app {

// Save, delete and delete-all hold the database mutex for their whole run; list and load take
// no lock.
Answer cmd_save_conversation(AppState& state, const platform::AppHandle& app,
                             SaveConversationRequest payload);
Answer cmd_list_conversations(const platform::AppHandle& app);
Answer cmd_load_conversation(const platform::AppHandle& app, const std::string& conversation_id);
Answer cmd_delete_conversation(AppState& state, const platform::AppHandle& app,
                               const std::string& conversation_id);
// Answers the number of files removed.
Answer cmd_delete_all_conversations(AppState& state, const platform::AppHandle& app);

}  // namespace quelvora::app
