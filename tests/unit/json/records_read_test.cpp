// Record readers: the error table across records and input kinds, accepted forms, round trips.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/records_json.h"
#include "support/test_kit.h"

namespace quelvora {
namespace {

using json::Layout;

// Runs one reader on a text and on the same text parsed first; gives each error or "ok".
struct Outcome {
  std::string from_text;
  // Has no position, since a parsed tree is read rather than text. It is "unparsed" when the text
  // isn't valid JSON at all, which keeps a syntax error apart from a record error.
  std::string from_value;
};

// The two pointer types differ only in the parameter, and that difference selects between the
// overloads that share one reader name.
template <class T>
using TextReader = Result<T> (*)(std::string_view);
template <class T>
using ValueReader = Result<T> (*)(const json::Node&);

// Wraps a pair of readers so that their record type disappears from the signature, which lets one
// table mix many record types. T has to be given explicitly at the call, because an overloaded
// function name can't be used to deduce it.
template <class T>
std::function<Outcome(std::string_view)> reader(TextReader<T> t, ValueReader<T> v) {
  return [t, v](std::string_view text) {
    Outcome o;
    // The record itself is dropped; only success or the message matters to the tables. Accepted
    // values are checked in the later tests.
    auto a = t(text);
    o.from_text = a ? "ok" : a.error().message;
    // Parsing runs to the end of the text before any record rule applies, so this path can report
    // a different error from the direct one.
    auto tree = json::parse(text);
    if (!tree) {
      o.from_value = "unparsed";
    } else {
      auto b = v(*tree);
      o.from_value = b ? "ok" : b.error().message;
    }
    return o;
  };
}

// The same name appears twice on purpose: the first argument converts to the text overload and the
// second to the parsed value overload.
const auto kFileRecord = reader<FileRecord>(read_file_record_json, read_file_record_json);
const auto kFileOp = reader<FileOperation>(read_file_operation_json, read_file_operation_json);
const auto kFilters = reader<ActionFilters>(read_action_filters_json, read_action_filters_json);
const auto kAction = reader<AgentAction>(read_agent_action_json, read_agent_action_json);
const auto kMessage =
    reader<ConversationMessage>(read_conversation_message_json, read_conversation_message_json);
const auto kSummary =
    reader<ConversationSummary>(read_conversation_summary_json, read_conversation_summary_json);
const auto kTranscript = reader<ConversationTranscript>(read_conversation_transcript_json,
                                                        read_conversation_transcript_json);
const auto kPayload =
    reader<SaveConversationRequest>(read_save_conversation_request, read_save_conversation_request);
const auto kFileList =
    reader<std::vector<FileRecord>>(read_file_record_list, read_file_record_list);
const auto kCategory = reader<Category>(read_category_json, read_category_json);
const auto kEntities = reader<Entities>(read_entities_json, read_entities_json);

// Has no braces, so callers can append keys before closing the object. It holds the four required
// keys and leaves out new_path and new_name.
const std::string kOp = R"("operation":"move","file_id":3,"file_path":"/a","preview":"p")";
// A complete object with just the required keys; the nullable ones are absent. Its values contain
// no comma or brace, which file_with relies on to find where a value ends.
const std::string kFile =
    R"({"id":1,"path":"/p","filename":"f","extension":"txt","size_bytes":2,"confidence":0.5,)"
    R"("indexed_at":"i","modified_at":"m","is_hidden":false})";
// Also without braces, and limited to the three required keys of a message.
const std::string kMsg = R"("role":"user","text":"t","timestamp":"ts")";
// file_operations must stay last with an empty list: two rows of the error table cut the text at
// its final comma to put in another value for that key.
const std::string kAct =
    R"("action_type":"search","description":"d","apply_keyword_filter":true,"file_operations":[])";
const std::string kMeta =
    R"({"id":"i","title":"t","file_path":"f","created_at":"c","updated_at":"u","preview":"p"})";

// The extra text must be empty or begin with a comma, since it follows the last member directly.
std::string with_op(const std::string& extra) { return "{" + kOp + extra + "}"; }
// Swaps one value of kFile for raw JSON text, and the new text may bring more keys with it. The
// key must be one that kFile has, because the search result isn't checked.
std::string file_with(const std::string& replace_key, const std::string& json_value) {
  std::string f = kFile;
  const auto at = f.find("\"" + replace_key + "\":");
  // The 3 covers two quotes and the colon. For "id" the match is at 1, so the value starts at 1 +
  // 2 + 3 = 6 and ends at the comma at 7.
  const auto start = at + replace_key.size() + 3;
  const auto end = f.find_first_of(",}", start);
  return f.replace(start, end - start, json_value);
}

// The rows also fix which error wins. Values are checked as they arrive, so a file_id of "12" is
// reported although other keys are missing. A repeated key is reported before its second value is
// looked at, and missing keys come last, the first in field order being named. Integers up to
// 2^64-1 that don't fit i64 are an invalid value, while 2^64, -0 and anything below -2^63 count as
// floating point and so are an invalid type.
TEST(RecordRead, ErrorTable) {
  struct Case {
    const char* what;
    const std::function<Outcome(std::string_view)>& read;
    std::string text;
    std::string error;            // from a parsed value
    // Differs for arrays with too many elements: a parsed array knows its length and reports 7,
    // while the text reader has filled its six fields and finds more input, so it says "trailing
    // characters". With too few elements both give the same length error.
    std::string text_error = {};  // from text before the position suffix, when it differs
  } cases[] = {
      {"op without file_id", kFileOp, R"({"operation":"m","file_path":"/a","preview":"p"})",
       "missing field `file_id`"},
      {"op without operation and file_id", kFileOp, R"({"file_path":"/a","preview":"p"})",
       "missing field `operation`"},
      {"file_id 12.0", kFileOp, with_op(R"(,"file_id":12.0)"), "duplicate field `file_id`"},
      {"file_id float", kFileOp,
       R"({"operation":"m","file_id":12.0,"file_path":"/a","preview":"p"})",
       "invalid type: floating point `12.0`, expected i64"},
      {"file_id exponent", kFileOp, R"({"file_id":1e3})",
       "invalid type: floating point `1000.0`, expected i64"},
      {"file_id quoted", kFileOp, R"({"file_id":"12"})",
       "invalid type: string \"12\", expected i64"},
      {"file_id 2^63", kFileOp, R"({"file_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"file_id 2^64-1", kFileOp, R"({"file_id":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"file_id 2^64", kFileOp, R"({"file_id":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected i64"},
      {"file_id minus zero", kFileOp, R"({"file_id":-0})",
       "invalid type: floating point `-0.0`, expected i64"},
      {"file_id below range", kFileOp, R"({"file_id":-9223372036854775809})",
       "invalid type: floating point `-9223372036854775808.0`, expected i64"},
      {"op seven elements", kFileOp, R"(["m",1,"/a",null,null,"p",7])",
       "invalid length 7, expected fewer elements in array", "trailing characters"},
      {"op five elements", kFileOp, R"(["m",1,"/a",null,null])",
       "invalid length 5, expected struct FileOperation with 6 elements"},
      {"op as text", kFileOp, R"("move")",
       "invalid type: string \"move\", expected struct FileOperation"},
      {"op null", kFileOp, "null", "invalid type: null, expected struct FileOperation"},
      {"op text null", kFileOp, R"({"operation":null})", "invalid type: null, expected a string"},
      {"op preview number", kFileOp, R"({"preview":5})",
       "invalid type: integer `5`, expected a string"},
      {"filters empty array", kFilters, "[]",
       "invalid length 0, expected struct ActionFilters with 6 elements"},
      {"filters text", kFilters, R"("x")",
       "invalid type: string \"x\", expected struct ActionFilters"},
      {"filters limit float", kFilters, R"({"limit":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {"filters duplicate", kFilters, R"({"vendor":null,"vendor":"a"})",
       "duplicate field `vendor`"},
      {"action without flag", kAction,
       R"({"action_type":"a","description":"d","file_operations":[]})",
       "missing field `apply_keyword_filter`"},
      {"action flag 1", kAction, R"({"apply_keyword_filter":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"action operations null", kAction,
       "{" + kAct.substr(0, kAct.rfind(',')) + R"(,"file_operations":null})",
       "invalid type: null, expected a sequence"},
      {"action bad operation", kAction,
       "{" + kAct.substr(0, kAct.rfind(',')) + R"(,"file_operations":[{}]})",
       "missing field `operation`"},
      {"action ids with text", kAction, R"({"context_file_ids":[1,"2"]})",
       "invalid type: string \"2\", expected i64"},
      {"action filters array", kAction, R"({"filters":[]})",
       "invalid length 0, expected struct ActionFilters with 6 elements"},
      {"message duplicate role", kMessage, "{" + kMsg + R"(,"role":"x"})",
       "duplicate field `role`"},
      {"message capital Role", kMessage, R"({"Role":"user","text":"t","timestamp":"ts"})",
       "missing field `role`"},
      {"message flag text", kMessage, "{" + kMsg + R"(,"operationDone":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"message flag 1", kMessage, "{" + kMsg + R"(,"operationDone":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"message results map", kMessage, "{" + kMsg + R"(,"searchResults":{}})",
       "invalid type: map, expected a sequence"},
      {"message five elements", kMessage, R"(["user","t","ts",null,null])",
       "invalid length 5, expected struct ConversationMessage with 6 elements"},
      {"message seven elements", kMessage, R"(["user","t","ts",null,null,null,null])",
       "invalid length 7, expected fewer elements in array", "trailing characters"},
      {"payload empty", kPayload, "{}", "missing field `messages`"},
      {"payload messages null", kPayload, R"({"messages":null})",
       "invalid type: null, expected a sequence"},
      {"payload duplicate title", kPayload, R"({"title":"a","title":"b","messages":[]})",
       "duplicate field `title`"},
      {"payload bad file in results", kPayload,
       R"({"messages":[{)" + kMsg + R"(,"searchResults":[)" + file_with("id", "1.0") + "]}]}",
       "invalid type: floating point `1.0`, expected i64"},
      {"summary missing preview", kSummary,
       R"({"id":"i","title":"t","file_path":"f","created_at":"c","updated_at":"u"})",
       "missing field `preview`"},
      {"summary null title", kSummary, R"({"title":null})",
       "invalid type: null, expected a string"},
      {"transcript metadata null", kTranscript, R"({"metadata":null,"messages":[]})",
       "invalid type: null, expected struct ConversationSummary"},
      {"transcript two metadata", kTranscript,
       R"({"metadata":)" + kMeta + R"(,"metadata":)" + kMeta + R"(,"messages":[]})",
       "duplicate field `metadata`"},
      {"transcript without messages", kTranscript, R"({"metadata":)" + kMeta + "}",
       "missing field `messages`"},
      {"transcript embedding as array", kTranscript,
       R"({"metadata":)" + kMeta + R"(,"messages":[{)" + kMsg + R"(,"searchResults":[)" +
           file_with("path", R"("/p","embedding":[0.1])") + "]}]}",
       "invalid type: sequence, expected a string"},
      {"transcript one element", kTranscript, "[" + kMeta + "]",
       "invalid length 1, expected struct ConversationTranscript with 2 elements"},
      {"file capital ID", kFileRecord, file_with("id", R"(1,"ID":2)").replace(2, 2, "Id"),
       "missing field `id`"},
      {"file id 5.0", kFileRecord, file_with("id", "5.0"),
       "invalid type: floating point `5.0`, expected i64"},
      {"file hidden 0", kFileRecord, file_with("is_hidden", "0"),
       "invalid type: integer `0`, expected a boolean"},
      {"file size 2^63", kFileRecord, file_with("size_bytes", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"file confidence null", kFileRecord, file_with("confidence", "null"),
       "invalid type: null, expected f64"},
      {"file confidence text", kFileRecord, file_with("confidence", R"("1")"),
       "invalid type: string \"1\", expected f64"},
      {"file path null", kFileRecord, file_with("path", "null"),
       "invalid type: null, expected a string"},
      {"file seventeen elements", kFileRecord,
       R"([1,"/p","f","txt",2,null,null,null,null,0.5,null,null,null,null,null,"i","m"])",
       "invalid length 17, expected struct FileRecord with 18 elements"},
      {"file nineteen elements", kFileRecord,
       R"([1,"/p","f","txt",2,null,null,null,null,0.5,null,null,null,null,null,"i","m",false,0])",
       "invalid length 19, expected fewer elements in array", "trailing characters"},
      {"file list not array", kFileList, R"("x")",
       "invalid type: string \"x\", expected a sequence"},
      {"file list null", kFileList, "null", "invalid type: null, expected a sequence"},
      {"file list bad element", kFileList, "[" + kFile + ",3]",
       "invalid type: integer `3`, expected struct FileRecord"},
      {"category count float", kCategory,
       R"({"id":1,"name":"n","is_builtin":true,"is_hidden":false,"color":"c","created_at":"t","file_count":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {"entities without dates", kEntities, R"({"contract_parties":[]})", "missing field `dates`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = c.read(c.text);
    // Compared whole, which also proves that no position is added when reading from a parsed
    // value.
    EXPECT_EQ(o.from_value, c.error);
    // An empty text_error means both paths must give the same message.
    const std::string& want = c.text_error.empty() ? c.error : c.text_error;
    // Cuts the suffix off so that the table needn't list columns; exact positions have a test of
    // their own.
    EXPECT_EQ(o.from_text.substr(0, o.from_text.find(" at line ")), want);
    EXPECT_NE(o.from_text.find(" at line 1 column "), std::string::npos) << o.from_text;
  }
}

// Lines and columns count from 1. A duplicate is reported at the closing quote of the repeated
// key, column 8 of its line, before its value is read. A wrong type points at the last character
// of the number, a missing key at the closing brace, a short array at its closing bracket, and a
// surplus element at its first character.
TEST(RecordRead, TextErrorsSayWhereReadingStopped) {
  struct Case {
    const std::function<Outcome(std::string_view)>& read;
    std::string text;
    std::string error;
  } cases[] = {
      {kMessage, "{\n  \"role\": \"user\",\n  \"role\": \"x\"\n}",
       "duplicate field `role` at line 3 column 8"},
      {kFileOp, "{\n \"file_id\": 1.5 }",
       "invalid type: floating point `1.5`, expected i64 at line 2 column 15"},
      {kFileOp, "{\n}", "missing field `operation` at line 2 column 1"},
      {kFilters, "[null,\nnull]",
       "invalid length 2, expected struct ActionFilters with 6 elements at line 2 column 5"},
      {kFileOp, R"(["m",1,"/a",null,null,"p", 7])", "trailing characters at line 1 column 28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.read(c.text).from_text, c.error);
  }
}

// Faults placed under the unlisted key "extra" must fail too: its value is skipped but still has
// to be valid JSON. The other cases are a byte order mark, text after the end, and a raw tab
// inside a string.
TEST(RecordRead, LexicalFaultsAnywhereFailTheText) {
  std::string deep;
  // The brackets balance, so nesting depth is the only thing wrong with this value.
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  // The base for the cases that add something before or after it. It is read successfully below,
  // so their failures come from the addition.
  const std::string good = R"({"metadata":)" + kMeta + R"(,"messages":[]})";
  const std::string cases[] = {
      "\xEF\xBB\xBF" + good,
      good + " x",
      good + "{}",
      R"({"metadata":)" + kMeta + R"(,"extra":)" + deep + R"(,"messages":[]})",
      R"({"metadata":)" + kMeta + R"(,"extra":[1,],"messages":[]})",
      R"({"metadata":)" + kMeta +
          R"(,"messages":[{"role":"user","text":"a	b","timestamp":"t"}]})",
  };
  // Whitespace after the end is allowed, in contrast to the " x" and "{}" cases.
  EXPECT_TRUE(read_conversation_transcript_json(good + "\n\r\n\t "));
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto r = read_conversation_transcript_json(text);
    // Stops here if the text was accepted, since the next line uses the error.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
  }
}

TEST(RecordRead, AcceptsWhatTheRulesAllow) {
  // Only required keys are given, so the two nullable names must come back unset.
  auto op = read_file_operation_json(with_op(""));
  ASSERT_OK(op);
  EXPECT_EQ(*op, (FileOperation{"move", 3, "/a", std::nullopt, std::nullopt, "p"}));
  // An explicit null means the same as leaving the key out.
  EXPECT_EQ(*read_file_operation_json(with_op(R"(,"new_path":null,"new_name":null)")), *op);
  // Negative ids and empty strings pass; the reader checks types and presence, not whether the
  // content makes sense.
  EXPECT_EQ(
      read_file_operation_json(R"({"operation":"m","file_id":-3,"file_path":"","preview":""})")
          ->file_id,
      -3);
  // A record may also be an array of its values in field order. The id is 2^63-1, the largest i64,
  // one below the value that the error table refuses.
  EXPECT_EQ(read_file_operation_json(R"(["m",9223372036854775807,"/a",null,"n","p"])")->file_id,
            9223372036854775807);

  // No filter is required as a key, but the array form on the next line must still spell out all
  // six nulls.
  EXPECT_EQ(*read_action_filters_json("{}"), ActionFilters{});
  EXPECT_EQ(*read_action_filters_json("[null,null,null,null,null,null]"), ActionFilters{});
  // These two functions take null as a successful read of an empty optional, so the result is
  // checked first and the optional inside it second.
  EXPECT_EQ(deserialize_action_filters("null")->has_value(), false);
  EXPECT_EQ(deserialize_agent_action("null")->has_value(), false);

  // Only messages is required; the conversation id and the title may be missing.
  auto payload = read_save_conversation_request(R"({"messages":[]})");
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, SaveConversationRequest{});
  // The array form works at depth as well: the request, its message list and the message inside it
  // are all arrays.
  payload = read_save_conversation_request(R"(["c1",null,[["user","hi","t",null,null,null]]])");
  ASSERT_OK(payload);
  EXPECT_EQ(payload->conversation_id, "c1");
  EXPECT_EQ(payload->title, std::nullopt);
  ASSERT_EQ(payload->messages.size(), 1u);
  EXPECT_EQ(payload->messages[0].text, "hi");

  // Unlisted keys are skipped, whatever they hold; escaped key letters are the same key.
  auto msg = read_conversation_message_json(
      R"({"id":5,"search_results":[1,{"x":[]}],"\u0072ole":"user","text":"t","timestamp":"ts",)"
      R"("operationDone":null,"id":{"again":true}})");
  ASSERT_OK(msg);
  EXPECT_EQ(msg->role, "user");
  // The input had search_results, which isn't the listed spelling, so it was skipped even though
  // its contents would not make a file list.
  EXPECT_EQ(msg->searchResults, std::nullopt);
  EXPECT_EQ(msg->operationDone, std::nullopt);
  // An empty list gives a set optional with no elements, distinct from the unset one above, and
  // writing keeps that difference as [] or null.
  EXPECT_EQ(read_conversation_message_json("{" + kMsg + R"(,"searchResults":[]})")->searchResults,
            std::vector<FileRecord>{});

  auto action = read_agent_action_json("{" + kAct + R"(,"context_file_ids":null,"filters":null})");
  ASSERT_OK(action);
  EXPECT_EQ(action->context_file_ids, std::nullopt);

  // A whole number is accepted where a double is wanted, though the reverse, 5.0 for an id, is
  // refused.
  auto file = read_file_record_json(file_with("confidence", "1"));
  ASSERT_OK(file);
  EXPECT_EQ(file->confidence, 1.0);
  EXPECT_EQ(file->file_hash, std::nullopt);
  // The replacement adds a second key after the id, so this compares an explicit null with the
  // absent key in kFile.
  EXPECT_EQ(*read_file_record_json(file_with("id", R"(1,"file_hash":null)")),
            *read_file_record_json(kFile));
  EXPECT_EQ(read_file_record_json(file_with("size_bytes", "9223372036854775807"))->size_bytes,
            9223372036854775807);
  // Refused for integer fields, but fine for a double. The comparison can't see the sign, since
  // -0.0 equals 0.0.
  EXPECT_EQ(read_file_record_json(file_with("confidence", "-0"))->confidence, 0.0);
}

// Every record, full of awkward values, written in both layouts and read back from text and
// from a parsed value.
FileRecord full_file(int64_t id) {
  // Given by position, so the order must follow the fields of FileRecord. The path needs quote and
  // backslash escapes, the text holds control characters, and 0.30000000000000004 needs all 17
  // digits to survive. The explicit length 17 keeps the zero byte and the "end" after it; a plain
  // C string would stop at 13 characters.
  return {id,
          "/d\xC3\xA9j\xC3\xA0/\"q\"\\x.pdf",
          "x.pdf",
          "pdf",
          9223372036854775807,
          "abc123",
          std::string("line1\nline2\t\x01\0end", 17),
          "invoice",
          "acme",
          0.30000000000000004,
          "sum",
          entities_to_json(Entities{"V", "1.00", "EUR", {"d"}, "n", {}}),
          embedding_to_json({0.1f, -2.0f}),
          "2024-01-02",
          "content",
          "2024-05-01 09:30:00",
          "2024-05-01 09:30:00",
          true};
}

AgentAction full_action() {
  // Mixes set and unset optionals within one record, and includes negative numbers and the lowest
  // i64, so sign and range are tested on the way out and back.
  return {
      "file_operation",
      "d\xE2\x80\x94",
      "q",
      true,
      {{"move", 1, "/a", "/b", std::nullopt, "p"}, {"delete", -1, "/c", std::nullopt, "n", "p2"}},
      ActionFilters{"invoice", std::nullopt, -5, "2024-01-01", std::nullopt, "ACME"},
      "reply",
      std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 0, 42}};
}

ConversationTranscript full_transcript() {
  ConversationTranscript t{{"id", "T\xF0\x9F\x98\x80", "/f.md", "c", "u", ""}, {}};
  // operationDone is set to false here, which must not come back as unset. The empty strings must
  // likewise stay empty strings and not turn into null.
  t.messages.push_back({"user", "", "", std::nullopt, std::nullopt, false});
  t.messages.push_back({"assistant", "a\r\n", "t", full_action(),
                        std::vector<FileRecord>{full_file(1), full_file(-2)}, true});
  return t;
}

// Writes a record, reads it back twice and compares with ==. The same callable serves both reads,
// so it has to accept a string_view as well as a parsed node.
template <class T, class Read>
void expect_round_trip(const T& record, Read read) {
  // Spacing must make no difference to what is read, so both layouts have to give back the same
  // record.
  for (Layout layout : {Layout::kCompact, Layout::kIndented}) {
    SCOPED_TRACE(layout == Layout::kCompact ? "compact" : "indented");
    std::string text;
    json::Writer w(text, layout);
    write_json(w, record);
    // The conversion is needed: the callable picks its reader by the exact argument type, and a
    // std::string would take the branch meant for parsed values.
    auto from_text = read(std::string_view(text));
    ASSERT_OK(from_text) << text;
    EXPECT_EQ(*from_text, record);
    auto tree = json::parse(text);
    ASSERT_OK(tree);
    auto from_value = read(*tree);
    ASSERT_OK(from_value);
    EXPECT_EQ(*from_value, record);
  }
}

TEST(RecordRead, EveryRecordRoundTrips) {
  auto rt = [](const auto& record, auto text_reader, auto value_reader) {
    expect_round_trip(record, [&](const auto& in) {
      // Decided at compile time, so the branch not taken isn't compiled for an argument type its
      // reader can't accept.
      if constexpr (std::is_same_v<std::decay_t<decltype(in)>, std::string_view>) {
        return text_reader(in);
      } else {
        return value_reader(in);
      }
    });
  };
// The casts choose the overloads from the type of the record, with decay stripping the reference
// that an expression such as an indexed element has. Records built with commas need their own
// parentheses at the call, because braces don't stop the preprocessor from splitting arguments.
#define RT(record, fn)                                                                      \
  rt(record, static_cast<Result<std::decay_t<decltype(record)>> (*)(std::string_view)>(fn), \
     static_cast<Result<std::decay_t<decltype(record)>> (*)(const json::Node&)>(fn))
  RT(full_file(5), read_file_record_json);
  // Covers the state with nothing filled in, where the unset optionals are written as null and
  // must come back unset.
  RT(FileRecord{}, read_file_record_json);
  RT((Category{1, "n", true, true, "#fff", "t", -1}), read_category_json);
  RT((WatchedFolder{1, "/w", "t"}), read_watched_folder_json);
  // The extra data is a string that happens to hold JSON, so its quotes are escaped on writing and
  // it must return as the same string.
  RT((ActivityLogEntry{1, "move", 3, "/a", "/b", "a", "b", R"({"error":"x"})", true, "t", "b",
                       "T"}),
     read_activity_log_entry_json);
  RT(ActivityLogEntry{}, read_activity_log_entry_json);
  RT((SearchResult{full_file(3), 1e-300, {"a", "b"}}), read_search_result_json);
  RT((Entities{"V", std::nullopt, "EUR", {"2024-01-01", "x"}, std::nullopt, {"A", "B"}}),
     read_entities_json);
  RT((ClassificationResult{"c", "cl", "t", "s", 0.5, "sum", Entities{}}),
     read_classification_result_json);
  RT(full_action(), read_agent_action_json);
  RT(AgentAction{}, read_agent_action_json);
  RT((ActionFilters{std::nullopt, "c", 0, std::nullopt, "d", std::nullopt}),
     read_action_filters_json);
  // Refers into a temporary action, which lives until the whole rt call is over, so the reference
  // stays valid during the checks.
  RT(full_action().file_operations[0], read_file_operation_json);
  RT(full_transcript().messages[1], read_conversation_message_json);
  RT(full_transcript().metadata, read_conversation_summary_json);
  RT(full_transcript(), read_conversation_transcript_json);
  // Bare lists have readers of their own, tested here and in the next two calls without an
  // enclosing record.
  RT(full_transcript().messages, read_conversation_message_list);
  RT(full_action().file_operations, read_file_operation_list);
  RT((std::vector<FileRecord>{full_file(1), full_file(2)}), read_file_record_list);
#undef RT
}

}  // namespace
}  // namespace quelvora
