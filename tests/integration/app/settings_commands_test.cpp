#include <future>
#include <thread>

#include "app_fixture.h"

namespace quelvora::app::testing {
namespace {

using SettingsCommands = AppFixture;

// The key as typed or pasted (JSON escapes): surrounding white space goes, anything inside that
// cannot be seen is refused and the key before stays.
TEST_F(SettingsCommands, TheKeyIsTrimmedAndInvisibleCharactersAreRefused) {
  EXPECT_EQ(ok("cmd_get_api_key"), "\"\"");  // empty after every start
  struct Case {
    const char* typed;
    const char* stored;  // nullptr: refused
  };
  const Case cases[] = {
      {"sk-plain", "sk-plain"},
      {"", ""},
      {R"(sk-\"quoted\"\\)", R"(sk-\"quoted\"\\)"},
      {"\u043a\u043b\u044e\u0447", "\u043a\u043b\u044e\u0447"},
      {"  sk-with spaces ", "sk-with spaces"},
      {R"(\tsk-tab\r\n)", "sk-tab"},
      {R"(\u00a0sk-nbsp\u3000)", "sk-nbsp"},
      {R"(sk-line-sep\u2028)", "sk-line-sep"},
      {R"(sk-good\nkey)", nullptr},
      {R"(sk\u0000key)", nullptr},
      {R"(sk\u007fkey)", nullptr},
      {R"(sk\u0085key)", nullptr},
      {R"(sk\u009bkey)", nullptr},
      {R"(sk\u2028key)", nullptr},
      {R"(sk\u2029key)", nullptr},
      {R"(sk\u200bkey)", nullptr},
      {R"(sk\u200dkey)", nullptr},
      {R"(sk\u2060key)", nullptr},
      {R"(\ufeffsk-bom)", nullptr},
      {R"(sk-bom\ufeff)", nullptr},
      {R"(sk\u202ekey)", nullptr},
  };
  ok("cmd_set_api_key", R"({"key":"sk-before"})");
  std::string current = "sk-before";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string args = std::string(R"({"key":")") + c.typed + "\"}";
    if (c.stored != nullptr) {
      EXPECT_EQ(ok("cmd_set_api_key", args), "null");
      current = parsed(std::string("\"") + c.stored + "\"").text();
    } else {
      EXPECT_EQ(fail("cmd_set_api_key", args),
                "The API key contains control characters (such as a line break); enter it again "
                "without them");
    }
    EXPECT_EQ(ok("cmd_get_api_key"), quote(current));
  }
}

TEST_F(SettingsCommands, ApiKeyNeverReachesStandardError) {
  ::testing::internal::CaptureStderr();
  ok("cmd_set_api_key", R"({"key":"sk-secret-value-123"})");
  ok("cmd_get_api_key");
  fail("cmd_set_api_key", R"({"key":5})");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("sk-secret-value-123"), std::string::npos) << err;
}

TEST_F(SettingsCommands, CancelRaisesTheCounterAndWakesCurrentWaitersOnly) {
  auto& notify = *state_->cancel_notify;
  uint64_t ticket = notify.ticket();
  std::promise<bool> woken;
  std::thread waiter([&] { woken.set_value(notify.wait_for(ticket, std::chrono::hours(1))); });
  EXPECT_EQ(ok("cmd_cancel_ai_request"), "null");
  EXPECT_TRUE(woken.get_future().get());
  waiter.join();
  EXPECT_EQ(ok("cmd_cancel_ai_request"), "null");
  EXPECT_EQ(state_->cancel_generation->load(), 2u);
  // A wait that begins after the wake is not ended by it.
  EXPECT_FALSE(notify.wait_for(notify.ticket(), std::chrono::milliseconds(0)));
}

TEST_F(SettingsCommands, ResetEmptiesTheIndexButKeepsCategoriesAndLastSearch) {
  int64_t id = add_file("/docs/a.pdf", "invoice");
  exec("INSERT INTO watched_folders (path) VALUES ('/docs')");
  exec("INSERT INTO activity_log (operation, file_id) VALUES ('move', " + std::to_string(id) + ")");
  state_->recent_matches->value = {{"a.pdf", "/docs/a.pdf", id}};
  state_->last_search->value.query = "invoices";
  state_->last_search->value.total = 1;

  EXPECT_EQ(ok("cmd_reset_index"), "null");
  EXPECT_EQ(ok("cmd_get_files"), "[]");
  EXPECT_EQ(ok("cmd_get_watched_folders"), "[]");
  EXPECT_EQ(ok("cmd_get_activity_log", R"({"limit":-1})"), "[]");
  EXPECT_EQ(parsed(ok("cmd_get_categories")).items().size(), 12u);
  EXPECT_TRUE(state_->recent_matches->value.empty());
  EXPECT_EQ(state_->last_search->value.query, "invoices");
  EXPECT_EQ(state_->last_search->value.total, 1u);
}

TEST_F(SettingsCommands, ResetFailureAnswersTheDatabaseTextAndKeepsRecentMatches) {
  exec("DROP TABLE move_transactions");
  state_->recent_matches->value = {{"a.pdf", "/docs/a.pdf", 1}};
  EXPECT_EQ(fail("cmd_reset_index"), "no such table: move_transactions");
  EXPECT_EQ(state_->recent_matches->value.size(), 1u);
}

TEST_F(SettingsCommands, DebugDataIsAFixedObject) {
  const std::string expected =
      R"({"message":"Debug data endpoint ready - integrate with debug_tracker module","status":"initialized"})";
  EXPECT_EQ(ok("cmd_get_debug_data"), expected);
  EXPECT_EQ(ok("cmd_get_debug_data", R"({"anything":1})"), expected);
}

}  // namespace
}  // namespace quelvora::app::testing
