// Exact texts of the record writers in both layouts.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "db/records_json.h"

namespace quelvora {
namespace {

using json::Layout;

// Pins the exact bytes the record writers produce, comparing whole strings so that a change in key
// order, null handling, number format or spacing fails a test. Small builder functions supply the
// records, and the compact text of the bare file is reused inside the list and search result
// checks. Most answers are checked in compact form, while the transcript is also checked in
// indented form. The last two tests cover embedding text, first as written and then as read back
// into 32-bit floats.
FileRecord bare_file() {
  FileRecord f;
  f.id = 7;
  f.path = "/docs/a.pdf";
  f.filename = "a.pdf";
  f.extension = "pdf";
  f.size_bytes = 1024;
  f.confidence = 1.0;
  f.indexed_at = "2024-05-01 09:30:00";
  f.modified_at = "2024-04-30 08:00:00";
  return f;
}

// Must match bare_file() key for key. The fields that function leaves unset still appear here: the
// empty optionals as null and is_hidden as false. Adjacent raw literals join with nothing between
// them, so a space added inside one would become part of the expected text.
constexpr const char* kBareFileCompact =
    R"({"id":7,"path":"/docs/a.pdf","filename":"a.pdf","extension":"pdf","size_bytes":1024,)"
    R"("file_hash":null,"extracted_text":null,"category":null,"cluster":null,"confidence":1.0,)"
    R"("summary":null,"entities":null,"embedding":null,"document_date":null,"date_source":null,)"
    R"("indexed_at":"2024-05-01 09:30:00","modified_at":"2024-04-30 08:00:00","is_hidden":false})";

TEST(RecordGolden, FileRecordWritesAllEighteenKeys) {
  EXPECT_EQ(file_preview_to_json(bare_file()), kBareFileCompact);
  // A list is the same object text between brackets, so one constant serves both checks.
  EXPECT_EQ(file_list_to_json({bare_file()}), std::string("[") + kBareFileCompact + "]");
  EXPECT_EQ(file_list_to_json({}), "[]");

  FileRecord f = bare_file();
  f.confidence = 0.0;
  // Even an empty Entities gives a non-null string here, since the writer names its keys with null
  // or [] values.
  f.entities = entities_to_json(Entities{});
  std::string out;
  serialize_file_record(out, f, Layout::kCompact);
  // The comma in the pattern closes the number, so 0.05 would not match, and neither would a bare
  // 0 without its fraction.
  EXPECT_NE(out.find(R"("confidence":0.0,)"), std::string::npos) << out;
  // The entities field is a string holding JSON, not a nested object.
  EXPECT_NE(out.find(R"("entities":"{\"vendor\":null,)"), std::string::npos) << out;

  // JSON has no spelling for NaN, so the writer puts null. The reader wants a number there and
  // refuses null, which means such a record can be written but not read back.
  f.confidence = std::numeric_limits<double>::quiet_NaN();
  // Emptied so that the next search and the read see the second record alone.
  out.clear();
  serialize_file_record(out, f, Layout::kCompact);
  EXPECT_NE(out.find(R"("confidence":null,)"), std::string::npos) << out;
  EXPECT_FALSE(read_file_record_json(out));  // null is no number
}

TEST(RecordGolden, EntitiesAndClassificationResult) {
  // Unset optionals become null while empty vectors become [], so a consumer can loop over dates
  // and contract_parties without a null check.
  EXPECT_EQ(entities_to_json(Entities{}),
            R"({"vendor":null,"total_amount":null,"currency":null,"dates":[],)"
            R"("invoice_number":null,"contract_parties":[]})");
  // Initialised by position, so the values must follow the field order: the three strings after
  // the category are cluster, cluster_type and cluster_source.
  ClassificationResult c{"invoice", "acme", "vendor", "ai", 0.85, "An invoice.", {}};
  c.entities.vendor = "ACME";
  c.entities.dates = {"2024-01-02"};
  EXPECT_EQ(
      classification_result_to_json(c),
      R"({"category":"invoice","cluster":"acme","cluster_type":"vendor","cluster_source":"ai",)"
      R"("confidence":0.85,"summary":"An invoice.","entities":{"vendor":"ACME",)"
      R"("total_amount":null,"currency":null,"dates":["2024-01-02"],"invoice_number":null,)"
      R"("contract_parties":[]}})");
}

TEST(RecordGolden, LibraryListsAnswerCompact) {
  EXPECT_EQ(categories_to_json({{3, "invoice", true, false, "#ff0000", "2024-01-01 00:00:00", 12}}),
            R"([{"id":3,"name":"invoice","is_builtin":true,"is_hidden":false,"color":"#ff0000",)"
            R"("created_at":"2024-01-01 00:00:00","file_count":12}])");
  EXPECT_EQ(watched_folders_to_json({{1, "/home/u/Docs", "2024-01-01 00:00:00"}}),
            R"([{"id":1,"path":"/home/u/Docs","added_at":"2024-01-01 00:00:00"}])");
  // Only some fields are set; the expected text shows that the optional ones left out are written
  // as null, not dropped.
  ActivityLogEntry e;
  e.id = 9;
  e.operation = "move";
  e.file_id = 7;
  e.old_path = "/a/x.pdf";
  e.created_at = "2024-01-01 00:00:00";
  e.batch_id = "b1";
  EXPECT_EQ(activity_log_to_json({e}),
            R"([{"id":9,"operation":"move","file_id":7,"old_path":"/a/x.pdf","new_path":null,)"
            R"("old_name":null,"new_name":null,"extra_data":null,"undone":false,)"
            R"("created_at":"2024-01-01 00:00:00","batch_id":"b1","batch_title":null}])");
  // Here the file is nested as a real object, unlike the entities field of a file, which is an
  // escaped string. The whole-number score keeps its fraction and is written as 2.0.
  SearchResult s{bare_file(), 2.0, {"filename match", "content"}};
  EXPECT_EQ(search_results_to_json({s}),
            std::string(R"([{"file":)") + kBareFileCompact +
                R"(,"score":2.0,"match_reasons":["filename match","content"]}])");
}

TEST(RecordGolden, AgentActionWritesEveryKey) {
  // The four empty optionals must all show up as null keys, and the empty operation list as [].
  AgentAction a{"search", "Looks for invoices.", std::nullopt, true,
                {},       std::nullopt,          std::nullopt, std::nullopt};
  EXPECT_EQ(agent_action_to_json(a),
            R"({"action_type":"search","description":"Looks for invoices.","search_query":null,)"
            R"("apply_keyword_filter":true,"file_operations":[],"filters":null,)"
            R"("response_text":null,"context_file_ids":null})");
  // An optional that holds an empty value differs from an unset one: filters turns from null into
  // an object of six nulls, and context_file_ids from null into [].
  a.filters = ActionFilters{};
  a.context_file_ids = std::vector<int64_t>{};
  a.file_operations.push_back({"rename", 4, "/a/b.txt", std::nullopt, "c.txt", "Rename b to c"});
  EXPECT_EQ(
      agent_action_to_json(a),
      R"({"action_type":"search","description":"Looks for invoices.","search_query":null,)"
      R"("apply_keyword_filter":true,"file_operations":[{"operation":"rename","file_id":4,)"
      R"("file_path":"/a/b.txt","new_path":null,"new_name":"c.txt","preview":"Rename b to c"}],)"
      R"("filters":{"category":null,"cluster":null,"limit":null,"date_from":null,"date_to":null,)"
      R"("vendor":null},"response_text":null,"context_file_ids":[]})");
}

// The two messages cover both states of the optional fields: the user message leaves action,
// searchResults and operationDone unset, and the assistant message sets all three, with
// searchResults set to an empty list.
ConversationTranscript small_transcript() {
  ConversationTranscript t;
  t.metadata = {"20240501-093000-invoices",  "Invoices",
                "/data/conversations/x.md",  "2024-05-01T09:30:00+00:00",
                "2024-05-01T09:31:00+00:00", ""};
  t.messages.push_back({"user", "Find invoices\nplease", "2024-05-01T09:30:00+00:00", std::nullopt,
                        std::nullopt, std::nullopt});
  AgentAction a{"search", "d",          "invoices",   false,
                {},       std::nullopt, std::nullopt, std::vector<int64_t>{1, -2}};
  t.messages.push_back(
      {"assistant", "Found.", "2024-05-01T09:31:00+00:00", a, std::vector<FileRecord>{}, true});
  return t;
}

// Each nesting level adds two spaces, so the ids 1 and -2, five levels deep, stand after ten.
// Non-empty arrays put one element on a line, empty ones stay as [], and no newline follows the
// last brace.
TEST(RecordGolden, TranscriptFileIsIndentedByTwoSpaces) {
  std::string out;
  serialize_conversation_transcript(out, small_transcript(), Layout::kIndented);
  EXPECT_EQ(out,
            "{\n"
            "  \"metadata\": {\n"
            "    \"id\": \"20240501-093000-invoices\",\n"
            "    \"title\": \"Invoices\",\n"
            "    \"file_path\": \"/data/conversations/x.md\",\n"
            "    \"created_at\": \"2024-05-01T09:30:00+00:00\",\n"
            "    \"updated_at\": \"2024-05-01T09:31:00+00:00\",\n"
            "    \"preview\": \"\"\n"
            "  },\n"
            "  \"messages\": [\n"
            "    {\n"
            "      \"role\": \"user\",\n"
            "      \"text\": \"Find invoices\\nplease\",\n"
            "      \"timestamp\": \"2024-05-01T09:30:00+00:00\",\n"
            "      \"action\": null,\n"
            "      \"searchResults\": null,\n"
            "      \"operationDone\": null\n"
            "    },\n"
            "    {\n"
            "      \"role\": \"assistant\",\n"
            "      \"text\": \"Found.\",\n"
            "      \"timestamp\": \"2024-05-01T09:31:00+00:00\",\n"
            "      \"action\": {\n"
            "        \"action_type\": \"search\",\n"
            "        \"description\": \"d\",\n"
            "        \"search_query\": \"invoices\",\n"
            "        \"apply_keyword_filter\": false,\n"
            "        \"file_operations\": [],\n"
            "        \"filters\": null,\n"
            "        \"response_text\": null,\n"
            "        \"context_file_ids\": [\n"
            "          1,\n"
            "          -2\n"
            "        ]\n"
            "      },\n"
            "      \"searchResults\": [],\n"
            "      \"operationDone\": true\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(RecordGolden, ConversationAnswersAreCompact) {
  const ConversationTranscript t = small_transcript();
  EXPECT_EQ(saved_summary_to_json(t.metadata),
            R"({"id":"20240501-093000-invoices","title":"Invoices",)"
            R"("file_path":"/data/conversations/x.md","created_at":"2024-05-01T09:30:00+00:00",)"
            R"("updated_at":"2024-05-01T09:31:00+00:00","preview":""})");
  EXPECT_EQ(conversation_list_to_json({}), "[]");
  const std::string compact = transcript_to_json(t);
  // The fixture's earlier strings hold no spaces, so the first blank in the whole text must be the
  // one after "Find", four characters into the message. The line break in that message is written
  // as a backslash and an n, not as a real newline.
  EXPECT_EQ(compact.find_first_of(" \n"),
            compact.find("Find invoices") + 4);  // only inside strings
  EXPECT_NE(compact.find(R"({"role":"user","text":"Find invoices\nplease",)"
                         R"("timestamp":"2024-05-01T09:30:00+00:00","action":null,)"
                         R"("searchResults":null,"operationDone":null})"),
            std::string::npos);
}

// Digits are chosen for a float, not a double: 0.1f gives 0.1 rather than 0.10000000149011612.
// Infinity has no JSON form and becomes null.
TEST(RecordGolden, EmbeddingTextUses32BitFloats) {
  EXPECT_EQ(embedding_to_json({}), "[]");
  EXPECT_EQ(embedding_to_json({1.0f, 0.1f, -0.25f, std::numeric_limits<float>::infinity(), 3e-8f}),
            "[1.0,0.1,-0.25,null,3e-08]");
}

TEST(RecordGolden, EmbeddingTextReadsBack) {
  // An empty want means the whole text is refused, as for one bad element or trailing text.
  // Numbers round to the nearest float: 16777217 is 2^24 + 1, which a float can't hold, so it
  // reads as 16777216, and 1e-60 underflows to 0. Because null is refused, a vector written with
  // an infinity doesn't read back.
  struct Case {
    const char* text;
    std::optional<std::vector<float>> want;
  } cases[] = {
      {"[]", std::vector<float>{}},
      {" [1, 0.1, -2e0, 3]\n", std::vector<float>{1.0f, 0.1f, -2.0f, 3.0f}},
      {"[16777217]", std::vector<float>{16777216.0f}},
      {"[0.100000001490116119384765625]", std::vector<float>{0.1f}},
      // Past float's range (a vector written elsewhere): infinite, never undefined behaviour.
      {"[1e39,-1e39]", std::vector<float>{std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity()}},
      {"[1e-60]", std::vector<float>{0.0f}},
      {"[1,null]", std::nullopt},
      {"[\"1\"]", std::nullopt},
      {"[[1]]", std::nullopt},
      {"[1] x", std::nullopt},
      {"{}", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_embedding_json(c.text), c.want);
  }
  // Exact equality is intended: the written digits must restore the same float, including 1e-38,
  // which is below the smallest normal float, and 3.4028235e38, the largest finite one.
  const std::vector<float> v{0.1f, 1e-38f, 3.4028235e38f, -7.0f};
  EXPECT_EQ(read_embedding_json(embedding_to_json(v)), v);
}

}  // namespace
}  // namespace quelvora
