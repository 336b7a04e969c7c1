// Listing, loading and deleting saved conversations through the command table.
#include <sys/stat.h>

#include "db/fts.h"
#include "history/conversation_store.h"
#include "history_fixture.h"

namespace quelvora::app::testing {
namespace {

using ConversationStore = HistoryFixture;

// Places transcripts and awkward files in the conversations folder, then checks what the list,
// load and delete commands return, log and leave behind. Listing goes by file extension, skips
// unreadable entries with a log line and sorts by time, newest first. Loading and deleting start
// from a sanitised id, and an id with nothing left is refused before any lookup. Deletion must
// keep the folder, the files table, its search index and the activity log consistent, so the tests
// look at all four. ids_of keeps the order of the list, which the sorting tests rely on.
std::vector<std::string> ids_of(const json::Node& list) {
  std::vector<std::string> out;
  for (const auto& item : list.items()) out.push_back(item.find("id")->text());
  return out;
}

TEST_F(ConversationStore, ListingAFixtureFolder) {
  EXPECT_EQ(ok("cmd_list_conversations"), "[]");  // creates the folder
  ASSERT_TRUE(std::filesystem::is_directory(conv_dir()));
  write(conv_dir() / "old.json", transcript("old", "2024-12-31T23:59:59+00:00"));
  // With its offset this is 01:30 UTC on 1 January, after old.json. The next file has a space
  // instead of the T and no offset, and must still be accepted and sorted.
  write(conv_dir() / "new.json", transcript("new", "2025-01-01T00:30:00-01:00"));
  write(conv_dir() / "newest.json", transcript("newest", "2025-06-01 10:00:00"));
  // The file name and the id inside differ on purpose, to show which of the two the list reports.
  write(conv_dir() / "a.json", transcript("b", "2023-01-01T00:00:00Z"));
  write(conv_dir() / "evil.json", transcript("../../escape", "2022-01-01T00:00:00Z"));
  write(conv_dir() / "invalid.json", "{\"metadata\":{}}");
  // The files that must be left out are dated 2030, so one let in by mistake would show up at the
  // head of the list.
  write(conv_dir() / "trailing.json", transcript("trailing", "2030-01-01T00:00:00Z") + " x");
  std::string bad = transcript("u", "2030-01-01T00:00:00Z");
  // The byte 0xFF can never occur in UTF-8. The file is refused while it is read, before the JSON
  // is parsed, as the expected log text shows.
  bad.replace(bad.find("\"u\""), 3, "\"u\xff\"");
  write(conv_dir() / "bad-utf8.json", bad);
  write(conv_dir() / "upper.JSON", transcript("upper", "2030-01-01T00:00:00Z"));
  // To std::filesystem a name that is only ".json" has no extension, so it is not taken for a
  // transcript.
  write(conv_dir() / ".json", transcript("dot", "2030-01-01T00:00:00Z"));
  write(conv_dir() / "notes.txt", transcript("notes", "2030-01-01T00:00:00Z"));
  write(conv_dir() / "lonely.md", "# no transcript");
  std::filesystem::create_directory(conv_dir() / "x.json");
  // Nothing that is not a regular file is waited on or read.
  ASSERT_EQ(::mkfifo((conv_dir() / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", conv_dir() / "zero.json");
  // Over the bound (a hole of 2 GiB, no disk taken): refused by its size, never held.
  write(conv_dir() / "huge.json", transcript("huge", "2030-01-01T00:00:00Z"));
  // The cast matters: 2 << 30 is 2147483648, one more than a 32-bit signed int can hold.
  std::filesystem::resize_file(conv_dir() / "huge.json", std::uintmax_t{2} << 30);

  ::testing::internal::CaptureStderr();
  auto list = parsed(ok("cmd_list_conversations"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The order is by time, newest first, and the ids are those stored in the files: a.json is
  // listed as "b", and the path-like id is returned unchanged.
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"newest", "new", "old", "b", "../../escape"}));
  const auto& b = list.items()[3];
  // The path is built from the id, not from the transcript's own name, so a.json gives b.md.
  EXPECT_EQ(b.find("file_path")->text(), (conv_dir() / "b.md").string());
  EXPECT_EQ(b.find("title")->text(), "T");
  EXPECT_EQ(b.members().size(), 6u);
  // An id from the file's content names no file outside the folder.
  EXPECT_EQ(list.items()[4].find("file_path")->text(), (conv_dir() / "escape.md").string());
  // Each entry is joined to the folder path to form the start of a log line. Those ending in a
  // colon and a space leave out the detail that follows.
  for (const char* skipped :
       {"invalid.json: Failed to parse transcript JSON",
        "trailing.json: Failed to parse transcript JSON",
        "bad-utf8.json: Failed to read transcript file: ",
        "x.json: Failed to read transcript file: ", "fifo.json: Failed to read transcript file: ",
        "zero.json: Failed to read transcript file: ",
        "huge.json: Failed to read transcript file: "}) {
    SCOPED_TRACE(skipped);
    EXPECT_NE(
        err.find("[history] Skipping invalid conversation file " + (conv_dir() / skipped).string()),
        std::string::npos)
        << err;
  }
  // Names that do not end in lower-case .json are passed over in silence, not reported as invalid.
  EXPECT_EQ(err.find("upper.JSON"), std::string::npos);
  EXPECT_EQ(err.find("notes.txt"), std::string::npos);
}

TEST_F(ConversationStore, EqualTimesKeepTheFolderOrder) {
  std::filesystem::create_directories(conv_dir());
  for (const char* id : {"p", "q", "r", "s"}) {
    write(conv_dir() / (std::string(id) + ".json"), transcript(id, "2024-05-01T09:30:00Z"));
  }
  std::vector<std::string> listed;
  // The order of a directory iteration is unspecified, so the test reads it instead of assuming p,
  // q, r, s. Sorting must be stable for the two to agree.
  for (const auto& e : std::filesystem::directory_iterator(conv_dir())) {
    listed.push_back(e.path().stem().string());
  }
  EXPECT_EQ(ids_of(parsed(ok("cmd_list_conversations"))), listed);
}

TEST_F(ConversationStore, LoadTexts) {
  save({{"user", "hello there", "2024-05-01T09:30:00Z"}}, "\"conversation_id\":\"myconv\"");
  // Loading sanitises the id just as saving does, so the unsanitised spelling finds myconv.json.
  auto t = parsed(ok("cmd_load_conversation", R"({"conversationId":"my conv!"})"));
  EXPECT_EQ(t.find("metadata")->find("id")->text(), "myconv");
  EXPECT_EQ(t.find("messages")->items()[0].find("text")->text(), "hello there");

  write(conv_dir() / "moved.json", transcript("../../../etc/passwd", "2024-01-01T00:00:00Z"));
  auto moved = parsed(ok("cmd_load_conversation", R"({"conversationId":"moved"})"));
  // The stored id comes back as it is, while the path next to it uses the sanitised form,
  // "etcpasswd", and so stays in the folder.
  EXPECT_EQ(moved.find("metadata")->find("id")->text(), "../../../etc/passwd");
  EXPECT_EQ(moved.find("metadata")->find("file_path")->text(),
            (conv_dir() / "etcpasswd.md").string());
  // The stored id "!!" sanitises to nothing, so the path falls back to the id that was asked for.
  write(conv_dir() / "blank.json", transcript("!!", "2024-01-01T00:00:00Z"));
  EXPECT_EQ(parsed(ok("cmd_load_conversation", R"({"conversationId":"blank"})"))
                .find("metadata")
                ->find("file_path")
                ->text(),
            (conv_dir() / "blank.md").string());

  write(conv_dir() / "bad.json", transcript("bad", "2024-01-01T00:00:00Z") + "}");
  std::filesystem::create_directory(conv_dir() / "dir.json");
  ASSERT_EQ(::mkfifo((conv_dir() / "fifo.json").c_str(), 0600), 0);
  write(conv_dir() / "huge.json", transcript("huge", "2024-01-01T00:00:00Z"));
  std::filesystem::resize_file(conv_dir() / "huge.json", std::uintmax_t{2} << 30);
  // An id that sanitises to nothing, such as "../", is invalid, whereas "../myconv-x" becomes
  // "myconv-x", a valid id without a file. The last three exist but are refused when read, and the
  // error names the file.
  struct Case {
    const char* id;
    std::string error;
  } cases[] = {
      {"", "Conversation ID is invalid"},
      {"!!!", "Conversation ID is invalid"},
      {"../", "Conversation ID is invalid"},
      {"missing", "Conversation not found"},
      {"../myconv-x", "Conversation not found"},
      {"bad", "Failed to parse transcript JSON"},
      {"dir", "Failed to read transcript file: " + (conv_dir() / "dir.json").string()},
      {"fifo", "Failed to read transcript file: " + (conv_dir() / "fifo.json").string()},
      {"huge", "Failed to read transcript file: " + (conv_dir() / "huge.json").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(fail("cmd_load_conversation", "{\"conversationId\":" + quote(c.id) + "}"), c.error);
  }
  // A missing key is refused while the arguments are decoded, unlike an empty id, which reaches
  // the command and is called invalid.
  EXPECT_EQ(fail("cmd_load_conversation", "{}"),
            "invalid args `conversationId` for command `cmd_load_conversation`: command "
            "cmd_load_conversation missing required key conversationId");
}

TEST_F(ConversationStore, DeleteTexts) {
  save({{"user", "hello", "2024-05-01T09:30:00Z"}}, "\"conversation_id\":\"c1\"");
  // count_of gives the number in the first column, so it serves here to fetch the row's id.
  const int64_t row = count_of("SELECT id FROM files");
  // An activity-log entry that points at the row must not block its removal.
  ASSERT_TRUE(db::execute_statement(
      *conn(), "INSERT INTO activity_log (operation, file_id, old_path) VALUES ('move', ?1, 'x')",
      row));
  EXPECT_EQ(ok("cmd_delete_conversation", R"({"conversationId":"c1"})"), "null");
  EXPECT_EQ(dir_names(), std::vector<std::string>{});
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM files_fts"), 0);
  // The log entry outlives the file: its link is set to NULL instead of the entry being deleted.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM activity_log WHERE file_id IS NULL"), 1);
  EXPECT_TRUE(*db::fts_equals_rebuild(*conn()));
  EXPECT_EQ(fail("cmd_delete_conversation", R"({"conversationId":"c1"})"),
            "Conversation not found");
  // Hyphens are allowed inside an id, but an id made only of them counts as empty.
  EXPECT_EQ(fail("cmd_delete_conversation", R"({"conversationId":"--"})"),
            "Conversation ID is invalid");

  // Only the markdown file and its row are left: both go.
  save({{"user", "hello", "2024-05-01T09:30:00Z"}}, "\"conversation_id\":\"c2\"");
  std::filesystem::remove(conv_dir() / "c2.json");
  // An unrelated row, to prove that the deletion takes only the row of c2.
  add_file("/home/u/Docs/keep.pdf");
  EXPECT_EQ(ok("cmd_delete_conversation", R"({"conversationId":"c2"})"), "null");
  EXPECT_EQ(dir_names(), std::vector<std::string>{});
  EXPECT_EQ(text_of("SELECT group_concat(path) FROM files"), "/home/u/Docs/keep.pdf");

  // A transcript that cannot be removed stops the deletion with its path.
  std::filesystem::create_directories(conv_dir() / "c3.json" / "inside");
  EXPECT_EQ(fail("cmd_delete_conversation", R"({"conversationId":"c3"})"),
            "Failed to delete transcript file: " + (conv_dir() / "c3.json").string());
}

TEST_F(ConversationStore, DeleteAllCountsFilesAndRemovesTheConversationRows) {
  save({{"user", "one", "2024-05-01T09:30:00Z"}}, "\"conversation_id\":\"c1\"");
  save({{"user", "two", "2024-05-01T09:30:00Z"}}, "\"conversation_id\":\"c2\"");
  std::filesystem::create_directory(conv_dir() / "x.json");
  write(conv_dir() / "notes.txt", "keep");
  write(conv_dir() / "upper.JSON", "keep");
  // The sibling path begins with the same text as the folder but lies outside it, so a bare prefix
  // test would delete its row by mistake.
  const std::string sibling = conv_dir().string() + "-old/a.md";
  const std::string under = (conv_dir() / "sub" / "b.pdf").string();
  add_file(sibling);
  add_file(under);
  // This row is outside the folder and is removed for its category alone, written with a capital
  // letter.
  add_file("/home/u/Docs/chat.md", "Conversation");
  add_file("/home/u/Docs/keep.pdf", "invoice");
  const int64_t linked = count_of("SELECT id FROM files WHERE path LIKE '%chat.md'");
  ASSERT_TRUE(db::execute_statement(
      *conn(), "INSERT INTO activity_log (operation, file_id, old_path) VALUES ('move', ?1, 'x')",
      linked));

  // The four are the json and md files of c1 and c2. Removed rows do not count, and neither does
  // the folder x.json, which stays.
  EXPECT_EQ(ok("cmd_delete_all_conversations"), "4");
  EXPECT_EQ(dir_names(), (std::vector<std::string>{"notes.txt", "upper.JSON", "x.json"}));
  // The inner query fixes the order of the joined paths. The expected text relies on the test
  // folder's path sorting after /home/u/Docs/keep.pdf.
  EXPECT_EQ(text_of("SELECT group_concat(path, '|') FROM (SELECT path FROM files ORDER BY path)"),
            "/home/u/Docs/keep.pdf|" + sibling);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM activity_log WHERE file_id IS NULL"), 1);
  EXPECT_TRUE(*db::fts_equals_rebuild(*conn()));
  // With nothing left to delete, a second call succeeds with zero.
  EXPECT_EQ(ok("cmd_delete_all_conversations"), "0");
  EXPECT_EQ(ok("cmd_list_conversations"), "[]");
}

// A row goes if its path is the folder or lies below it, with case respected, or if its category
// is "conversation" in any case but otherwise exact: a leading space or a plural keeps the row.
// The rows under /data have no category, so their path alone decides.
TEST_F(ConversationStore, RowRemovalMatchesTheFolderExactly) {
  struct Case {
    std::string path;
    std::string category;
    bool removed;
  } cases[] = {
      {"/data/conversations", "", true},           {"/data/conversations/a.md", "", true},
      {"/data/conversations/deep/b.md", "", true}, {"/data/conversations-old/a.md", "", false},
      {"/data/conversationsX", "", false},         {"/data/Conversations/a.md", "", false},
      {"/data/conversation_/a.md", "", false},     {"/elsewhere/a.md", "CONVERSATION", true},
      {"/elsewhere/b.md", " conversation", false}, {"/elsewhere/c.md", "conversations", false},
  };
  for (const auto& c : cases) add_file(c.path, c.category);
  // The folder is passed with a trailing slash, yet the row for the folder itself, stored without
  // one, must still match.
  ASSERT_TRUE(history::delete_conversation_rows(*conn(), "/data/conversations/"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto n = db::prepare_bound(*conn(), "SELECT COUNT(*) FROM files WHERE path = ?1", c.path);
    ASSERT_TRUE(n);
    ASSERT_TRUE(n->step());
    // The paths in the table are all different, so each count is 0 for a removed row and 1 for a
    // kept one.
    EXPECT_EQ(*n->read_i64(0), c.removed ? 0 : 1);
  }
}

}  // namespace
}  // namespace quelvora::app::testing
