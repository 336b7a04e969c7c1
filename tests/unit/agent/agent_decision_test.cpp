/*
 * Checks the agent's two prompt builders and the two stages that turn a chat reply into an
 * AgentAction. The prompt tests compare the built text with a template fixture or a literal.
 * read_agent_reply takes JSON that is already parsed and fills in defaults, while
 * action_from_reply starts from the raw content and finish reason, falls back to an answer when it
 * cannot use them, and attaches the context ids. For searches it also reports date bounds it could
 * not read. The tables trace each row's text or name, so a failure shows which row it came from.
 */
#include "agent/agent_decision.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/records_json.h"
#include "support/test_kit.h"

namespace quelvora::ai {
namespace {

using test_support::read_file;

// The template as written, placeholders filled by plain replacement of "{}" at its two places.
std::string expected_prompt(const std::string& categories, const std::string& context) {
  // The path is built from the QV_SOURCE_DIR macro, so the source tree has to be present when the
  // test runs.
  std::string t =
      read_file(std::string(QV_SOURCE_DIR) + "/tests/fixtures/agent/system_prompt_template.txt");
  // The marker spans both placeholders and the text between them, so one find locates both
  // insertions. Changing even a blank line in that stretch of the fixture makes the lookup fail.
  const std::string cat_marker = "Available categories: {}\n\n{}\n";
  std::size_t at = t.find(cat_marker);
  EXPECT_NE(at, std::string::npos);
  // EXPECT_NE records the failure but does not leave the function, and the arithmetic below would
  // wrap round on npos and give a garbled prompt.
  if (at == std::string::npos) return {};
  // Joining pieces, instead of replacing in place, means braces inside the inserted values are not
  // looked at again.
  return t.substr(0, at) + "Available categories: " + categories + "\n\n" + context + "\n" +
         t.substr(at + cat_marker.size());
}

TEST(AgentDecision, SystemPromptIsTheTemplateWithItsTwoInsertions) {
  struct Case {
    std::vector<std::string> categories;
    std::string joined;
  };
  const Case cases[] = {
      {{"invoice", "contract", "My {stuff}"}, "invoice, contract, My {stuff}"},
      {{}, ""},
  };
  // The literal "{}" at the end must survive. A builder that goes on replacing placeholders in
  // text it has already inserted would change it.
  const std::string context = "Known folders:\n- None\n\nRecent files sample:\n- None\n\nP {}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joined);
    std::string prompt = build_system_prompt(c.categories, context);
    EXPECT_EQ(prompt, expected_prompt(c.joined, context));
    // The comparison above would also pass if both texts ended in a line feed, so its absence is
    // checked separately.
    EXPECT_NE(prompt.back(), '\n');
  }
  // With both insertions empty, four line feeds follow the label: three from the stretch with the
  // placeholders and one that opens the text after it. No word such as "None" is put in for an
  // empty list.
  EXPECT_NE(build_system_prompt({}, "").find("Available categories: \n\n\n\nRespond ONLY"),
            std::string::npos);
}

// The request goes in whole, so a "User request: " prefix it already carries stays behind the
// "User query: " label.
TEST(AgentDecision, UserMessageTemplate) {
  EXPECT_EQ(
      build_user_message("User request: hi", "ID:1 | a"),
      "User query: User request: hi\n\nCurrent indexed files context (recent files):\nID:1 | a");
}

// Each reply content read as the action's JSON answer, before the context ids are added.
TEST(AgentDecision, ReadingRulesTable) {
  struct Case {
    std::string reply;
    // Holds one of three kinds of expectation. Text starting with a brace is the whole serialised
    // action, "none" means that no filters were read, and anything else is the filter limit alone,
    // with "null" for an unset one.
    std::string action_json;
  };
  // Expected both for a reply that is not an object, such as a list or a bare string, and for
  // fields of the wrong type: a numeric action_type or a quoted "true" is replaced by its default.
  const std::string search_defaults =
      R"({"action_type":"search","description":"","search_query":null,"apply_keyword_filter":false,)"
      R"("file_operations":[],"filters":null,"response_text":null,"context_file_ids":null})";
  // A limit counts only when written as an integer that fits: -2 is kept, while 5.0, 1e2 and
  // 9223372036854775808, one above the signed 64-bit maximum, read as unset. Bad entries in
  // file_operations are not dropped: the list of four, starting with a bare 1, still gives four
  // operations, and the ids "7" and 3.5 become 0. An empty new_name stays distinct from null, and
  // of two equal keys the later one wins.
  const Case cases[] = {
      {R"({"action_type":"search"})", search_defaults},
      {R"([1,2])", search_defaults},
      {R"("answer")", search_defaults},
      {R"({"action_type":7,"description":null,"apply_keyword_filter":"true"})", search_defaults},
      {R"({"action_type":"answer","response_text":"Total 5"})",
       R"({"action_type":"answer","description":"","search_query":null,"apply_keyword_filter":false,)"
       R"("file_operations":[],"filters":null,"response_text":"Total 5","context_file_ids":null})"},
      {R"({"action_type":"search","search_query":"","apply_keyword_filter":true,"filters":{}})",
       R"({"action_type":"search","description":"","search_query":"","apply_keyword_filter":true,)"
       R"("file_operations":[],"filters":{"category":null,"cluster":null,"limit":null,)"
       R"("date_from":null,"date_to":null,"vendor":null},"response_text":null,)"
       R"("context_file_ids":null})"},
      {R"({"filters":{"limit":5,"category":"invoice","vendor":3,"date_from":"2024-01-01"}})",
       R"({"action_type":"search","description":"","search_query":null,"apply_keyword_filter":false,)"
       R"("file_operations":[],"filters":{"category":"invoice","cluster":null,"limit":5,)"
       R"("date_from":"2024-01-01","date_to":null,"vendor":null},"response_text":null,)"
       R"("context_file_ids":null})"},
      {R"({"filters":{"limit":-2}})", R"(-2)"},
      {R"({"filters":{"limit":5.0}})", R"(null)"},
      {R"({"filters":{"limit":1e2}})", R"(null)"},
      {R"({"filters":{"limit":9223372036854775808}})", R"(null)"},
      {R"({"filters":{"limit":"5"}})", R"(null)"},
      {R"({"filters":null})", R"(none)"},
      {R"({"filters":[1]})", R"(none)"},
      {R"({"action_type":"move_files","file_operations":[1,{"operation":"move","file_id":"7"},)"
       R"({"operation":"rename","file_id":12,"file_path":"/a/b.pdf","new_path":null,)"
       R"("new_name":"","preview":"Rename"},{"file_id":3.5}]})",
       R"({"action_type":"move_files","description":"","search_query":null,)"
       R"("apply_keyword_filter":false,"file_operations":[)"
       R"({"operation":"","file_id":0,"file_path":"","new_path":null,"new_name":null,"preview":""},)"
       R"({"operation":"move","file_id":0,"file_path":"","new_path":null,"new_name":null,"preview":""},)"
       R"({"operation":"rename","file_id":12,"file_path":"/a/b.pdf","new_path":null,"new_name":"",)"
       R"("preview":"Rename"},)"
       R"({"operation":"","file_id":0,"file_path":"","new_path":null,"new_name":null,"preview":""}],)"
       R"("filters":null,"response_text":null,"context_file_ids":null})"},
      {R"({"action_type":"a","action_type":"b","file_operations":{"operation":"move"}})",
       R"({"action_type":"b","description":"","search_query":null,"apply_keyword_filter":false,)"
       R"("file_operations":[],"filters":null,"response_text":null,"context_file_ids":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto value = json::parse(c.reply);
    // Each reply in this table is valid JSON. Content that does not parse is covered through
    // action_from_reply in the next test.
    ASSERT_OK(value);
    AgentAction action = read_agent_reply(*value);
    if (c.action_json == "none") {
      // Filters given as null or as a list count as absent, unlike an empty object, which yields
      // filters with each field unset.
      EXPECT_FALSE(action.filters.has_value());
    } else if (c.action_json.front() != '{') {
      ASSERT_TRUE(action.filters.has_value());
      std::string limit = action.filters->limit ? std::to_string(*action.filters->limit) : "null";
      EXPECT_EQ(limit, c.action_json);
    } else {
      // Comparing serialised text also pins the field order and the writing of unset values as
      // null.
      EXPECT_EQ(agent_action_to_json(action), c.action_json);
    }
  }
}

TEST(AgentDecision, ContextIdsAndFallbacks) {
  // Descending order, so sorting the ids on the way would break the equality check below.
  const std::vector<int64_t> ids = {9, 4};
  struct Case {
    std::string name;
    ChatReply reply;
    std::string type, description;
    std::optional<std::string> response;
    bool has_ids;
  };
  // The "length" finish reason decides before the content counts: that row holds a valid search
  // and still becomes an answer. Code fences are not stripped and trailing words spoil the parse,
  // but surrounding white space is accepted. The ids go to each result here whose type is not
  // exactly "search", so "Search" gets them too.
  const Case cases[] = {
      {"cut-off reply",
       {R"({"action_type":"search"})", "length"},
       "answer",
       "Truncation fallback",
       "Request too complex, please try a more specific query.",
       true},
      {"fenced block",
       {"```json\n{\"action_type\":\"search\"}\n```", "stop"},
       "answer",
       "Parse fallback",
       "I could not process that request.",
       true},
      {"sentence after the value",
       {R"({"action_type":"answer"} done)", "stop"},
       "answer",
       "Parse fallback",
       "I could not process that request.",
       true},
      {"empty content",
       {"", std::nullopt},
       "answer",
       "Parse fallback",
       "I could not process that request.",
       true},
      {"white space around is fine",
       {" \n{\"action_type\":\"search\"}\r\n", "stop"},
       "search",
       "",
       std::nullopt,
       false},
      {"letter case counts",
       {R"({"action_type":"Search"})", "stop"},
       "Search",
       "",
       std::nullopt,
       true},
      {"an answer",
       {R"({"action_type":"answer","response_text":"x"})", "stop"},
       "answer",
       "",
       "x",
       true},
      {"other finish reasons read the content",
       {R"({"action_type":"search"})", "content_filter"},
       "search",
       "",
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentAction a = action_from_reply(c.reply, ids);
    EXPECT_EQ(a.action_type, c.type);
    EXPECT_EQ(a.description, c.description);
    EXPECT_EQ(a.response_text, c.response);
    if (c.has_ids) {
      EXPECT_EQ(a.context_file_ids, ids);
    } else {
      EXPECT_FALSE(a.context_file_ids.has_value());
    }
  }
  // A reply of megabytes leaves a bounded excerpt on both of its lines.
  const std::string huge = "not json " + std::string(3 * 1024 * 1024, 'x');
  ::testing::internal::CaptureStderr();
  AgentAction fallback = action_from_reply({huge, "stop"}, ids);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fallback.description, "Parse fallback");
  // The content is 9 + 3,145,728 = 3,145,737 bytes. The first 65,536 are kept, so the note reports
  // 3,080,201 more.
  const std::string excerpt = huge.substr(0, 64 * 1024) + " [... " +
                              std::to_string(huge.size() - 64 * 1024) + " more bytes left out]";
  // rfind with position 0 can match only at the start, so this tests a prefix. The parser's own
  // message, between the two labels, is left open.
  EXPECT_EQ(log.rfind("RAW AI RESPONSE: " + excerpt + "\nPARSE ERROR: ", 0), 0u);
  EXPECT_NE(log.find(" | RAW: " + excerpt + "\n"), std::string::npos);
  // Two excerpts take a little over 128 KiB. The 192 KiB limit leaves room for labels and the
  // parser message, but not for a third copy.
  EXPECT_LT(log.size(), 3 * 64 * 1024u);

  // No file lines still gives an empty list, not none, for an answer.
  AgentAction empty = action_from_reply({R"({"action_type":"answer"})", "stop"}, {});
  ASSERT_TRUE(empty.context_file_ids.has_value());
  EXPECT_TRUE(empty.context_file_ids->empty());
}

}  // namespace
}  // namespace quelvora::ai

