/*
 * Checks the short-cuts that work on the text of a request: picking out the user's own line,
 * recognising an undo or a follow-up question, and reading which file was selected. The undo tests
 * chain these steps, passing the result of extract_user_request to read_undo_request or
 * is_undo_request. parse_selected_file yields a SelectedFile, the same type that
 * build_restore_action combines with an earlier path to form a move. The remaining tests pin the
 * exact sentences given when no move is on record or when a past search is described.
 */
#include "agent/agent_shortcuts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_kit.h"

namespace quelvora::ai {
namespace {

// A yes or no view of undo recognition, on phrases passed in directly without the "User request: "
// marker.
TEST(AgentShortcuts, UndoRequestTable) {
  struct Case {
    std::string text;
    bool undo;
  };
  // Letter case, doubled spaces and closing punctuation make no difference, but "back" has to be a
  // word of its own: "put it in the backups folder" is no undo. The form of the verb matters as
  // well, since "move back the contract" matches and "it was moved back yesterday" does not.
  // Asking about the "original location" counts even as a question, while "restore the file to
  // where it was" does not.
  const Case cases[] = {
      {"MOVE IT BACK", true},
      {"please undo that", true},
      {"Restore Original Location of the report", true},
      {"what was its original location?", true},
      {"move back the contract", true},
      {"it was moved back yesterday", false},
      {"restore the file to where it was", false},
      {"show my invoices", false},
      {"", false},
      {"put it back", true},
      {"Put them back where they were", true},
      {"put  those back, please", true},
      {"bring it back", true},
      {"bring the files back!", true},
      {"take it back to where it was", true},
      {"take them back", true},
      {"move them back", true},
      {"put it in the backups folder", false},
      {"bring back the invoices from 2023", false},
      {"take a look at it", false},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each phrase that is misread.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_undo_request(c.text), c.undo);
  }
}

// The undo road answers from the move history alone: a request that negates, or sends the file
// anywhere but back, goes to the service; "them" restores each selected file.
TEST(AgentShortcuts, EachUndoPhrasingTakesItsRoad) {
  // Folds the optional scope into one value, so that "not an undo" can stand in the table beside
  // the two kinds of restore.
  enum class Road { kRestoreOne, kRestoreEach, kService };
  struct Case {
    std::string request;
    Road road;
  };
  const Case cases[] = {
      // Negations.
      {"don't put it back", Road::kService},
      {"please don't bring it back", Road::kService},
      {"please don\u2019t bring it back", Road::kService},
      {"I didn't ask you to put it back", Road::kService},
      {"never mind, don't move it back", Road::kService},
      {"do not undo that", Road::kService},
      {"dont move it back", Road::kService},
      {"it should not go back, undo nothing", Road::kService},
      {"no need to put it back", Road::kService},
      {"ne le remets pas à sa place", Road::kService},
      {"n'annule pas le déplacement", Road::kService},
      // Destinations after the phrase.
      {"bring it back to Inbox", Road::kService},
      {"put it back into Inbox instead", Road::kService},
      {"move it back in Archive", Road::kService},
      {"put it back to the folder", Road::kService},
      {"undo that and put it in Archive", Road::kService},
      {"put it back on the desktop", Road::kService},
      {"annule le déplacement et mets-le dans Factures", Road::kService},
      {"remets-le dans Factures", Road::kService},
      {"remets-le vers Inbox", Road::kService},
      {"remets-le à la place", Road::kService},
      {"rather put it back later", Road::kService},
      // Everyday ways to ask for the move back.
      {"put this file back", Road::kRestoreOne},
      {"send it back", Road::kRestoreOne},
      {"return it to where it was", Road::kRestoreOne},
      {"revert that", Road::kRestoreOne},
      {"remets-le à sa place", Road::kRestoreOne},
      {"Remets le fichier à sa place", Road::kRestoreOne},
      {"peux-tu le remettre là où il était ?", Road::kRestoreOne},
      {"replace-le à son emplacement d'origine", Road::kRestoreOne},
      {"annule le déplacement", Road::kRestoreOne},
      {"Annule ça", Road::kRestoreOne},
      {"annule", Road::kRestoreOne},
      {"put it back where it used to be", Road::kRestoreOne},
      {"move it back to its original folder", Road::kRestoreOne},
      {"put it back in place", Road::kRestoreOne},
      {"take it back to where it was", Road::kRestoreOne},
      {"undo the move to Inbox", Road::kRestoreOne},
      {"I moved it to Inbox by mistake, put it back", Road::kRestoreOne},
      {"move it back from Inbox", Road::kRestoreOne},
      {"undo", Road::kRestoreOne},
      // Several files.
      {"put them back", Road::kRestoreEach},
      {"put those files back where they were", Road::kRestoreEach},
      {"bring them all back", Road::kRestoreEach},
      {"undo those", Road::kRestoreEach},
      {"move back the files", Road::kRestoreEach},
      {"remets-les à leur place", Road::kRestoreEach},
      {"les remettre à leur place", Road::kRestoreEach},
      {"annule les déplacements", Road::kRestoreEach},
      // Not about moving back at all.
      {"restore it", Road::kService},
      {"return the invoices from 2023", Road::kService},
      {"annule la recherche", Road::kService},
      {"replace it with the new version", Road::kService},
      {"show undocumented files", Road::kService},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The phrase is put behind the marker and extracted again, so the undo reader sees it after
    // the same trimming and unescaping as the line of a full request.
    const auto scope = read_undo_request(extract_user_request("User request: " + c.request));
    // The empty case has to be tested first, because the scope may be dereferenced only when there
    // is one. Plural wording selects the last branch: "annule le déplacement" restores one file,
    // "annule les déplacements" restores each.
    const Road road = !scope                          ? Road::kService
                      : *scope == UndoScope::kOneFile ? Road::kRestoreOne
                                                      : Road::kRestoreEach;
    EXPECT_EQ(road, c.road);
  }
}

// The quoted conversation above the user's line must not decide the road.
TEST(AgentShortcuts, UndoTestReadsOnlyTheUserRequest) {
  struct Case {
    std::string request;
    bool undo;
  };
  // The first two rows place "undo" above the marker, once in quoted conversation and once in a
  // folder name, and neither may count. The last row has no marker, so its whole text is taken as
  // the request.
  const Case cases[] = {
      {"User: undo the last move\nAssistant: I will move it back.\n\nUser request: show invoices",
       false},
      {"Known folders:\n- /home/me/undo-later\n\nUser request: list contracts", false},
      {"Recent conversation:\nUser: show invoices\n\nUser request: Undo that move", true},
      {"move it back", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(is_undo_request(extract_user_request(c.request)), c.undo);
  }
}

// Three layouts are read, in falling priority: numbered lines under "Selected file context:", then
// separate ID, Filename and Path lines, then a single "ID:n | name | path:" line. A layout that
// gives no usable file lets the next one try, and nullopt means that none did.
TEST(AgentShortcuts, ParseSelectedFileTable) {
  // Has no line feed at the end, so each row decides what follows the first entry.
  const std::string kSelected1 =
      "Selected file context:\n1. ID: 12 | Filename: report.pdf | Path: /docs/report.pdf";
  struct Case {
    std::string name;
    std::string text;
    std::optional<SelectedFile> expected;
  };
  // A bad id has different effects by layout. In a block it discards the block, so "ID: x3" lets
  // the later line with id 9 win, but on a shown-file line it becomes 0 and the name and path are
  // kept. One sign is allowed, giving 4 for "+4" and -2 for "-2", while "+-121" and a number above
  // the signed 64-bit maximum are unreadable. Among repeated entries the last readable one wins,
  // except that a later bad id in a block clears the earlier one.
  const Case cases[] = {
      {"shown-file line", "Shown file:\n  ID: 12 |  report.pdf | path: /docs/report.pdf  \n",
       SelectedFile{"report.pdf", 12, "/docs/report.pdf"}},
      {"compact shown-file line", "ID:7|a.txt|path:/x/a.txt", SelectedFile{"a.txt", 7, "/x/a.txt"}},
      {"letter instead of id", "ID:1x | report.pdf | path:/docs/report.pdf",
       SelectedFile{"report.pdf", 0, "/docs/report.pdf"}},
      {"one bar only", "ID:5 | name path:/p/q.pdf",
       SelectedFile{"name path:/p/q.pdf", 5, "/p/q.pdf"}},
      {"path up to the next marker", "ID:5 | n | path:/a path:/b", SelectedFile{"n", 5, "/a"}},
      {"block wins over a later line",
       "ID: 3\nFilename: old.pdf\nPath: /old/old.pdf\nID:9 | other.pdf | path:/o/other.pdf",
       SelectedFile{"old.pdf", 3, "/old/old.pdf"}},
      {"last block line of each kind wins",
       "ID: 3\nFilename: a.pdf\nPath: /a.pdf\nID: +4\nFilename: b.pdf\nPath: /b.pdf",
       SelectedFile{"b.pdf", 4, "/b.pdf"}},
      {"unreadable block id falls to the line",
       "ID: x3\nFilename: a.pdf\nPath: /a.pdf\n"
       "ID:9 | other.pdf | path:/o/other.pdf",
       SelectedFile{"other.pdf", 9, "/o/other.pdf"}},
      {"a later unreadable id clears the block id", "ID: 3\nID: nope\nFilename: a\nPath: /a",
       std::nullopt},
      {"negative id in a block", "ID: -2\nFilename: a\nPath: /a", SelectedFile{"a", -2, "/a"}},
      {"id out of range", "ID: 9223372036854775808\nFilename: a\nPath: /a", std::nullopt},
      {"carriage returns are trimmed", "ID: 8\r\nFilename: c.pdf\r\nPath: /c.pdf\r\n",
       SelectedFile{"c.pdf", 8, "/c.pdf"}},
      {"numbered list entry is not a line", "1. ID: 4 | a.pdf | path:/a.pdf", std::nullopt},
      {"one sign only", "ID: +-121\nFilename: a\nPath: /a", std::nullopt},
      {"one sign only on the line", "ID:-+3 | a | path:/a", SelectedFile{"a", 0, "/a"}},
      {"selected file", kSelected1 + "\nIf the user refers to it.\n\nUser request: move it back",
       SelectedFile{"report.pdf", 12, "/docs/report.pdf"}},
      {"last selected file wins over the shown file",
       kSelected1 + "\n2. ID: 14 | Filename: b.pdf | Path: /in/b.pdf\nIf the user refers to them."
                    "\n\nUser request: move it back\n\nCurrently shown file:\n"
                    "ID:9 | a.pdf | path:/o/a.pdf",
       SelectedFile{"b.pdf", 14, "/in/b.pdf"}},
      {"selected file wins over a block",
       "ID: 3\nFilename: old.pdf\nPath: /old/old.pdf\n" + kSelected1,
       SelectedFile{"report.pdf", 12, "/docs/report.pdf"}},
      {"a name holding the path marker",
       "Selected file context:\n1. ID: 5 | Filename: a | Path: b | Path: /x/a | Path: b",
       SelectedFile{"a | Path: b", 5, "/x/a | Path: b"}},
      {"an unreadable line ends the selected block",
       kSelected1 + "\n2. ID: x | Filename: b.pdf | Path: /b.pdf",
       SelectedFile{"report.pdf", 12, "/docs/report.pdf"}},
      {"selected lines without their heading are not read",
       "1. ID: 4 | Filename: a.pdf | Path: /a.pdf\nID:9 | o.pdf | path:/o.pdf",
       SelectedFile{"o.pdf", 9, "/o.pdf"}},
      {"line without path marker", "ID:4 | a.pdf | /a.pdf", std::nullopt},
      {"nothing", "show my invoices", std::nullopt},
  };
  // The row whose name holds " | Path: " has three places to split. Neither the first nor the last
  // is right; the middle one gives the name "a | Path: b" and a path that ends in that same name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_selected_file(c.text), c.expected);
  }
}

TEST(AgentShortcuts, ParentFolderOfPosixPaths) {
  struct Case {
    std::string path;
    // An empty string and nullopt differ: "x.pdf" has a parent that is empty, while "/", "//" and
    // "" have no last component and so no parent.
    std::optional<std::string> parent;
  };
  // A trailing slash is ignored before the last component is removed, so "/home/me/Old/" gives
  // "/home/me" and not "/home/me/Old". Doubled slashes are dropped together, giving "/a" for
  // "/a//b.pdf".
  const Case cases[] = {
      {"/home/me/Old/x.pdf", "/home/me/Old"},
      {"/x.pdf", "/"},
      {"/home/me/Old/", "/home/me"},
      {"/a//b.pdf", "/a"},
      {"x.pdf", ""},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parent_folder(c.path), c.parent);
  }
}

