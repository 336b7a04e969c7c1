// Listing, loading and deleting saved conversations. Every operation starts from the
// conversations folder (created when missing) and addresses a conversation by its sanitised id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"
#include "platform/app_handle.h"

namespace quelvora::history {

inline constexpr const char* kInvalidIdText = "Conversation ID is invalid";
inline constexpr const char* kNotFoundText = "Conversation not found";
inline constexpr const char* kParseFailedText = "Failed to parse transcript JSON";

// The summaries of every readable transcript, newest `updated_at` first (equal times keep the
// folder's order). Unreadable transcripts are skipped with a "[history]" line on standard error.
// Each `file_path` is the markdown path of the summary's own id, as sanitised.
Result<std::vector<ConversationSummary>> list_conversations(const platform::AppHandle& app);

// One whole transcript, its `file_path` rebuilt as in the listing.
Result<ConversationTranscript> load_conversation(const platform::AppHandle& app,
                                                 const std::string& id);

// Removes the conversation's two files, then the markdown file's library row (its activity-log
// entries lose the link, its full-text entry goes with it).
Status delete_conversation(const platform::AppHandle& app, db::Connection& conn,
                           const std::string& id);

// Removes every ".md" and ".json" file of the folder and every conversation row of the library;
// gives the number of files removed.
Result<int64_t> delete_all_conversations(const platform::AppHandle& app, db::Connection& conn);

// Removes the rows of the category conversation (any ASCII case) and the rows of files inside
// `folder` (the folder itself or below it, matched exactly), in one transaction.
Status delete_conversation_rows(db::Connection& conn, const std::string& folder);

}  // namespace quelvora::history
