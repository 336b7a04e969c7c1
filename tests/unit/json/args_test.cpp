/*
 * Checks the helpers that take one typed value out of a command's JSON arguments, and the exact
 * wording of their refusals. The tests parse a literal object into a tree, then hand it to a
 * helper with a key and the command name. Plain values come back directly, while records go
 * through a reader function passed as the last argument. Refusals are compared as whole messages,
 * so a changed word in a helper or a reader fails here.
 */
#include "json/args.h"

#include <gtest/gtest.h>

#include <string>

#include "db/records_json.h"
#include "support/test_kit.h"

namespace quelvora::json {
namespace {

// A fatal gtest assertion cannot stand in a function that returns a value, so a parse failure is
// recorded and an empty Node goes back, instead of an error being dereferenced.
Node args_of(const char* text) {
  auto n = parse(text);
  EXPECT_OK(n);
  return n ? std::move(*n) : Node();
}

TEST(IpcArgs, ScalarsFollowTheArgumentRules) {
  // `big` is 2^63, one more than an i64 holds, and `-0` parses as a float, so both are refused as
  // i64, with different reasons: a wrong value for the first, a wrong type for the second.
  const Node args = args_of(
      R"({"fileId":5,"big":9223372036854775808,"neg":-0,"s":"5","name":"x","nul":null,"yes":true,)"
      R"("twice":"a","twice":"b"})");
  const char* cmd = "cmd_get_file_preview";
  EXPECT_EQ(*arg_i64(args, "fileId", cmd), 5);
  EXPECT_EQ(*arg_text(args, "name", cmd), "x");
  EXPECT_EQ(*arg_text(args, "twice", cmd), "b");  // a parsed map keeps the last
  EXPECT_EQ(*arg_bool(args, "yes", cmd), true);
  // The star unwraps only the result and leaves an optional, so "read, but nothing there" stays
  // apart from "refused". Null and a missing key both count as nothing there.
  EXPECT_EQ(*arg_optional_text(args, "nul", cmd), std::nullopt);
  EXPECT_EQ(*arg_optional_text(args, "absent", cmd), std::nullopt);
  EXPECT_EQ(*arg_optional_text(args, "name", cmd), "x");
  EXPECT_EQ(*arg_optional_bool(args, "absent", cmd), std::nullopt);
  EXPECT_EQ(*arg_optional_bool(args, "yes", cmd), true);

  // A read that succeeds when it should not yields "ok", which matches none of the expected
  // messages.
  const auto error_of = [](const auto& r) { return r ? std::string("ok") : r.error().message; };
  struct Case {
    std::string got;
    const char* error;
  } cases[] = {
      {error_of(arg_i64(args, "absent", cmd)),
       "invalid args `absent` for command `cmd_get_file_preview`: command cmd_get_file_preview "
       "missing required key absent"},
      {error_of(arg_i64(args, "s", cmd)),
       "invalid args `s` for command `cmd_get_file_preview`: invalid type: string \"5\", expected "
       "i64"},
      {error_of(arg_i64(args, "big", cmd)),
       "invalid args `big` for command `cmd_get_file_preview`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {error_of(arg_i64(args, "neg", cmd)),
       "invalid args `neg` for command `cmd_get_file_preview`: invalid type: floating point "
       "`-0.0`, "
       "expected i64"},
      {error_of(arg_text(args, "nul", cmd)),
       "invalid args `nul` for command `cmd_get_file_preview`: invalid type: null, expected a "
       "string"},
      {error_of(arg_bool(args, "fileId", cmd)),
       "invalid args `fileId` for command `cmd_get_file_preview`: invalid type: integer `5`, "
       "expected a boolean"},
      {error_of(arg_optional_bool(args, "name", cmd)),
       "invalid args `name` for command `cmd_get_file_preview`: invalid type: string \"x\", "
       "expected a boolean"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.error);
  }
  // Not an object: every key is absent.
  EXPECT_FALSE(arg_text(args_of("[1]"), "0", cmd));
  EXPECT_EQ(*arg_optional_text(args_of("null"), "k", cmd), std::nullopt);
}

TEST(IpcArgs, RecordsAreReadByTheirReaders) {
  // `operation` has an unknown key `x` that must not disturb the read. `long` gives the record as
  // an array, one element more than the reader takes.
  const Node args = args_of(
      R"({"operation":{"operation":"delete","file_id":3,"file_path":"/a","preview":"p","x":1},)"
      R"("bad":{"operation":"delete","file_path":"/a","preview":"p"},"long":["m",1,"/a",null,null,"p",7],)"
      R"("filters":null,"emptyFilters":{},"arrayFilters":[],"payload":{"messages":[]}})");
  auto op = arg_record<FileOperation>(args, "operation", "cmd_execute_file_operation",
                                      read_file_operation_json);
  ASSERT_OK(op);
  EXPECT_EQ(op->file_id, 3);

  const auto error_of = [&](const char* key) {
    auto r = arg_record<FileOperation>(args, key, "cmd_execute_file_operation",
                                       read_file_operation_json);
    return r ? std::string("ok") : r.error().message;
  };
  EXPECT_EQ(error_of("bad"),
            "invalid args `bad` for command `cmd_execute_file_operation`: missing field `file_id`");
  EXPECT_EQ(
      error_of("long"),
      "invalid args `long` for command `cmd_execute_file_operation`: invalid length 7, expected "
      "fewer elements in array");
  EXPECT_EQ(error_of("operationX"),
            "invalid args `operationX` for command `cmd_execute_file_operation`: command "
            "cmd_execute_file_operation missing required key operationX");

  const auto filters = [&](const char* key) {
    return arg_optional_record<ActionFilters>(args, key, "cmd_search_files",
                                              read_action_filters_json);
  };
  // Null and a missing key give no record, but `{}` gives a record with default fields. An empty
  // array is neither: it is taken as the fields in order, and none of the six is there.
  EXPECT_EQ(*filters("filters"), std::nullopt);
  EXPECT_EQ(*filters("absent"), std::nullopt);
  EXPECT_EQ(*filters("emptyFilters"), ActionFilters{});
  EXPECT_EQ(
      filters("arrayFilters").error().message,
      "invalid args `arrayFilters` for command `cmd_search_files`: invalid length 0, expected "
      "struct ActionFilters with 6 elements");

  auto payload = arg_record<SaveConversationRequest>(args, "payload", "cmd_save_conversation",
                                                     read_save_conversation_request);
  ASSERT_OK(payload);
  EXPECT_TRUE(payload->messages.empty());
}

}  // namespace
}  // namespace quelvora::json
