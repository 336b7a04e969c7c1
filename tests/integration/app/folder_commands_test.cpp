/*
 * Runs the watched-folder commands through the fixture and checks both the JSON answers and the
 * rows they leave in SQLite. Tests seed the tables directly, with exec, add_file or a bound
 * insert, where they need states that the add command would refuse or normalise. They then issue a
 * command through ok or fail and read watched_folders, files, files_fts and activity_log back over
 * conn(). A removal touches all four tables, so the removal tests look beyond the table named in
 * the request.
 */
#include <fstream>

#include "app/command_bodies.h"
#include "app_fixture.h"
#include "history/conversations_dir.h"

namespace quelvora::app::testing {
namespace {

using FolderCommands = AppFixture;

// Keeps the order of the answer, so comparisons also check the sequence. Each item must have a
// path key, because the result of find is dereferenced unchecked.
std::vector<std::string> folder_paths(const json::Node& list) {
  std::vector<std::string> out;
  for (const auto& item : list.items()) out.push_back(item.find("path")->text());
  return out;
}

TEST_F(FolderCommands, AddStoresOneNormalSpellingOnce) {
  const std::string docs = (root_ / "Docs").string();
  // Creates Docs as well as sub. The last spelling below goes through sub, so it has to exist for
  // that path to resolve on disk.
  std::filesystem::create_directories(docs + "/sub");
  EXPECT_EQ(ok("cmd_add_watched_folder", "{\"folderPath\":" + quote(docs) + "}"), "null");
  // Set back to a fixed old date so that a repeated add that replaced the row or renewed its time
  // shows up. Two adds within the same second would otherwise look alike.
  exec("UPDATE watched_folders SET added_at = '2020-01-01 00:00:00'");
  for (const std::string& spelling :
       {docs, docs + "/", docs + "//", docs + "/.", docs + "/sub/.."}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(ok("cmd_add_watched_folder", "{\"folderPath\":" + quote(spelling) + "}"), "null");
  }
  auto list = parsed(ok("cmd_get_watched_folders"));
  EXPECT_EQ(folder_paths(list), (std::vector<std::string>{docs}));
  EXPECT_EQ(list.items()[0].find("added_at")->text(), "2020-01-01 00:00:00");
  EXPECT_EQ(list.items()[0].members().size(), 3u);
}

// Covers an absolute path with nothing there, a plain file and a relative path. None of them may
// leave a row behind.
TEST_F(FolderCommands, AddRefusesWhatIsNotAnExistingFolder) {
  const std::string file = (root_ / "plain.txt").string();
  std::ofstream(file) << "x";
  for (const std::string& path : {(root_ / "missing").string(), file, std::string("no/such")}) {
    SCOPED_TRACE(path);
    std::string error = fail("cmd_add_watched_folder", "{\"folderPath\":" + quote(path) + "}");
    // With position 0, rfind can match only at the start, so this is a prefix test. The slash
    // ending the prefix means that even the relative "no/such" is reported as an absolute path.
    EXPECT_EQ(error.rfind("Not an existing folder: /", 0), 0u) << error;
  }
  EXPECT_EQ(ok("cmd_get_watched_folders"), "[]");
}

TEST_F(FolderCommands, PathsWithANulByteAreRefused) {
  // The C++ string holds the six characters of the JSON escape, not a NUL. The zero byte appears
  // only once the arguments are parsed, so it cannot cut the request short on its way in.
  const std::string nul_path = "\"/tmp/a\\u0000b\"";
  for (const char* command : {"cmd_add_watched_folder", "cmd_remove_watched_folder",
                              "cmd_index_folder", "cmd_reindex_folder"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(fail(command, "{\"folderPath\":" + nul_path + "}"),
              std::string("invalid args `folderPath` for command `") + command +
                  "`: a path must not contain a NUL character");
  }
  // Checked apart from the loop because this command calls its argument path, and the error names
  // the argument.
  EXPECT_EQ(fail("cmd_open_file", "{\"path\":" + nul_path + "}"),
            "invalid args `path` for command `cmd_open_file`: a path must not contain a NUL "
            "character");
}

// The rows are inserted directly because the add command would store one spelling. The requested
// "/a/./" equals none of the stored texts, so plain text comparison would remove nothing.
TEST_F(FolderCommands, RemoveTakesEverySpellingOfTheFolder) {
  for (const char* row : {"/a", "/a/", "/a//", "/b"}) {
    ASSERT_TRUE(
        db::execute_statement(*conn(), "INSERT INTO watched_folders (path) VALUES (?1)", row));
  }
  add_file("/a/x.pdf");
  add_file("/b/y.pdf");
  EXPECT_EQ(ok("cmd_remove_watched_folder", R"({"folderPath":"/a/./"})"), "null");
  auto list = parsed(ok("cmd_get_watched_folders"));
  EXPECT_EQ(folder_paths(list), (std::vector<std::string>{"/b"}));
  // Of the two files only /b/y.pdf is left.
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM files"), 1);
}

TEST_F(FolderCommands, AddRefusesAnEmptyOrBlankFolder) {
  // The last entry is a no-break space, so a check for ASCII whitespace alone would let it
  // through.
  for (const char* blank : {"", " ", "\t\n", "\u00a0"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(fail("cmd_add_watched_folder", "{\"folderPath\":" + quote(blank) + "}"),
              "Folder path must not be empty");
  }
  EXPECT_EQ(ok("cmd_get_watched_folders"), "[]");
}

TEST_F(FolderCommands, ListHidesTheConversationsFolderOnly) {
  auto dir = history::canonical_conversations_dir(*app_);
  ASSERT_TRUE(dir);
  exec("INSERT INTO watched_folders (path) VALUES ('/home/u/Docs')");
  auto st = db::execute_statement(*conn(), "INSERT INTO watched_folders (path) VALUES (?1)", *dir);
  ASSERT_TRUE(st);
  // The same folder with a trailing slash: hiding it must not depend on the exact stored text.
  st = db::execute_statement(*conn(), "INSERT INTO watched_folders (path) VALUES (?1)", *dir + "/");
  ASSERT_TRUE(st);
  EXPECT_EQ(folder_paths(parsed(ok("cmd_get_watched_folders"))),
            (std::vector<std::string>{"/home/u/Docs"}));
  // The folder exists now, created private.
  auto perms = std::filesystem::status(*dir).permissions();
  // The mask drops the set-user-ID, set-group-ID and sticky bits, so only the nine access bits are
  // compared, with 0700 expected.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// A file goes when it lies at or below the removed folder and no other watched folder still covers
// it. Matching is by whole path components and case: removing /a takes /a/x.pdf but leaves
// /ab/x.pdf and /A/x.pdf.
TEST_F(FolderCommands, RemoveTakesOutOnlyUncoveredFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> watched;
    std::string removed;
    std::vector<std::string> files;
    // Listed in the order of files, since the check below reads the paths by ascending id.
    std::vector<std::string> remaining;
  } cases[] = {
      {"siblings with a common prefix stay",
       {"/a"},
       "/a",
       {"/a", "/a/x.pdf", "/ab/x.pdf", "/A/x.pdf"},
       {"/ab/x.pdf", "/A/x.pdf"}},
      {"a nested watched folder keeps its files",
       {"/a", "/a/sub"},
       "/a",
       {"/a/x.pdf", "/a/sub/y.pdf"},
       {"/a/sub/y.pdf"}},
      {"a watched parent keeps the files", {"/", "/a"}, "/a", {"/a/x.pdf"}, {"/a/x.pdf"}},
      {"the root covers everything", {"/"}, "/", {"/a/x.pdf", "/b/y.pdf"}, {}},
      {"trailing slash on the removed text", {"/a/"}, "/a/", {"/a/x.pdf"}, {}},
      {"a text that is not watched still removes its files",
       {"/b"},
       "/a",
       {"/a/x.pdf", "/b/y.pdf"},
       {"/b/y.pdf"}},
      {"an empty text removes nothing", {"/a"}, "", {"/a/x.pdf"}, {"/a/x.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases share one library, so each must start with both tables empty.
    exec("DELETE FROM files; DELETE FROM watched_folders;");
    for (const auto& w : c.watched) {
      ASSERT_TRUE(
          db::execute_statement(*conn(), "INSERT INTO watched_folders (path) VALUES (?1)", w));
    }
    for (const auto& f : c.files) add_file(f);
    EXPECT_EQ(ok("cmd_remove_watched_folder", "{\"folderPath\":" + quote(c.removed) + "}"), "null");
    std::vector<std::string> remaining;
    auto stmt = conn()->prepare("SELECT path FROM files ORDER BY id");
    ASSERT_TRUE(stmt);
    while (*stmt->step() == db::StepResult::kRow) remaining.push_back(*stmt->read_text(0));
    EXPECT_EQ(remaining, c.remaining);
    // The removed text is pasted into the SQL, so a case must not use a single quote. The row has
    // to go even where a watched parent keeps all the files.
    auto left = *conn()->query_single_i64("SELECT COUNT(*) FROM watched_folders WHERE path = '" +
                                          c.removed + "'");
    EXPECT_EQ(left, 0);
  }
}

TEST_F(FolderCommands, RemoveKeepsActivityEntriesAndTheFullTextTableInStep) {
  exec("INSERT INTO watched_folders (path) VALUES ('/a'), ('/b')");
  // The id is kept so that the log entry below points to a file that the removal deletes.
  int64_t gone = add_file("/a/x.pdf", "invoice");
  add_file("/a/sub/z.pdf", "invoice");
  add_file("/b/y.pdf", "invoice");
  exec("INSERT INTO activity_log (operation, file_id) VALUES ('rename', " + std::to_string(gone) +
       ")");
  EXPECT_EQ(ok("cmd_remove_watched_folder", R"({"folderPath":"/a"})"), "null");
  // The log entry outlives its file: the row stays and only its file_id is cleared.
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM activity_log WHERE file_id IS NULL"),
            1);
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM files_fts"), 1);
  // The count alone would not reveal an entry left with the wrong terms, so the index is also
  // compared with a rebuilt one.
  EXPECT_TRUE(*db::fts_equals_rebuild(*conn()));
  EXPECT_EQ(folder_paths(parsed(ok("cmd_get_watched_folders"))), (std::vector<std::string>{"/b"}));

  // No files under it: only the row goes.
  EXPECT_EQ(ok("cmd_remove_watched_folder", R"({"folderPath":"/b/none"})"), "null");
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM files_fts"), 1);
  EXPECT_TRUE(*db::fts_equals_rebuild(*conn()));
}

TEST_F(FolderCommands, RemoveSplitsLongIdListsBelowTheParameterLimit) {
  // More ids than SQLite's host-parameter limit (32,766) in one statement would allow.
  constexpr int kFiles = 33000;
  exec("INSERT INTO watched_folders (path) VALUES ('/big')");
  // One transaction around the inserts avoids a commit for each of the 33,000 files.
  exec("BEGIN");
  for (int i = 0; i < kFiles; ++i) add_file("/big/f" + std::to_string(i) + ".pdf");
  // Run before /other/keep.pdf is added, so there are exactly kFiles entries, one for each file
  // about to go.
  exec("INSERT INTO activity_log (operation, file_id) SELECT 'move', id FROM files");
  exec("COMMIT");
  add_file("/other/keep.pdf");
  EXPECT_EQ(ok("cmd_remove_watched_folder", R"({"folderPath":"/big"})"), "null");
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM files"), 1);
  // Every entry must be detached. A batch skipped while splitting the ids would make this count
  // fall short.
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM activity_log WHERE file_id IS NULL"),
            kFiles);
}

TEST_F(FolderCommands, RemoveFailureKeepsTheFolderRow) {
  exec("INSERT INTO watched_folders (path) VALUES ('/a')");
  add_file("/a/x.pdf");
  // Makes the removal fail partway, at its first use of the log table.
  exec("DROP TABLE activity_log");
  EXPECT_EQ(fail("cmd_remove_watched_folder", R"({"folderPath":"/a"})"),
            "no such table: activity_log");
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM watched_folders"), 1);
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM files"), 1);
  // The removal is one transaction: nothing of it stays.
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM files_fts"), 1);
  EXPECT_TRUE(*db::fts_equals_rebuild(*conn()));
}

}  // namespace
}  // namespace quelvora::app::testing

namespace quelvora::app::testing {
namespace {

// A row that fails while being read (the second one overflows) stops the command with that
// error instead of answering or acting on a shorter list.
TEST_F(FolderCommands, AFailingRowIsAnErrorNotAShorterList) {
  // The view takes the table's name, so the commands read through it. Row 1 reads normally; for
  // row 2, abs() of the smallest 64-bit integer has no 64-bit result and SQLite raises an error
  // during the step.
  exec(
      "ALTER TABLE watched_folders RENAME TO folder_rows;"
      "INSERT INTO folder_rows (path) VALUES ('/a'), ('/a/sub');"
      "CREATE VIEW watched_folders AS SELECT id, CASE WHEN id = 2 THEN "
      "abs(-9223372036854775807 - 1) ELSE path END AS path, added_at FROM folder_rows;");
  add_file("/a/sub/keep.pdf");
  // Row 1 was already read by then, so a reader that took the error for the end of the rows would
  // answer with /a alone.
  EXPECT_EQ(fail("cmd_get_watched_folders"), "integer overflow");
  // With a shorter list /a/sub would look unwatched and its file would go.
  EXPECT_EQ(fail("cmd_remove_watched_folder", R"({"folderPath":"/a"})"), "integer overflow");
  auto files = parsed(ok("cmd_get_files"));
  EXPECT_EQ(files.items().size(), 1u);
}

}  // namespace
}  // namespace quelvora::app::testing