TEST(AgentShortcuts, RestoreActionMovesBackIntoTheEarlierFolder) {
  SelectedFile file{"x.pdf", 42, "/home/me/New/x.pdf"};
  // The second argument is the full earlier path, file name included. The operation gets only its
  // parent folder as new_path, and the full path appears just in the preview text.
  auto action = build_restore_action(file, "/home/me/Old/x.pdf");
  ASSERT_OK(action);
  EXPECT_EQ(action->action_type, "move_files");
  EXPECT_EQ(action->description, kRestoreText);
  EXPECT_EQ(action->response_text, kRestoreText);
  EXPECT_FALSE(action->search_query || action->filters || action->context_file_ids);
  EXPECT_FALSE(action->apply_keyword_filter);
  // The values follow the member order: operation, file id, current path, new path, new name,
  // preview. The new name stays unset because a restore changes the folder and not the name.
  FileOperation expected{
      "move",         42,           "/home/me/New/x.pdf",
      "/home/me/Old", std::nullopt, "Restore x.pdf to its original location /home/me/Old/x.pdf"};
  // Has to be fatal, since the next line indexes the first element.
  ASSERT_EQ(action->file_operations.size(), 1u);
  EXPECT_EQ(action->file_operations[0], expected);

  // These are paths for which parent_folder finds no parent. With no folder to move into, the
  // builder returns an error and no action.
  for (const char* rootless : {"/", ""}) {
    SCOPED_TRACE(rootless);
    auto none = build_restore_action(file, rootless);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, kNoMoveRecordText);
  }
}