namespace quelvora::ai {
namespace {

// A bound the search cannot read widens it to every date; the reply names that bound.
TEST(AgentDecision, AnUnreadableDateBoundIsNamedInTheReply) {
  struct Case {
    std::string reply;
    std::optional<std::string> response;
  };
  // Shared ending for one bad bound. When both are bad the sentence closes with "them", so that
  // row spells it out.
  const std::string tail =
      " could not be read as a date (YYYY, YYYY-MM or YYYY-MM-DD), so the search ignores it.";
  // The note follows response_text, or the description when there is no response, and stands alone
  // when both are missing. A correct shape is not enough: 2019-02-30 and month 13 are refused,
  // while spaces around a valid date are accepted. An answer with a bad bound is left as it is.
  const Case cases[] = {
      {R"({"action_type":"search","response_text":"I will show invoices.",)"
       R"("filters":{"date_from":"March 2019"}})",
       "I will show invoices. The start date \"March 2019\"" + tail},
      {R"({"action_type":"search","response_text":"Invoices.","filters":{"date_to":"2019/03"}})",
       "Invoices. The end date \"2019/03\"" + tail},
      {R"({"action_type":"search","response_text":"Invoices.",)"
       R"("filters":{"date_from":"2019-02-30","date_to":"2019-13"}})",
       "Invoices. The start date \"2019-02-30\" and the end date \"2019-13\" could not be read as "
       "a date (YYYY, YYYY-MM or YYYY-MM-DD), so the search ignores them."},
      {R"({"action_type":"search","description":"Show invoices.",)"
       R"("filters":{"date_from":"2019","date_to":"spring"}})",
       "Show invoices. The end date \"spring\"" + tail},
      {R"({"action_type":"search","filters":{"date_from":"March 2019"}})",
       "The start date \"March 2019\"" + tail},
      {R"({"action_type":"search","response_text":"Invoices.",)"
       R"("filters":{"date_from":"2019-03","date_to":" 2019-03-31 "}})",
       "Invoices."},
      {R"({"action_type":"search","response_text":"All.","filters":{}})", "All."},
      {R"({"action_type":"answer","response_text":"Two.","filters":{"date_from":"x"}})", "Two."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ::testing::internal::CaptureStderr();
    // Anything logged by this call is captured and dropped, as only the response text is judged
    // here.
    AgentAction a = action_from_reply({c.reply, "stop"}, {});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.response_text, c.response);
  }
}

}  // namespace
}  // namespace quelvora::ai
