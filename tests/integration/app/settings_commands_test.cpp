/*
 * Runs the settings commands through the fixture's ok and fail helpers and compares their JSON
 * answers and error texts exactly. The key test feeds one running state through a table of inputs,
 * so each case also checks what the case before it left stored. The cancel and reset tests reach
 * into state_ directly, to set up what a command should change and to look at it afterwards.
 */
#include <future>
#include <thread>

#include "app_fixture.h"

namespace quelvora::app::testing {
namespace {

using SettingsCommands = AppFixture;

// The key as typed or pasted (JSON escapes): surrounding white space goes; what is left must be
// visible ASCII of at most 512 bytes, or it is refused and the key before stays.
TEST_F(SettingsCommands, TheKeyIsTrimmedAndAnythingButAKeyIsRefused) {
  EXPECT_EQ(ok("cmd_get_api_key"), "\"\"");  // empty after every start
  const char* kBad =
      "The API key contains spaces, control characters (such as a line break) or letters outside "
      "ASCII; enter it again without them";
  const char* kLong = "The API key is too long (more than 512 bytes); enter the key alone";
  struct Case {
    // Pasted unchanged between JSON quotes, so a raw string here holds JSON escapes for the
    // command's parser to decode, while an ordinary literal puts its bytes there directly.
    std::string typed;
    // Also written with JSON escapes; the loop decodes it before comparing.
    const char* stored;  // nullptr: refused with `error`
    const char* error = nullptr;
  };
  // Exactly at the limit: 512 bytes pass, and still pass with three spaces around them, so the
  // length counts after trimming; 513 are refused. The table keeps pointers into this string, so
  // it must outlive the cases.
  const std::string longest(512, 'k');
  const Case cases[] = {
      {"sk-plain", "sk-plain"},
      {"", ""},
      {R"(sk-\"quoted\"\\)", R"(sk-\"quoted\"\\)"},
      {longest, longest.c_str()},
      {R"(\tsk-tab\r\n)", "sk-tab"},
      {R"(\u00a0sk-nbsp\u3000)", "sk-nbsp"},
      {R"(sk-line-sep\u2028)", "sk-line-sep"},
      {"  " + longest + " ", longest.c_str()},
      {longest + "k", nullptr, kLong},
      {std::string(5 * 1024 * 1024, 'k'), nullptr, kLong},
      {R"(sk-nbsp\u00a0inside)", nullptr, kBad},
      {R"(sk-\u00fc)", nullptr, kBad},
      {"sk-\xC3\xBC", nullptr, kBad},
      {R"(sk-tab\tinside)", nullptr, kBad},
      {"sk-space inside", nullptr, kBad},
      {"  sk-with spaces ", nullptr, kBad},
      {"\u043a\u043b\u044e\u0447", nullptr, kBad},
      {R"(sk-good\nkey)", nullptr, kBad},
      {R"(sk\u0000key)", nullptr, kBad},
      {R"(sk\u007fkey)", nullptr, kBad},
      {R"(sk\u0085key)", nullptr, kBad},
      {R"(sk\u009bkey)", nullptr, kBad},
      {R"(sk\u2028key)", nullptr, kBad},
      {R"(sk\u2029key)", nullptr, kBad},
      {R"(sk\u200bkey)", nullptr, kBad},
      {R"(sk\u200dkey)", nullptr, kBad},
      {R"(sk\u2060key)", nullptr, kBad},
      {R"(\ufeffsk-bom)", nullptr, kBad},
      {R"(sk-bom\ufeff)", nullptr, kBad},
      {R"(sk\u202ekey)", nullptr, kBad},
  };
  ok("cmd_set_api_key", R"({"key":"sk-before"})");
  std::string current = "sk-before";
  for (const auto& c : cases) {
    // Cut to 40 characters so that the 5 MiB case does not flood a failure report.
    SCOPED_TRACE(c.typed.substr(0, 40));
    const std::string args = R"({"key":")" + c.typed + "\"}";
    if (c.stored != nullptr) {
      EXPECT_EQ(ok("cmd_set_api_key", args), "null");
      current = parsed(std::string("\"") + c.stored + "\"").text();
    } else {
      EXPECT_EQ(fail("cmd_set_api_key", args), c.error);
    }
    // A refused case leaves current alone, so this also proves that the earlier key survived the
    // refusal.
    EXPECT_EQ(ok("cmd_get_api_key"), quote(current));
  }
}

TEST_F(SettingsCommands, ApiKeyNeverReachesStandardError) {
  ::testing::internal::CaptureStderr();
  ok("cmd_set_api_key", R"({"key":"sk-secret-value-123"})");
  ok("cmd_get_api_key");
  // A number in place of the string takes the error path while the secret is still stored, so that
  // path's output is captured too.
  fail("cmd_set_api_key", R"({"key":5})");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("sk-secret-value-123"), std::string::npos) << err;
}