// The sentence is written out here, so a change of wording has to be made in this test too.
// Description and response must stay equal, and the empty operation list means that the answer
// moves nothing.
TEST(AgentShortcuts, NoMoveRecordAnswer) {
  AgentAction a = no_move_record_answer();
  EXPECT_EQ(a.action_type, "answer");
  EXPECT_EQ(a.description, "I don't have a record of where this file was originally located.");
  EXPECT_EQ(a.response_text, a.description);
  EXPECT_TRUE(a.file_operations.empty());
  EXPECT_FALSE(a.search_query || a.filters || a.context_file_ids || a.apply_keyword_filter);
}

TEST(AgentShortcuts, ExtractUserRequestTable) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The marker is matched with its exact letter case and the request ends with its line, so the
  // "ID:1" line is not part of it. Two filled marker lines give an empty result instead of a
  // choice between them, but a marker with nothing behind it does not compete, which leaves
  // "real". Without a marker the whole text is returned, trimmed.
  const Case cases[] = {
      {"Summary\n\nUser request:   show invoices  \nID:1 | a | path:/a", "show invoices"},
      {"User request: first\nUser request: second", ""},
      {"User request: \nUser request: real", "real"},
      {"  no marker here \n", "no marker here"},
      {"user request: lower case", "user request: lower case"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_user_request(c.text), c.expected);
  }
}

