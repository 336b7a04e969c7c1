// The agent's two roads without the AI service: undoing a move from the move history and
// answering a follow-up question from the memory of the last search. Pure: the caller locks and
// looks up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/records.h"
#include "search/search_memory.h"

namespace quelvora::ai {

inline constexpr const char* kNoMoveRecordText =
    "I don't have a record of where this file was originally located.";
inline constexpr const char* kRestoreText =
    "I will move the file back to its original location recorded in transaction history.";

// The file a request names.
struct SelectedFile {
  std::string name;
  int64_t id = 0;
  std::string path;

  bool operator==(const SelectedFile&) const = default;
};

// The lines of a text as the request readers see them: split at line feeds (no empty piece after
// a final one), each trimmed of Unicode white space.
std::vector<std::string_view> request_lines(std::string_view text);

// Which files an undo request aims at.
enum class UndoScope {
  kOneFile,           // the file parse_selected_file names
  kEachSelectedFile,  // every file of the selected-file block ("put them back")
};

// The undo road for a request that asks for nothing but a move back, in English or French
// ("undo", "move it back", "put them back where they were", "return it to where it was",
// "remets-le à sa place", "annule le déplacement"); none for any other request, and for one that
// negates anywhere ("don't", "never mind", "ne … pas") or names a destination after the phrase
// ("to Inbox", "dans Factures", "instead"). The agent passes the user request alone, never the
// quoted conversation above it.
std::optional<UndoScope> read_undo_request(std::string_view text);

bool is_undo_request(std::string_view text);

// The last file of the view's selected-file block ("Selected file context:" followed by lines
// "{i}. ID: {id} | Filename: {name} | Path: {path}"), the one its operations are aimed at; without
// that block, the file named by a block of "ID: ", "Filename: " and "Path: " lines (last of each
// wins), else by the first shown-file line "ID:{id} | {name} | path:{path}", else none. Ids take
// one optional sign; names and paths are read back from the page's escapes ("\\", "\n",
// "\u2028").
std::optional<SelectedFile> parse_selected_file(std::string_view text);

// Every file of the view's selected-file block, in order; empty without that block.
std::vector<SelectedFile> parse_selected_files(std::string_view text);

// A move of the file back into the parent folder of `earlier_location`; fails with
// kNoMoveRecordText when that location has no parent folder (the root, an empty text).
Result<AgentAction> build_restore_action(const SelectedFile& file,
                                         std::string_view earlier_location);

// A file and where it was before its newest recorded move.
struct FileHistory {
  SelectedFile file;
  std::string earlier_location;
};

// One move back per file, in order, each as build_restore_action makes it; a file whose earlier
// location has no parent folder is left out, and without any move the answer is
// no_move_record_answer().
AgentAction build_restore_actions(const std::vector<FileHistory>& files);

// The parent folder of a POSIX path as the restore uses it: trailing separators ignored, none
// for the root or an empty text, the empty text for a bare name.
std::optional<std::string> parent_folder(std::string_view path);

AgentAction no_move_record_answer();

// What the user typed: the rest of the request's one "User request: " line, trimmed and read back
// from the page's escapes; the empty text when more than one line claims to be it; without one,
// the whole text trimmed.
std::string extract_user_request(std::string_view text);

// A question that the list of the last search's files answers ("which files?", "list them", "what
// did you find?", "how many?"): a list cue, and no word such a question does not use, so a
// question about the files themselves ("where is it?", "how much are they?") goes to the AI
// service. Always false without a previous search.
bool is_followup_question(std::string_view user_request, bool previous_search_exists);

// "[ID:{id}] {filename}" per match, in order.
std::vector<std::string> format_recent_matches(const std::vector<search::RecentMatch>& matches);

// The answer to a follow-up question, from the copy of the last search.
std::string followup_answer(const search::LastSearch& last);

// The text for a search that found nothing: by category when the filters name one, else by the
// trimmed query.
std::string no_results_message(const std::optional<std::string>& query,
                               const std::optional<ActionFilters>& filters);

// An "answer" action whose description and response are both `text`.
AgentAction answer_action(const std::string& text);

}  // namespace quelvora::ai