TEST_F(SettingsCommands, CancelRaisesTheCounterAndWakesCurrentWaitersOnly) {
  auto& notify = *state_->cancel_notify;
  // Taken before the thread starts: a cancel that comes before the thread begins to wait must
  // still end that wait.
  uint64_t ticket = notify.ticket();
  std::promise<bool> woken;
  // The hour is far longer than the test should take, so true means woken by the cancel, not timed
  // out.
  std::thread waiter([&] { woken.set_value(notify.wait_for(ticket, std::chrono::hours(1))); });
  EXPECT_EQ(ok("cmd_cancel_ai_request"), "null");
  EXPECT_TRUE(woken.get_future().get());
  waiter.join();
  EXPECT_EQ(ok("cmd_cancel_ai_request"), "null");
  // The second cancel had no waiter and still counts.
  EXPECT_EQ(state_->cancel_generation->load(), 2u);
  // A wait that begins after the wake is not ended by it.
  EXPECT_FALSE(notify.wait_for(notify.ticket(), std::chrono::milliseconds(0)));
}

TEST_F(SettingsCommands, ResetEmptiesTheIndexButKeepsCategoriesAndLastSearch) {
  int64_t id = add_file("/docs/a.pdf", "invoice");
  exec("INSERT INTO watched_folders (path) VALUES ('/docs')");
  exec("INSERT INTO activity_log (operation, file_id) VALUES ('move', " + std::to_string(id) + ")");
  *state_->recent_matches->lock() = {{"a.pdf", "/docs/a.pdf", id}};
  // Each lock() result is a temporary that ends with its statement, so the test holds none while
  // the reset runs.
  state_->last_search->lock()->query = "invoices";
  state_->last_search->lock()->total = 1;

  EXPECT_EQ(ok("cmd_reset_index"), "null");
  EXPECT_EQ(ok("cmd_get_files"), "[]");
  EXPECT_EQ(ok("cmd_get_watched_folders"), "[]");
  EXPECT_EQ(ok("cmd_get_activity_log", R"({"limit":-1})"), "[]");
  EXPECT_EQ(parsed(ok("cmd_get_categories")).items().size(), 12u);
  EXPECT_TRUE(state_->recent_matches->lock()->empty());
  EXPECT_EQ(state_->last_search->lock()->query, "invoices");
  EXPECT_EQ(state_->last_search->lock()->total, 1u);
}

TEST_F(SettingsCommands, ResetFailureAnswersTheDatabaseTextAndKeepsRecentMatches) {
  exec("DROP TABLE move_transactions");
  *state_->recent_matches->lock() = {{"a.pdf", "/docs/a.pdf", 1}};
  EXPECT_EQ(fail("cmd_reset_index"), "no such table: move_transactions");
  // The list must outlive a reset that the database refused.
  EXPECT_EQ(state_->recent_matches->lock()->size(), 1u);
}

TEST_F(SettingsCommands, DebugDataIsAFixedObject) {
  const std::string expected =
      R"({"message":"Debug data endpoint ready - integrate with debug_tracker module","status":"initialized"})";
  EXPECT_EQ(ok("cmd_get_debug_data"), expected);
  // An unknown argument is ignored, not refused.
  EXPECT_EQ(ok("cmd_get_debug_data", R"({"anything":1})"), expected);
}

}  // namespace
}  // namespace quelvora::app::testing
