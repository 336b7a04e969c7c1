// Saving one conversation: its transcript and markdown files in the conversations folder, the
// folder's watched-folder row and the markdown file's library row (category "conversation").
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"
#include "platform/app_handle.h"

namespace quelvora::history {

inline constexpr const char* kEmptyConversationText = "Cannot store an empty conversation";

// Roles become "assistant" (that word in any ASCII case) or "user"; timestamps are rewritten in
// RFC 3339 UTC, an unreadable one as the current time.
void normalize_messages(std::vector<ConversationMessage>& messages);

// Saves the request and gives its summary. A given id is used as sanitised and overwrites its
// files; a new conversation gets an id from its first time and title, made unique against the files
// already there. Both files are replaced whole or not at all. A failure to index the markdown file
// is logged, not returned.
Result<ConversationSummary> save_conversation(const platform::AppHandle& app, db::Connection& conn,
                                              SaveConversationRequest request);

}  // namespace quelvora::history
