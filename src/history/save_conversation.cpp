/*
 * Turns a save request into two files and the database rows that go with them. save_conversation
 * normalises the messages, takes the earliest and latest time from them, settles the id and both
 * paths, records the folder in watched_folders, then writes the transcript and after it the
 * markdown. Indexing comes last because it is given only the markdown file's path. An error before
 * indexing ends the save, and steps already done are not undone.
 */
#include "history/save_conversation.h"

#include <algorithm>
#include <filesystem>

#include "common/log_line.h"
#include "db/updates.h"
#include "history/conversation_files.h"
#include "history/conversation_text.h"
#include "history/conversation_time.h"
#include "history/conversations_dir.h"
#include "indexer/index_file.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "text/unicode.h"

namespace quelvora::history {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxUniqueSuffixes = 4;

struct Paths {
  std::string id;
  fs::path transcript;
  fs::path markdown;
};

Paths paths_for(const fs::path& folder, std::string id) {
  // The id moves into p first, so the file names below must be built from p.id and not from the
  // moved-from parameter.
  Paths p{std::move(id), {}, {}};
  p.transcript = folder / (p.id + ".json");
  p.markdown = folder / (p.id + ".md");
  return p;
}

// Looks at the entry itself without following links, so a dangling link also counts as a taken
// name.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A given id that survives sanitising is used as it is (its files are overwritten); otherwise
// the id comes from the stamp and the title, and only a request without any id gets suffixes
// until no file of that name is there.
Result<Paths> choose_paths(const fs::path& folder, const std::optional<std::string>& given,
                           const std::string& title, UtcTime created) {
  if (given) {
    if (auto clean = sanitize_conversation_id(*given)) return paths_for(folder, *clean);
    return paths_for(folder, derived_conversation_id(title, created));
  }
  Paths p = paths_for(folder, derived_conversation_id(title, created));
  for (int i = 0; i < kMaxUniqueSuffixes; ++i) {
    // One taken name is enough to try again: the save replaces both files, so a lone markdown file
    // would be overwritten too.
    if (!entry_exists(p.transcript) && !entry_exists(p.markdown)) break;
    auto uuid = platform::new_uuid_v4();
    if (!uuid) return uuid.error();
    // The suffix goes onto the current id, not the first one: when "a" and then "a-1b2c3d4e" are
    // taken, the next try is "a-1b2c3d4e-" and eight more hex digits.
    p = paths_for(folder, p.id + "-" + uuid->substr(0, 8));
  }
  return p;
}

// The markdown file's library row, with the category and cluster "conversation" where it has
// none, and its full-text entry, all in one transaction.
void index_markdown(db::Connection& conn, const std::string& markdown_text) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) {
    LogLine() << "[history] Failed to index conversation markdown " << markdown_text << ": "
              << tx.error().message << "\n";
    return;
  }
  auto indexed = indexer::index_file(conn, markdown_text);
  if (!indexed) {
    LogLine() << "[history] Failed to index conversation markdown " << markdown_text << ": "
              << indexed.error().message << "\n";
    return;
  }
  // NULLIF turns an empty text into NULL and COALESCE fills it, so a category "invoices" stays
  // while an empty or NULL one becomes "conversation".
  auto st = db::execute_statement(
      conn,
      "UPDATE files SET category = COALESCE(NULLIF(category, ''), 'conversation'), "
      "cluster = COALESCE(NULLIF(cluster, ''), 'conversation') WHERE path = ?1",
      markdown_text);
  // The entry carries the category, so it follows the update.
  if (st) (void)db::upsert_fts_entry(conn, indexed->id);
  (void)tx->commit();
}

}  // namespace

void normalize_messages(std::vector<ConversationMessage>& messages) {
  for (auto& m : messages) {
    m.role = text::ascii_lower(m.role) == "assistant" ? "assistant" : "user";
    m.timestamp = format_rfc3339(parse_timestamp(m.timestamp));
  }
}

Result<ConversationSummary> save_conversation(const platform::AppHandle& app, db::Connection& conn,
                                              SaveConversationRequest request) {
  // The minimum and maximum taken below are dereferenced, which needs at least one message.
  if (request.messages.empty()) return make_error(kEmptyConversationText);
  auto folder = conversations_dir(app);
  if (!folder) return folder.error();
  auto& messages = request.messages;
  // Must come before the times are read: an unreadable timestamp is fixed here to one moment,
  // which the summary and both files then share.
  normalize_messages(messages);
  std::vector<UtcTime> times;
  for (const auto& m : messages) times.push_back(parse_timestamp(m.timestamp));
  // Messages need not be in time order: 10:05, 10:00 and 10:09 give 10:00 as created and 10:09 as
  // updated.
  const UtcTime created = *std::min_element(times.begin(), times.end());
  const UtcTime updated = *std::max_element(times.begin(), times.end());

  const std::string title = conversation_title(request.title, messages, created);
  auto paths = choose_paths(*folder, request.conversation_id, title, created);
  if (!paths) return paths.error();

  auto st = db::execute_statement(
      conn, "INSERT OR IGNORE INTO watched_folders (path, added_at) VALUES (?1, datetime('now'))",
      folder_text(*folder));
  if (!st) return st.error();

  const std::string markdown_text = platform::path_to_text(paths->markdown);
  // Braced initialisers run left to right, so the preview is made before the messages are moved
  // out.
  ConversationTranscript transcript{
      ConversationSummary{paths->id, title, markdown_text, format_rfc3339(created),
                          format_rfc3339(updated), conversation_preview(messages)},
      std::move(messages)};

  if (auto w = write_file_replacing(paths->transcript, transcript_file_text(transcript)); !w) {
    return make_error(
        "Failed to write transcript file: " + platform::path_to_text(paths->transcript),
        w.error().kind, w.error().code);
  }
  if (auto w = write_file_replacing(paths->markdown,
                                    render_markdown(transcript.metadata, transcript.messages));
      !w) {
    return make_error("Failed to write markdown file: " + markdown_text, w.error().kind,
                      w.error().code);
  }
  index_markdown(conn, markdown_text);
  return std::move(transcript.metadata);
}

}  // namespace quelvora::history
