/*
 * Follows a page's request from raw text to answer: the body is parsed into a PageCall, its name
 * is matched against the framework calls, and the arguments are read as dialog options or event
 * names. FrameworkCalls joins these steps and replies through a Responder, which the last bridge
 * test drives with a fake picker. Answers are JSON text, while failures are plain messages whose
 * wording is fixed here. A separate test covers looking up the embedded front-end files and their
 * MIME types.
 */
#include "platform/host_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/assets.h"

namespace quelvora::platform {
namespace {

TEST(HostBridgeTest, ReadsPageCalls) {
  struct Case {
    std::string body;
    bool ok;
    // Holds the expected command when ok is true and the expected error message otherwise.
    const char* cmd_or_error;
    const char* args;
  };
  // Absent and null arguments both become an empty object. Depth is counted on real brackets only:
  // 600 nested arrays are valid JSON yet refused, while brackets inside a string pass.
  const Case cases[] = {
      {R"({"cmd":"cmd_get_files","args":{"a":1}})", true, "cmd_get_files", R"({"a":1})"},
      {R"({"cmd":"cmd_get_files"})", true, "cmd_get_files", "{}"},
      {R"({"cmd":"cmd_get_files","args":null})", true, "cmd_get_files", "{}"},
      {R"({"cmd":"x","args":{"k":"\u00e9\ud83d\ude00"}})", true, "x", "{\"k\":\"é😀\"}"},
      {R"({"args":{}})", false, "the request has no \"cmd\" text", ""},
      {R"({"cmd":5})", false, "the request has no \"cmd\" text", ""},
      {R"({"cmd":"x","args":[1]})", false, "\"args\" must be a JSON object", ""},
      {R"([1,2])", false, "the request must be a JSON object", ""},
      {R"({"cmd":)", false, "the request is not valid JSON", ""},
      {"{\"cmd\":\"x\",\"args\":{\"k\":\"\xff\"}}", false, "the request is not valid JSON", ""},
      {R"({"cmd":"x","args":{"k":"[[[[{{{{"}})", true, "x", R"({"k":"[[[[{{{{"})"},
      {"{\"cmd\":\"x\",\"args\":{\"k\":" + std::string(600, '[') + std::string(600, ']') + "}}",
       false, "the request nests too deeply", ""},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because the nesting row alone holds 1200 brackets.
    SCOPED_TRACE(c.body.substr(0, 80));
    auto call = parse_page_call(c.body);
    // This has to stop the test on a mismatch, since the lines below read either the value or the
    // error, and only one of them exists.
    ASSERT_EQ(call.has_value(), c.ok) << (call ? "" : call.error().message);
    if (c.ok) {
      EXPECT_EQ(call->cmd, c.cmd_or_error);
      EXPECT_EQ(compact_json(call->args), c.args);
    } else {
      EXPECT_EQ(call.error().message, c.cmd_or_error);
    }
  }
}

// The dispatcher's strict reader must see what the page sent, not a re-written copy.
TEST(HostBridgeTest, HandsOnTheArgumentsAsWritten) {
  struct Case {
    std::string body;
    const char* args_text_or_error;
    bool ok;
  };
  // Parsing and printing again would keep just one of the two fileId members and lose the original
  // spacing, so the text must be cut from the body itself. The cut must respect strings: a brace
  // inside "}" does not end the object, and an escaped "args" inside a value is not the key.
  // Repeated names are passed on within the arguments but refused for cmd and args themselves.
  const Case cases[] = {
      {R"({"cmd":"x","args":{"fileId":1,"fileId":2}})", R"({"fileId":1,"fileId":2})", true},
      {R"({"cmd":"x","args":{"fileId":-0}})", R"({"fileId":-0})", true},
      {R"({ "args" : { "a" : [1, {"b":"}"}] } , "cmd" : "x" })", R"({ "a" : [1, {"b":"}"}] })",
       true},
      {R"({"cmd":"x","k":"\"args\"","args":{"q":"a\"b"}})", R"({"q":"a\"b"})", true},
      {R"({"cmd":"x"})", "{}", true},
      {R"({"cmd":"x","args":null})", "{}", true},
      {R"({"cmd":"a","cmd":"b"})", "the request names \"cmd\" twice", false},
      {R"({"cmd":"a","args":{},"args":{"k":1}})", "the request names \"args\" twice", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto call = parse_page_call(c.body);
    ASSERT_EQ(call.has_value(), c.ok) << (call ? "" : call.error().message);
    if (c.ok) {
      EXPECT_EQ(call->args_text, c.args_text_or_error);
    } else {
      EXPECT_EQ(call.error().message, c.args_text_or_error);
    }
  }
}

// Matching is case-sensitive, so "plugin:App" is not "plugin:app". An ordinary command gives
// kNone, which tells the caller that it is not a framework call.
TEST(HostBridgeTest, FrameworkCallNamesAreExact) {
  EXPECT_EQ(framework_call_of("plugin:dialog|open"), FrameworkCall::kDialogOpen);
  EXPECT_EQ(framework_call_of("plugin:event|listen"), FrameworkCall::kEventListen);
  EXPECT_EQ(framework_call_of("plugin:event|unlisten"), FrameworkCall::kEventUnlisten);
  EXPECT_EQ(framework_call_of("plugin:app|version"), FrameworkCall::kAppVersion);
  EXPECT_EQ(framework_call_of("plugin:App|version"), FrameworkCall::kNone);
  EXPECT_EQ(framework_call_of("cmd_get_files"), FrameworkCall::kNone);
}

TEST(HostBridgeTest, DialogOptionsAndAnswers) {
  auto opts = read_dialog_options(
      nlohmann::json::parse(R"({"options":{"directory":true,"multiple":true,"title":"Pick"}})"));
  ASSERT_TRUE(opts);
  EXPECT_TRUE(opts->directory);
  EXPECT_TRUE(opts->multiple);
  EXPECT_EQ(opts->title, "Pick");
  // Leaving out "options" altogether is valid and gives the defaults.
  auto defaults = read_dialog_options(nlohmann::json::object());
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->directory);
  // A value of the wrong type is an error; it does not fall back to the default.
  EXPECT_FALSE(read_dialog_options(nlohmann::json::parse(R"({"options":{"multiple":"yes"}})")));

  using Paths = std::optional<std::vector<std::string>>;
  struct Case {
    Paths paths;
    bool multiple;
    const char* answer;
  };
  // No paths answer null, whether the list is absent or empty. With multiple off the answer is the
  // first path as a bare string, not an array of one. Path bytes need not be UTF-8, so a bad byte
  // becomes U+FFFD to keep the answer valid JSON.
  const Case cases[] = {
      {std::nullopt, true, "null"},
      {Paths(std::vector<std::string>{}), true, "null"},
      {Paths({"/a", "/b \"c\""}), true, R"(["/a","/b \"c\""])"},
      {Paths({"/a", "/b"}), false, R"("/a")"},
      {Paths({"/x\xff"}), false, "\"/x\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(dialog_answer_json(c.paths, c.multiple), c.answer);
  }
}

TEST(HostBridgeTest, EventIdsCheckNames) {
  EventIds ids;
  auto first = ids.listen(nlohmann::json::parse(R"({"event":"indexing_progress"})"));
  auto second = ids.listen(nlohmann::json::parse(R"({"event":"classify_progress"})"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // The name must be present, be text, be non-empty and contain no space.
  for (const char* bad : {R"({})", R"({"event":3})", R"({"event":""})", R"({"event":"a b"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ids.listen(nlohmann::json::parse(bad)));
  }
  auto gone = ids.unlisten(nlohmann::json::parse(R"({"event":"indexing_progress","eventId":1})"));
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, "null");
  // The id must be a JSON number; the same digits as text are refused.
  EXPECT_FALSE(ids.unlisten(nlohmann::json::parse(R"({"event":"x","eventId":"1"})")));
}

// A picker that answers at once with the folders it was given, and remembers what it was asked.
class FixedPickerCalls final : public FrameworkCalls {
 public:
  // The base class takes the version text that plugin:app|version answers with, as a quoted JSON
  // string.
  FixedPickerCalls() : FrameworkCalls("1.2.3") {}
  // Records each request that reached the picker, so a test can tell a refusal made before it from
  // an answer made by it.
  std::vector<DialogOptions> opened;

 private:
  void open_dialog_impl(const DialogOptions& options, Responder responder) override {
    opened.push_back(options);
    // Two folders are given whatever was asked, so the multiple option alone decides between "/a"
    // and the whole array.
    responder.ok(dialog_answer_json(std::vector<std::string>{"/a", "/b"}, options.multiple));
  }
};

TEST(HostBridgeTest, FrameworkCallsAnswerOnceForBothHosts) {
  struct Case {
    const char* cmd;
    const char* args;
    bool ok;
    const char* answer;
    bool picker_opened;
  };
  const Case cases[] = {
      {"plugin:app|version", "{}", true, R"("1.2.3")", false},
      {"plugin:event|listen", R"({"event":"indexing_progress"})", true, "1", false},
      {"plugin:event|listen", R"({"event":"a b"})", false,
       "invalid args `event` for command `listen`: Event name must include only alphanumeric "
       "characters, `-`, `/`, `:` and `_`.",
       false},
      {"plugin:event|unlisten", R"({"event":"indexing_progress","eventId":1})", true, "null",
       false},
      {"plugin:event|unlisten", R"({"event":"indexing_progress"})", false,
       "invalid args `eventId` for command `unlisten`: expected an integer", false},
      {"plugin:dialog|open", R"({"options":{"directory":true}})", true, R"("/a")", true},
      {"plugin:dialog|open", R"({"options":{"multiple":true}})", true, R"(["/a","/b"])", true},
      // A bad option is answered by the switch; no picker opens for it.
      {"plugin:dialog|open", R"({"options":{"multiple":"yes"}})", false,
       "invalid args `options` for command `open`: expected a boolean", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    // A new object for each row restarts the event ids, which is why the listen row can expect
    // exactly "1".
    FixedPickerCalls calls;
    ASSERT_TRUE(FrameworkCalls::handles(c.cmd));
    // No row expects an empty answer, so a call that never replies fails the comparison below.
    bool ok = false;
    std::string answer;
    // The arguments are given twice, parsed and as written, in the shape that parse_page_call
    // produces.
    calls.answer(PageCall{c.cmd, nlohmann::json::parse(c.args), c.args},
                 Responder([&](bool answered_ok, std::string payload) {
                   ok = answered_ok;
                   answer = std::move(payload);
                 }));
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(calls.opened.size(), c.picker_opened ? 1u : 0u);
  }
  EXPECT_FALSE(FrameworkCalls::handles("cmd_get_files"));
}

TEST(AssetsTest, ServesTheEmbeddedFront) {
  struct Case {
    const char* path;
    bool found;
    const char* mime;
  };
  // "/" stands for index.html, and the leading slash is optional. Package and build files are not
  // found even though they belong to the project, and ".." does not climb out of the embedded set.
  const Case cases[] = {
      {"/", true, "text/html; charset=utf-8"},
      {"/index.html", true, "text/html; charset=utf-8"},
      {"bridge.js", true, "text/javascript; charset=utf-8"},
      {"/nope.js", false, ""},
      {"/../CMakeLists.txt", false, ""},
      {"/package.json", false, ""},
      {"/node_modules/preact/package.json", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = find_asset(c.path);
    ASSERT_EQ(asset.has_value(), c.found);
    // There is no asset to look into for the rows that expect none.
    if (!c.found) continue;
    EXPECT_EQ(asset->mime, c.mime);
    EXPECT_GT(asset->size, 0u);
  }
  auto index = find_asset("/");
  ASSERT_TRUE(index);
  // The length comes from the asset's own size, so the search does not depend on a terminating
  // zero.
  std::string_view text(reinterpret_cast<const char*>(index->data), index->size);
  EXPECT_NE(text.find("<title>Quelvora</title>"), std::string_view::npos);
  EXPECT_EQ(mime_type_for("logo.png"), "image/png");
  // An unknown extension falls back to the generic binary type.
  EXPECT_EQ(mime_type_for("x.unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace quelvora::platform
