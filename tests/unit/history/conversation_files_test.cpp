// The bytes of the two conversation files, the strict transcript reader, and file replacement.
#include "history/conversation_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_kit.h"

namespace quelvora::history {
namespace {

using test_support::read_file;

// Leaves action, searchResults and operationDone unset, so a test sets only the optional parts it
// is about.
ConversationMessage msg(std::string role, std::string text, std::string ts) {
  return {std::move(role), std::move(text), std::move(ts), {}, {}, {}};
}

// The title holds a line feed and quotes on purpose: both output formats must escape it inside
// JSON, while the Markdown heading prints it raw.
ConversationSummary summary() {
  return {"20240501-093000-invoices",
          "Line\none \"quoted\"",
          "/data/app.quelvora/conversations/20240501-093000-invoices.md",
          "2024-05-01T09:30:00.500+00:00",
          "2024-05-01T09:31:00+00:00",
          "User: hi"};
}

TEST(ConversationMarkdown, GoldenBytes) {
  // Each text covers one line-splitting rule. "a\r\nb\n" gives two quoted lines, with no third for
  // the final line feed; an inner blank line stays as "> "; text of only whitespace becomes "(no
  // content)". A carriage return with no line feed after it is kept. The "system" role is headed
  // "User", and a timestamp without a zone is printed as UTC.
  const std::vector<ConversationMessage> messages = {
      msg("user", "a\r\nb\n", "2024-05-01T09:30:00.5Z"),
      msg("assistant", "a\n\nb", "2024-05-01T09:31:00+00:00"),
      msg("system", " \n \n", "2024-05-01 09:32:00"),
      msg("user", "  indented\r", "2024-05-01T09:33:00+00:00"),
  };
  // The metadata pieces are raw literals, so their \n is a backslash and a letter, as JSON needs.
  // The ordinary literals around them hold real line feeds.
  EXPECT_EQ(render_markdown(summary(), messages),
            "<!--meta\n"
            R"({"id":"20240501-093000-invoices","title":"Line\none \"quoted\"",)"
            R"("file_path":"/data/app.quelvora/conversations/20240501-093000-invoices.md",)"
            R"("created_at":"2024-05-01T09:30:00.500+00:00",)"
            R"("updated_at":"2024-05-01T09:31:00+00:00","preview":"User: hi"})"
            "\n--->\n\n"
            "# Line\none \"quoted\"\n\n"
            "_Created:_ `2024-05-01T09:30:00.500+00:00`  \n"
            "_Updated:_ `2024-05-01T09:31:00+00:00`\n\n"
            "---\n\n"
            "## Conversation\n\n"
            "### User \u2014 2024-05-01 09:30:00 UTC\n\n"
            "> a\n> b\n\n"
            "### Assistant \u2014 2024-05-01 09:31:00 UTC\n\n"
            "> a\n> \n> b\n\n"
            "### User \u2014 2024-05-01 09:32:00 UTC\n\n"
            "> (no content)\n\n"
            "### User \u2014 2024-05-01 09:33:00 UTC\n\n"
            ">   indented\r\n\n");
}

TEST(ConversationTranscriptFile, GoldenBytes) {
  // Only some optional fields are filled, so the expected text shows that unset ones are written
  // as null rather than left out.
  FileRecord f;
  f.id = 7;
  f.path = "/docs/a.pdf";
  f.filename = "a.pdf";
  f.extension = "pdf";
  f.size_bytes = 10;
  f.confidence = 0.5;
  f.embedding = "[0.1]";
  f.indexed_at = "2024-01-01 00:00:00";
  f.modified_at = "2024-01-01 00:00:00";
  ConversationMessage m = msg("assistant", "tab\there/\u00e9\x01", "2024-05-01T09:31:00+00:00");
  m.searchResults = std::vector<FileRecord>{f};
  m.operationDone = false;
  ConversationSummary s = summary();
  s.preview = "";
  const std::string text = transcript_file_text({s, {m}});
  EXPECT_EQ(text,
            "{\n"
            "  \"metadata\": {\n"
            "    \"id\": \"20240501-093000-invoices\",\n"
            "    \"title\": \"Line\\none \\\"quoted\\\"\",\n"
            "    \"file_path\": \"/data/app.quelvora/conversations/20240501-093000-invoices.md\",\n"
            "    \"created_at\": \"2024-05-01T09:30:00.500+00:00\",\n"
            "    \"updated_at\": \"2024-05-01T09:31:00+00:00\",\n"
            "    \"preview\": \"\"\n"
            "  },\n"
            "  \"messages\": [\n"
            "    {\n"
            "      \"role\": \"assistant\",\n"
            "      \"text\": \"tab\\there/\u00e9\\u0001\",\n"
            "      \"timestamp\": \"2024-05-01T09:31:00+00:00\",\n"
            "      \"action\": null,\n"
            "      \"searchResults\": [\n"
            "        {\n"
            "          \"id\": 7,\n"
            "          \"path\": \"/docs/a.pdf\",\n"
            "          \"filename\": \"a.pdf\",\n"
            "          \"extension\": \"pdf\",\n"
            "          \"size_bytes\": 10,\n"
            "          \"file_hash\": null,\n"
            "          \"extracted_text\": null,\n"
            "          \"category\": null,\n"
            "          \"cluster\": null,\n"
            "          \"confidence\": 0.5,\n"
            "          \"summary\": null,\n"
            "          \"entities\": null,\n"
            "          \"embedding\": \"[0.1]\",\n"
            "          \"document_date\": null,\n"
            "          \"date_source\": null,\n"
            "          \"indexed_at\": \"2024-01-01 00:00:00\",\n"
            "          \"modified_at\": \"2024-01-01 00:00:00\",\n"
            "          \"is_hidden\": false\n"
            "        }\n"
            "      ],\n"
            "      \"operationDone\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading the text back and comparing whole values shows that writing loses nothing, including
  // the difference between null and a set value such as operationDone false.
  auto back = parse_conversation_transcript(text);
  ASSERT_OK(back);
  EXPECT_EQ(*back, (ConversationTranscript{s, {m}}));
}

// Holds members without the enclosing braces, so a case can place them before or after "messages",
// or repeat them to provoke a duplicate field.
const std::string kMeta =
    R"("metadata":{"id":"c","title":"t","file_path":"p","created_at":"a","updated_at":"b",)"
    R"("preview":""})";
const std::string kMsg = R"("role":"user","text":"hi","timestamp":"x")";

std::string with_message(const std::string& message_members) {
  return "{" + kMeta + R"(,"messages":[{)" + message_members + "}]}";
}

// Wraps the members as the single search result of an otherwise valid message, so a rejection
// comes from the record itself.
std::string with_result(const std::string& record_members) {
  return with_message(kMsg + R"(,"searchResults":[{)" + record_members + "}]");
}

// Leaves out id, size_bytes and confidence, which each case supplies in the number form it tests.
// is_hidden has to stay last with the value false, because the "is_hidden 0" case cuts off the
// final five characters and puts 0 there.
const std::string kRecord =
    R"("path":"/a","filename":"a","extension":"pdf","file_hash":null,)"
    R"("extracted_text":null,"category":null,"cluster":null,"summary":null,"entities":null,)"
    R"("embedding":null,"document_date":null,"date_source":null,"indexed_at":"i",)"
    R"("modified_at":"m","is_hidden":false)";

TEST(TranscriptReader, AcceptsAndRejects) {
  // The reader ignores unlisted keys, but their values must still be well-formed JSON. A listed
  // key may appear once and must match in case. Null is accepted for action and operationDone, not
  // for metadata or file_operations. A message may also be an array, with exactly six elements.
  // Integers must be written as such: 1.0, 1e2 and -0 are refused, and 9223372036854775807 is the
  // largest size_bytes, one more being an invalid value. Confidence, by contrast, may be a whole
  // number.
  struct Case {
    std::string what;
    std::string text;
    bool ok;
    std::string error = "";  // the start of the reader's message
  } cases[] = {
      {"empty messages", "{" + kMeta + R"(,"messages":[]})", true},
      {"whitespace around", " \t\r\n{" + kMeta + R"(,"messages":[]})" + "\n \r\t", true},
      {"keys in any order", R"({"messages":[],)" + kMeta + "}", true},
      {"unlisted keys at every level",
       R"({"x":{"deep":[1,{"y":null}]},)" + kMeta + R"(,"messages":[{"id":5,)" + kMsg +
           R"(,"search_results":7}],"x":2})",
       true},
      {"message with only its three keys", with_message(kMsg), true},
      {"operationDone null", with_message(kMsg + R"(,"operationDone":null)"), true},
      {"escaped key", with_message(R"("r\u006fle":"user","text":"hi","timestamp":"x")"), true},
      {"action null", with_message(kMsg + R"(,"action":null)"), true},
      {"message in array form", "{" + kMeta + R"(,"messages":[["user","hi","x",null,null,null]]})",
       true},
      {"confidence as integer, id negative",
       with_result(R"("id":-5,"size_bytes":9223372036854775807,"confidence":1,)" + kRecord), true},
      {"any role and time", with_message(R"("role":"robot","text":"","timestamp":"soon")"), true},
      {"missing metadata", R"({"messages":[]})", false, "missing field `metadata`"},
      {"metadata null", R"({"metadata":null,"messages":[]})", false, "invalid type: null"},
      {"duplicate metadata", "{" + kMeta + "," + kMeta + R"(,"messages":[]})", false,
       "duplicate field `metadata`"},
      {"duplicate role", with_message(kMsg + R"(,"role":"user")"), false, "duplicate field `role`"},
      {"capital R role", with_message(R"("Role":"user","text":"hi","timestamp":"x")"), false,
       "missing field `role`"},
      {"operationDone as string", with_message(kMsg + R"(,"operationDone":"true")"), false,
       "invalid type"},
      {"operationDone as 1", with_message(kMsg + R"(,"operationDone":1)"), false, "invalid type"},
      {"file_operations null",
       with_message(kMsg + R"(,"action":{"action_type":"a","description":"d",)"
                           R"("apply_keyword_filter":true,"file_operations":null})"),
       false, "invalid type: null"},
      {"id 1.0", with_result(R"("id":1.0,"size_bytes":1,"confidence":1,)" + kRecord), false,
       "invalid type"},
      {"id 1e2", with_result(R"("id":1e2,"size_bytes":1,"confidence":1,)" + kRecord), false,
       "invalid type"},
      {"id -0", with_result(R"("id":-0,"size_bytes":1,"confidence":1,)" + kRecord), false,
       "invalid type"},
      {"size_bytes too big",
       with_result(R"("id":1,"size_bytes":9223372036854775808,"confidence":1,)" + kRecord), false,
       "invalid value"},
      {"is_hidden 0",
       with_result(R"("id":1,"size_bytes":1,"confidence":1,)" +
                   kRecord.substr(0, kRecord.size() - 5) + "0"),
       false, "invalid type"},
      {"embedding as array",
       with_message(kMsg + R"(,"searchResults":[[1,"/a","a","pdf",1,null,null,null,null,1.0,)"
                           R"(null,null,[0.1],null,null,"i","m",false]])"),
       false, "invalid type"},
      {"message array of five", "{" + kMeta + R"(,"messages":[["user","hi","x",null,null]]})",
       false, "invalid length 5, expected struct ConversationMessage with 6 elements"},
      {"message array of seven",
       "{" + kMeta + R"(,"messages":[["user","hi","x",null,null,null,null]]})", false},
      {"malformed unlisted value", R"({"x":[1,,2],)" + kMeta + R"(,"messages":[]})", false},
      {"text after the value", "{" + kMeta + R"(,"messages":[]}x)", false},
      {"second value", "{" + kMeta + R"(,"messages":[]} {})", false},
      {"byte-order mark", "\xEF\xBB\xBF{" + kMeta + R"(,"messages":[]})", false},
      {"non-breaking space after", "{" + kMeta + R"(,"messages":[]})" + "\u00a0", false},
      {"trailing comma", "{" + kMeta + R"(,"messages":[],})", false},
      {"messages missing", "{" + kMeta + "}", false, "missing field `messages`"},
      {"empty text", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_conversation_transcript(c.text);
    // The message is read only on failure, since a successful result holds no error.
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
    if (!r) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. A case with no expected error has an empty prefix, which matches whatever the reader
      // says.
      EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
      // Whatever the failure, its message must also give the position in the text.
      EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
    }
  }
}

TEST(TranscriptReader, AbsentAndEmptyAreKeptApart) {
  auto bare = parse_conversation_transcript(with_message(kMsg));
  // An assertion rather than an expectation, because the lines below dereference the result.
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->messages[0].searchResults, std::nullopt);
  EXPECT_EQ(bare->messages[0].operationDone, std::nullopt);
  EXPECT_EQ(bare->messages[0].action, std::nullopt);
  auto empty = parse_conversation_transcript(with_message(kMsg + R"(,"searchResults":[])"));
  ASSERT_TRUE(empty);
  // An empty array gives a set optional holding an empty vector, which is not equal to an unset
  // one.
  EXPECT_EQ(empty->messages[0].searchResults, std::vector<FileRecord>{});
  // The snake_case spelling is an unlisted key, so its array is skipped and searchResults stays
  // unset.
  auto snake = parse_conversation_transcript(with_message(kMsg + R"(,"search_results":[])"));
  ASSERT_TRUE(snake);
  EXPECT_EQ(snake->messages[0].searchResults, std::nullopt);
}

// Gives each test its own temporary folder, so the listing shows exactly what that test left
// behind.
class ReplaceFile : public ::testing::Test {
 protected:
  // Lists direct entries only, in no guaranteed order. Sort the result before comparing more than
  // one name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }
  test_support::TempDir tmp_{"qv-history-files"};
  // Must be declared after tmp_, because members are initialised in declaration order and this one
  // reads its path.
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(ReplaceFile, WritesAndReplacesWholeLeavingNoTemporaryFile) {
  const auto path = dir_ / "c.json";
  ASSERT_TRUE(write_file_replacing(path, "first version, longer"));
  EXPECT_EQ(read_file(path), "first version, longer");
  // The second text is shorter than the first, so a write that did not drop the old content would
  // leave its tail behind. The empty text after it checks the extreme case.
  ASSERT_TRUE(write_file_replacing(path, "second"));
  EXPECT_EQ(read_file(path), "second");
  ASSERT_TRUE(write_file_replacing(path, ""));
  EXPECT_EQ(read_file(path), "");
  // A leftover temporary file would appear here as a second name.
  EXPECT_EQ(names(), std::vector<std::string>{"c.json"});
  // The mask keeps just the permission bits. The result must be exactly owner read and write, with
  // nothing for group or others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ReplaceFile, AFailedWriteKeepsTheOldFile) {
  const auto path = dir_ / "c.json";
  ASSERT_TRUE(write_file_replacing(path, "old"));
  // A folder where the file should go cannot be replaced by a file.
  std::filesystem::create_directory(dir_ / "d.json");
  auto st = write_file_replacing(dir_ / "d.json", "new");
  EXPECT_FALSE(st);
  // The message has to carry the system's error number, not just a general failure text.
  EXPECT_NE(st.error().message.find("(os error "), std::string::npos) << st.error().message;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "d.json"));
  // Missing parent folders are not created; the write fails instead.
  auto missing = write_file_replacing(dir_ / "nope" / "c.json", "x");
  EXPECT_FALSE(missing);
  // Neither failed write may disturb a neighbouring file that was written earlier.
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names().size(), 2u);  // c.json and d.json, no temporary file
}

TEST(FileExtension, LastFullStopOnly) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"a.json", "json"}, {"a.JSON", "JSON"}, {".json", ""},      {"a.tar.md", "md"},
      {"noext", ""},      {"a.", ""},         {"..json", "json"}, {"c.json.1a2b.tmp", "tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_extension(c.name), c.ext);
  }
}

}  // namespace
}  // namespace quelvora::history
