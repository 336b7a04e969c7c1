#include "history/conversation_store.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/log_line.h"
#include "db/fts.h"
#include "history/conversation_files.h"
#include "history/conversation_text.h"
#include "history/conversation_time.h"
#include "history/conversations_dir.h"
#include "platform/own_file.h"
#include "platform/paths.h"
#include "text/unicode.h"

namespace quelvora::history {
namespace {

namespace fs = std::filesystem;

// The folder's entries in listing order. A folder that cannot be opened, and an entry that
// cannot be read, are errors.
Result<std::vector<fs::directory_entry>> read_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return system_error("Failed to read conversation directory: " + platform::path_to_text(folder),
                        ec.value());
  }
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  if (ec) return system_error(platform::os_error_text(ec.value()), ec.value());
  return entries;
}

// A transcript is at most one request of the page's (64 MiB) in the indented form; anything
// larger is not one of ours and is never held.
constexpr std::size_t kMaxTranscriptBytes = 128u << 20;

Result<std::string> read_text_file(const fs::path& path) {
  auto fail = [&](int err) {
    return system_error("Failed to read transcript file: " + platform::path_to_text(path), err);
  };
  // Never waits on a FIFO, socket or device put in the folder: only a regular file is read.
  auto text = platform::read_own_file(path.native(), kMaxTranscriptBytes);
  if (!text) return fail(text.error().code);
  if (!text::is_valid_utf8(*text)) return fail(EILSEQ);
  return text;
}

Result<ConversationTranscript> read_transcript(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return text.error();
  auto transcript = parse_conversation_transcript(*text);
  if (!transcript) return make_error(kParseFailedText);
  return transcript;
}

// The markdown path of a stored id. The id comes from the file's content, so only what survives
// sanitising may name a file; an id with nothing left falls back to the file's own name.
std::string markdown_text_for(const fs::path& folder, const std::string& stored_id,
                              const std::string& own_id) {
  const std::string id = sanitize_conversation_id(stored_id).value_or(own_id);
  return platform::path_to_text(folder / (id + ".md"));
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Removes the file when it is there; false with the error when removal fails.
Result<bool> remove_if_present(const fs::path& path) {
  if (!entry_exists(path)) return false;
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) return make_error(platform::os_error_text(ec.value()));
  return true;
}

// Clears the rows' activity-log links, drops their full-text entries and deletes them, in one
// transaction; `where` selects the rows of `files` with its parameters bound to `params`.
template <class... Params>
Status delete_rows(db::Connection& conn, const std::string& where, const Params&... params) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return tx.error();
  auto select = db::prepare_bound(conn, "SELECT id FROM files WHERE " + where, params...);
  if (!select) return select.error();
  auto ids =
      db::collect_rows<int64_t>(*select, [](const db::Statement& row) { return row.read_i64(0); });
  if (!ids) return ids.error();
  if (ids->empty()) return tx->commit();
  auto st = db::execute_statement(
      conn,
      "UPDATE activity_log SET file_id = NULL WHERE file_id IN (SELECT id FROM files WHERE " +
          where + ")",
      params...);
  if (!st) return st;
  if (st = db::fts_delete_rows(conn, *ids); !st) return st;
  st = db::execute_statement(conn, "DELETE FROM files WHERE " + where, params...);
  if (!st) return st;
  return tx->commit();
}

}  // namespace

Result<std::vector<ConversationSummary>> list_conversations(const platform::AppHandle& app) {
  auto folder = conversations_dir(app);
  if (!folder) return folder.error();
  auto entries = read_folder(*folder);
  if (!entries) return entries.error();
  std::vector<std::pair<UtcTime, ConversationSummary>> found;
  for (const auto& entry : *entries) {
    const std::string name = entry.path().filename().string();
    if (file_extension(name) != "json") continue;
    auto transcript = read_transcript(entry.path());
    if (!transcript) {
      LogLine() << "[history] Skipping invalid conversation file "
                << platform::path_to_text(entry.path()) << ": " << transcript.error().message
                << "\n";
      continue;
    }
    ConversationSummary summary = std::move(transcript->metadata);
    const std::string own = sanitize_conversation_id(entry.path().stem().string()).value_or("");
    summary.file_path = markdown_text_for(*folder, summary.id, own);
    const UtcTime updated = parse_timestamp(summary.updated_at);
    found.emplace_back(updated, std::move(summary));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ConversationSummary> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

Result<ConversationTranscript> load_conversation(const platform::AppHandle& app,
                                                 const std::string& id) {
  auto folder = conversations_dir(app);
  if (!folder) return folder.error();
  auto clean = sanitize_conversation_id(id);
  if (!clean) return make_error(kInvalidIdText);
  const fs::path path = *folder / (*clean + ".json");
  if (!entry_exists(path)) return make_error(kNotFoundText);
  auto transcript = read_transcript(path);
  if (!transcript) return transcript.error();
  transcript->metadata.file_path = markdown_text_for(*folder, transcript->metadata.id, *clean);
  return transcript;
}

Status delete_conversation(const platform::AppHandle& app, db::Connection& conn,
                           const std::string& id) {
  auto folder = conversations_dir(app);
  if (!folder) return folder.error();
  auto clean = sanitize_conversation_id(id);
  if (!clean) return make_error(kInvalidIdText);
  const fs::path transcript = *folder / (*clean + ".json");
  const fs::path markdown = *folder / (*clean + ".md");
  auto had_transcript = remove_if_present(transcript);
  if (!had_transcript) {
    return make_error("Failed to delete transcript file: " + platform::path_to_text(transcript));
  }
  auto had_markdown = remove_if_present(markdown);
  if (!had_markdown) {
    return make_error("Failed to delete markdown file: " + platform::path_to_text(markdown));
  }
  if (!*had_transcript && !*had_markdown) return make_error(kNotFoundText);
  return delete_rows(conn, "path = ?1", platform::path_to_text(markdown));
}

Result<int64_t> delete_all_conversations(const platform::AppHandle& app, db::Connection& conn) {
  auto folder = conversations_dir(app);
  if (!folder) return folder.error();
  auto entries = read_folder(*folder);
  if (!entries) return entries.error();
  int64_t removed = 0;
  for (const auto& entry : *entries) {
    std::error_code ec;
    if (!entry.is_regular_file(ec)) continue;
    const std::string ext = file_extension(entry.path().filename().string());
    if (ext != "md" && ext != "json") continue;
    if (!fs::remove(entry.path(), ec) && ec) {
      return make_error("Failed to delete conversation file: " +
                        platform::path_to_text(entry.path()));
    }
    ++removed;
  }
  if (auto st = delete_conversation_rows(conn, platform::path_to_text(*folder)); !st) {
    return st.error();
  }
  return removed;
}

Status delete_conversation_rows(db::Connection& conn, const std::string& folder) {
  std::string prefix = folder;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  // An exact "/"-prefix: a sibling such as "conversations-old" is another folder.
  return delete_rows(conn,
                     "LOWER(COALESCE(category, '')) = 'conversation' OR path = ?1 OR "
                     "substr(path, 1, length(?2)) = ?2",
                     prefix, prefix == "/" ? prefix : prefix + "/");
}

}  // namespace quelvora::history
