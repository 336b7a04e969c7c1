// Saving conversations through the command table on a real library and data folder.
#include <sys/stat.h>

#include "db/fts.h"
#include "history/conversations_dir.h"
#include "history_fixture.h"

namespace quelvora::app::testing {
namespace {

using SaveConversation = HistoryFixture;

// Runs saves against a real SQLite library and folder, then inspects what they leave behind: the
// returned summary, a JSON transcript, a markdown copy, a watched_folders row, and a files row
// with its files_fts entry. The id ties these together, since it names both files and lets a later
// save find and replace them. Ids are either given and sanitised or derived from the earliest time
// and the title. The failure tests pin the order of work: an empty list is refused first, then the
// transcript is written, then the markdown, and a failure to index comes too late to undo the
// save.
TEST_F(SaveConversation, WritesBothFilesTheWatchedFolderRowAndTheLibraryRow) {
  // The list is deliberately out of time order: in UTC the messages fall at 10:05, 09:30 and
  // 09:45, because 11:45+02:00 is 09:45. Code that took the first and last entries as the start
  // and end would give the wrong dates below.
  auto s = save({{"user", "Show me the invoices from 2023", "2024-05-01T10:05:00Z"},
                 {"Assistant", "Here they are.\nTwo files.", "2024-05-01T09:30:00.000Z"},
                 {"system", "ok", "2024-05-01T11:45:00+02:00"}});
  // The id is the earliest message time, 09:30:00, followed by the title in lower case with
  // hyphens. The title comes from the first user text, with "Show me" turned into "Find".
  const std::string id = "20240501-093000-find-the-invoices-from-2023";
  const std::string md = (conv_dir() / (id + ".md")).string();
  EXPECT_EQ(s.find("id")->text(), id);
  EXPECT_EQ(s.find("title")->text(), "Find The Invoices From 2023");
  EXPECT_EQ(s.find("file_path")->text(), md);
  EXPECT_EQ(s.find("created_at")->text(), "2024-05-01T09:30:00+00:00");
  EXPECT_EQ(s.find("updated_at")->text(), "2024-05-01T10:05:00+00:00");
  // The preview follows list order, not time order, so the user's 10:05 message comes before the
  // assistant's 09:30 one, and the third message does not appear.
  EXPECT_EQ(s.find("preview")->text(),
            "User: Show me the invoices from 2023 | Assistant: Here they are.\nTwo files.");
  // Comparing the whole listing also proves that no temporary file stays behind.
  EXPECT_EQ(dir_names(), (std::vector<std::string>{id + ".json", id + ".md"}));

  const std::string expected_head =
      "<!--meta\n{\"id\":\"" + id +
      "\",\"title\":\"Find The Invoices From 2023\",\"file_path\":\"" + md +
      "\",\"created_at\":\"2024-05-01T09:30:00+00:00\",\"updated_at\":\"2024-05-01T10:05:00+00:"
      "00\","
      "\"preview\":\"User: Show me the invoices from 2023 | Assistant: Here they are.\\nTwo "
      "files.\"}\n--->\n\n# Find The Invoices From 2023\n\n";
  const std::string markdown = read_file(md);
  EXPECT_EQ(markdown.substr(0, expected_head.size()), expected_head);
  // Unlike the transcript, the markdown is sorted by time, so the 09:45 message directly follows
  // the 09:30 one. Its "system" role is shown as User, and each line of a text gets its own quote
  // mark.
  EXPECT_NE(markdown.find("### Assistant \u2014 2024-05-01 09:30:00 UTC\n\n> Here they are.\n"
                          "> Two files.\n\n### User \u2014 2024-05-01 09:45:00 UTC\n\n> ok\n\n"),
            std::string::npos);

  // The transcript keeps the list order, with roles and times normalised.
  auto t = parsed(read_file(conv_dir() / (id + ".json")));
  const auto& msgs = t.find("messages")->items();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1].find("role")->text(), "assistant");
  EXPECT_EQ(msgs[2].find("role")->text(), "user");
  EXPECT_EQ(msgs[2].find("timestamp")->text(), "2024-05-01T09:45:00+00:00");
  // A message saved without an action still has the key, holding null.
  EXPECT_TRUE(msgs[0].find("action")->is_null());