// Only a question that the list of the last results answers takes the short-cut.
TEST(AgentShortcuts, FollowupQuestionTable) {
  struct Case {
    std::string request;
    // Whether an earlier search exists. "which files?" appears with both values to show that the
    // same words are no follow-up without one.
    bool previous;
    bool followup;
  };
  // The question must end where the list answers it. "which files?" and "how many files did you
  // find?" qualify, but "which files are from 2023?" and "how many invoices are from acme?" add a
  // condition the list cannot settle. Questions about one file's place, date or content are
  // refused too, and a pronoun alone is not enough.
  const Case cases[] = {
      {"which files?", true, true},
      {"Which file was it?", true, true},
      {"which ones", true, true},
      {"list them", true, true},
      {"list those again please", true, true},
      {"what did you find?", true, true},
      {"What were they?", true, true},
      {"How MANY were there", true, true},
      {"how many files did you find?", true, true},
      {"which files?", false, false},
      {"where is it?", true, false},
      {"which folder is it in?", true, false},
      {"when was it made?", true, false},
      {"what is it about?", true, false},
      {"how much is it?", true, false},
      {"what's the total of them?", true, false},
      {"is it paid?", true, false},
      {"open it", true, false},
      {"summarize it", true, false},
      {"which files are from 2023?", true, false},
      {"how many invoices are from acme?", true, false},
      {"what is it?", true, false},
      {"it", true, false},
      {"", true, false},
      {"где it", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(is_followup_question(c.request, c.previous), c.followup);
  }
}

// Ids run from 1 to n and match the number in the file name, so expected texts can be built from
// the same counter. Zero gives an empty list.
std::vector<search::RecentMatch> matches(int n) {
  std::vector<search::RecentMatch> out;
  for (int i = 1; i <= n; ++i) out.push_back({"f" + std::to_string(i) + ".pdf", "/p", i});
  return out;
}

TEST(AgentShortcuts, FollowupAndNoResultTexts) {
  struct Case {
    std::string name;
    // Filled in the order query, listed matches, category, total found.
    search::LastSearch last;
    std::string expected;
  };
  std::string fifty;
  for (int i = 1; i <= 50; ++i) {
    // The separator goes before each entry but the first, so none is left at the end. The
    // std::string around "[ID:" makes the plus signs join text, as two character pointers cannot
    // be added.
    fifty += (i > 1 ? ", " : "") + std::string("[ID:") + std::to_string(i) + "] f" +
             std::to_string(i) + ".pdf";
  }
  // The count in the sentence is the stored total and not the length of the list: 50 matches with
  // a total of 120 read as "120 files". When nothing was found, a category that is not blank comes
  // before the query, a blank one falls to the query, and with both empty the general sentence is
  // used.
  const Case cases[] = {
      {"three found",
       {"q", matches(3), std::nullopt, 3},
       "Previous search returned 3 files: [ID:1] f1.pdf, [ID:2] f2.pdf, [ID:3] f3.pdf"},
      {"total above the listed matches",
       {"q", matches(50), std::nullopt, 120},
       "Previous search returned 120 files: " + fifty},
      {"none found by query",
       {"  contract ", {}, std::nullopt, 0},
       "I couldn't find any files matching 'contract'. Make sure they are indexed."},
      {"none found by category",
       {"  contract ", {}, "invoice", 0},
       "I couldn't find any invoice files in your index."},
      {"blank category falls to the query",
       {"tax", {}, "  ", 0},
       "I couldn't find any files matching 'tax'. Make sure they are indexed."},
      {"nothing at all",
       {"", {}, std::nullopt, 0},
       "I couldn't find any matching files in your index. Make sure they are indexed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(followup_answer(c.last), c.expected);
  }
}

TEST(AgentShortcuts, NoResultsMessageTable) {
  struct Case {
    std::optional<std::string> query;
    std::optional<ActionFilters> filters;
    std::string expected;
  };
  ActionFilters cat;
  // The spaces and the capital are kept in the message, which is why the expected text has two
  // spaces on each side of "Invoice". A query, in contrast, is trimmed: " rent " is quoted as
  // 'rent'.
  cat.category = " Invoice ";
  // The category wins although the query "x" is given. Missing filters and filters with nothing
  // set lead to the same general sentence, as do a missing query and a blank one.
  const Case cases[] = {
      {"x", cat, "I couldn't find any  Invoice  files in your index."},
      {std::nullopt, std::nullopt,
       "I couldn't find any matching files in your index. Make sure they are indexed."},
      {"  ", ActionFilters{},
       "I couldn't find any matching files in your index. Make sure they are indexed."},
      {" rent ", ActionFilters{},
       "I couldn't find any files matching 'rent'. Make sure they are indexed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(no_results_message(c.query, c.filters), c.expected);
  }
}

}  // namespace
}  // namespace quelvora::ai