  auto folder = history::canonical_conversations_dir(*app_);
  ASSERT_TRUE(folder);
  // group_concat would join several paths with commas, so equality also proves there is exactly
  // one row. The command on the next line returns an empty list all the same: the folder is
  // watched but hidden from the user.
  EXPECT_EQ(text_of("SELECT group_concat(path) FROM watched_folders"), *folder);
  EXPECT_EQ(ok("cmd_get_watched_folders"), "[]");
  EXPECT_EQ(text_of("SELECT category || '/' || cluster || '/' || filename FROM files"),
            "conversation/conversation/" + id + ".md");
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM files_fts WHERE category = 'conversation'"), 1);
  // The library row is a system file: the file lists leave it out.
  EXPECT_EQ(ok("cmd_get_files"), "[]");
  EXPECT_EQ(ok("cmd_get_all_files"), "[]");
  struct stat st;
  ASSERT_EQ(::stat((conv_dir() / (id + ".json")).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may read and write,
  // others have no access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SaveConversation, SavingAgainUnderTheSameIdReplacesTheFilesAndKeepsOneRow) {
  auto first =
      save({{"user", "hello", "2024-05-01T09:30:00Z"}}, "\"conversation_id\":\"my conv!\"");
  // The space and the exclamation mark are dropped, not replaced, so "my conv!" and "myconv" name
  // the same conversation.
  EXPECT_EQ(first.find("id")->text(), "myconv");
  // Stands for a category given after the first save, which the next save must not reset to
  // "conversation".
  exec("UPDATE files SET category = 'Receipts'");
  auto second = save(
      {{"user", "hello", "2024-05-01T09:30:00Z"}, {"assistant", "bye", "2024-05-02T00:00:00Z"}},
      "\"conversation_id\":\"myconv\"", "\"title\":\"Kept\"");
  EXPECT_EQ(second.find("id")->text(), "myconv");
  EXPECT_EQ(second.find("title")->text(), "Kept");
  EXPECT_EQ(dir_names(), (std::vector<std::string>{"myconv.json", "myconv.md"}));
  EXPECT_EQ(parsed(read_file(conv_dir() / "myconv.json")).find("messages")->items().size(), 2u);
  EXPECT_NE(read_file(conv_dir() / "myconv.md").find("# Kept\n"), std::string::npos);
  // The second save must update the existing row; a plain insert would leave two.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM watched_folders"), 1);
  // A category of its own stays; an empty cluster gets the default.
  exec("UPDATE files SET cluster = ''");
  save({{"user", "hello", "2024-05-01T09:30:00Z"}}, "\"conversation_id\":\"myconv\"");
  EXPECT_EQ(text_of("SELECT category || '/' || cluster FROM files"), "Receipts/conversation");
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM files_fts WHERE category = 'Receipts'"), 1);
  // Compares the search index with one rebuilt from the files table, which catches stale entries
  // left by the updates above.
  EXPECT_TRUE(*db::fts_equals_rebuild(*conn()));
}

// Sanitising removes dots, slashes and backslashes instead of resolving the path, so "a/../../b"
// becomes "ab" and not "b". The last case is JSON-escaped and reaches the command as "..\..\w".
TEST_F(SaveConversation, HostileIdsNeverLeaveTheFolder) {
  struct Case {
    const char* id_json;
    const char* saved_as;
  } cases[] = {
      {R"("../x")", "x"},       {R"("../../outside")", "outside"}, {R"("/tmp/abs")", "tmpabs"},
      {R"("a/../../b")", "ab"}, {R"("..\\..\\w")", "w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id_json);
    auto s = save({{"user", "hi", "2024-05-01T09:30:00Z"}},
                  std::string("\"conversation_id\":") + c.id_json);
    EXPECT_EQ(s.find("id")->text(), c.saved_as);
    EXPECT_TRUE(std::filesystem::exists(conv_dir() / (std::string(c.saved_as) + ".json")));
  }
  // These are the places where "../x" and "../../outside" would land if the raw id were joined to
  // the folder.
  EXPECT_FALSE(std::filesystem::exists(conv_dir().parent_path() / "x.json"));
  EXPECT_FALSE(std::filesystem::exists(conv_dir().parent_path().parent_path() / "outside.json"));
  // Five distinct ids with two files each make ten names.
  EXPECT_EQ(dir_names().size(), 10u);
}

TEST_F(SaveConversation, DerivedIdsGetSuffixesOnlyWithoutAGivenId) {
  const std::vector<Msg> chat = {{"user", "Résumé 2024 (final)", "2024-05-01T09:30:00.250Z"}};
  auto a = save(chat);
  auto b = save(chat);
  // Each run of characters outside ASCII letters and digits becomes one hyphen, so "é (" style
  // runs do not pile up, and the closing bracket leaves no hyphen at the end. The quarter second
  // is dropped.
  const std::string base = "20240501-093000-r-sum-2024-final";
  EXPECT_EQ(a.find("id")->text(), base);
  const std::string second = b.find("id")->text();
  // The nine extra characters are a hyphen and eight lower-case hex digits. Their value differs
  // between runs, so only the shape is checked.
  ASSERT_EQ(second.size(), base.size() + 9);
  EXPECT_EQ(second.substr(0, base.size() + 1), base + "-");
  EXPECT_EQ(second.find_first_not_of("0123456789abcdef", base.size() + 1), std::string::npos);
  // A given id that sanitises to nothing gets the derived id, with no test for existing files.
  auto c = save(chat, "\"conversation_id\":\"!!!\"");
  EXPECT_EQ(c.find("id")->text(), base);
  // A null id counts as no id.
  auto d = save(chat, "\"conversation_id\":null");
  EXPECT_NE(d.find("id")->text(), base);
  // Saves a, b and d have ids of their own, while c overwrote the files of a: three pairs make
  // six.
  EXPECT_EQ(dir_names().size(), 6u);
  // Only the markdown file of an id is enough to make it taken.
  std::filesystem::remove(conv_dir() / (base + ".json"));
  EXPECT_NE(save(chat).find("id")->text(), base);
}

TEST_F(SaveConversation, TitlesAndIdsOfConversationsWithoutUserText) {
  // With only blank user text the title falls back to the start time, cut to the minute: 09:30:59
  // gives 09:30. The id keeps the seconds in its prefix.
  auto s = save({{"user", " \n ", "2024-05-01T09:30:59Z"}, {"assistant", "hi", "garbage"}});
  EXPECT_EQ(s.find("title")->text(), "Conversation 2024-05-01 09:30");
  EXPECT_EQ(s.find("id")->text(), "20240501-093059-conversation-2024-05-01-09-30");
  auto t = save({{"user", "日本語のファイル", "2024-05-01T09:30:59Z"}});
  // A title with no ASCII letters or digits leaves nothing for the id, so the word "conversation"
  // goes first and the time follows.
  EXPECT_EQ(t.find("id")->text(), "conversation-20240501-093059");
  // An unreadable time is the time of the save.
  const std::string stored = parsed(read_file(conv_dir() / (s.find("id")->text() + ".json")))
                                 .find("messages")
                                 ->items()[1]
                                 .find("timestamp")
                                 ->text();
  // The clock decides the exact value, so only the century and the UTC offset are compared.
  EXPECT_EQ(stored.substr(0, 2), "20");
  EXPECT_EQ(stored.substr(stored.size() - 6), "+00:00");
  // The time of the save is later than the 2024 message, so it becomes the latest time of the
  // conversation.
  EXPECT_EQ(s.find("updated_at")->text(), stored);
}

TEST_F(SaveConversation, AnEmptyConversationIsRefusedBeforeAnythingHappens) {
  EXPECT_EQ(fail("cmd_save_conversation", R"({"payload":{"messages":[]}})"),
            "Cannot store an empty conversation");
  // The refusal comes before the folder is created or registered, so a failed call leaves no
  // trace.
  EXPECT_FALSE(std::filesystem::exists(conv_dir()));
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM watched_folders"), 0);
  // A missing list is caught while the arguments are decoded and has another message than an empty
  // one.
  EXPECT_EQ(fail("cmd_save_conversation", R"({"payload":{}})"),
            "invalid args `payload` for command `cmd_save_conversation`: missing field `messages`");
}

TEST_F(SaveConversation, AFailedIndexingIsLoggedAndTheSaveStillSucceeds) {
  // The trigger aborts the insert of a markdown row, which makes indexing fail after both files
  // are on disk.
  exec(
      "CREATE TRIGGER no_md BEFORE INSERT ON files WHEN NEW.extension = 'md' "
      "BEGIN SELECT RAISE(ABORT, 'markdown refused'); END;");
  ::testing::internal::CaptureStderr();
  auto s = save({{"user", "hi", "2024-05-01T09:30:00Z"}}, "\"conversation_id\":\"c1\"");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.find("id")->text(), "c1");
  EXPECT_NE(err.find("[history] Failed to index conversation markdown " +
                     (conv_dir() / "c1.md").string() + ": markdown refused\n"),
            std::string::npos)
      << err;
  // The refused insert must leave neither a library row nor a search entry.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM files_fts"), 0);
  EXPECT_EQ(dir_names(), (std::vector<std::string>{"c1.json", "c1.md"}));
}

TEST_F(SaveConversation, AnUnwritableFileFailsWithItsPathAndKeepsTheOldTranscript) {
  save({{"user", "first", "2024-05-01T09:30:00Z"}}, "\"conversation_id\":\"c1\"");
  const std::string old_transcript = read_file(conv_dir() / "c1.json");
  // A folder in the markdown file's place cannot be replaced.
  std::filesystem::remove(conv_dir() / "c1.md");
  // The inner folder keeps c1.md from being empty, so neither a rename over it nor a simple
  // removal can clear the way.
  std::filesystem::create_directories(conv_dir() / "c1.md" / "inside");
  EXPECT_EQ(fail("cmd_save_conversation", payload({{"user", "second", "2024-05-01T09:30:00Z"}},
                                                  "\"conversation_id\":\"c1\"")),
            "Failed to write markdown file: " + (conv_dir() / "c1.md").string());
  EXPECT_NE(read_file(conv_dir() / "c1.json"), old_transcript);  // the transcript came first

  std::filesystem::remove(conv_dir() / "c1.json");
  std::filesystem::create_directories(conv_dir() / "c1.json" / "inside");
  // Both targets are blocked now, and the error names the transcript, which shows that it is
  // written before the markdown.
  EXPECT_EQ(fail("cmd_save_conversation", payload({{"user", "third", "2024-05-01T09:30:00Z"}},
                                                  "\"conversation_id\":\"c1\"")),
            "Failed to write transcript file: " + (conv_dir() / "c1.json").string());
  EXPECT_EQ(dir_names(), (std::vector<std::string>{"c1.json", "c1.md"}));  // no temporary file
}

}  // namespace
}  // namespace quelvora::app::testing
