/*
 * Follows a command call through the Dispatcher: the name is looked up, the JSON arguments are
 * read by their declared types, the work is handed to a Spawn function, and the result or error
 * returns through a Responder. Some tests use the application's command table without state,
 * others use small tables with bodies made for the case. Most run the task on the calling thread,
 * so the answer can be checked as soon as dispatch returns. The last test uses real threads to
 * show that waiting commands do not hold up others.
 */
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/command_table.h"

namespace quelvora::ipc {
namespace {

// The payload is the result when ok is true and the error message otherwise.
struct Reply {
  bool ok = false;
  std::string payload;
};

// Collects every delivery of one responder, so a second answer would be seen.
struct Recorder {
  // Guards replies and signalled, because an answer can arrive on a task's thread while the test
  // is reading.
  std::mutex mutex;
  std::vector<Reply> replies;
  // Lets a test wait for the first answer when the task runs on another thread.
  std::promise<void> first;
  // A second set_value on the promise would throw. With this flag a repeated answer is simply
  // recorded, where the size checks can find it.
  bool signalled = false;

  // The responder keeps a pointer to this Recorder, which must therefore outlive every task that
  // can still answer.
  platform::Responder responder() {
    return platform::Responder([this](bool ok, std::string payload) {
      std::lock_guard lock(mutex);
      // The reply is stored before the promise is set, so a test woken by first finds replies[0]
      // once it holds the lock.
      replies.push_back({ok, std::move(payload)});
      if (!signalled) {
        signalled = true;
        first.set_value();
      }
    });
  }
};

// Runs the body on the calling thread: answers are there once dispatch returns.
Spawn inline_spawn(int* count = nullptr) {
  return [count](std::function<void()> task) {
    // Counted before the task runs, so a task that throws is counted too.
    if (count != nullptr) ++*count;
    task();
  };
}

// Works only with a Spawn that has run, refused or dropped the task by the time dispatch returns.
// With a thread the size check could come too early, and the Recorder would be gone when the
// answer arrived.
Reply call(const Dispatcher& d, const std::string& name, const std::string& args) {
  Recorder rec;
  d.dispatch(name, args, rec.responder());
  EXPECT_EQ(rec.replies.size(), 1u) << name;
  // The expectation above does not end the function, so the empty case must be handled before the
  // first reply is read.
  return rec.replies.empty() ? Reply{} : rec.replies[0];
}

// Both pointers are null, so this table is good for looking up names and reading arguments, but
// not for running a body that needs them.
Dispatcher app_table(Spawn spawn) {
  return Dispatcher(app::command_table(nullptr, nullptr), std::move(spawn));
}

// The order of arguments is part of the contract, since it decides which of several bad arguments
// is reported. The order of the commands is not checked, because each one is searched for by name.
TEST(CommandTable, HasAllCommandsWithTheirArgumentsInReadingOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ArgType>> args;
  } cases[] = {
      {"cmd_get_files", {}},
      {"cmd_get_all_files", {}},
      {"cmd_list_library_files", {}},
      {"cmd_get_file_preview", {{"fileId", ArgType::kInteger}}},
      {"cmd_get_categories", {}},
      {"cmd_create_category", {{"name", ArgType::kText}, {"color", ArgType::kText}}},
      {"cmd_toggle_category_hidden",
       {{"categoryId", ArgType::kInteger}, {"hidden", ArgType::kBoolean}}},
      {"cmd_delete_category", {{"categoryId", ArgType::kInteger}}},
      {"cmd_reassign_file_category",
       {{"fileId", ArgType::kInteger},
        {"newCategory", ArgType::kText},
        {"newCluster", ArgType::kOptionalText}}},
      {"cmd_get_activity_log", {{"limit", ArgType::kInteger}}},
      {"cmd_add_watched_folder", {{"folderPath", ArgType::kPath}}},
      {"cmd_get_watched_folders", {}},
      {"cmd_remove_watched_folder", {{"folderPath", ArgType::kPath}}},
      {"cmd_set_api_key", {{"key", ArgType::kText}}},
      {"cmd_get_api_key", {}},
      {"cmd_cancel_ai_request", {}},
      {"cmd_reset_index", {}},
      {"cmd_get_debug_data", {}},
      {"cmd_index_folder", {{"folderPath", ArgType::kPath}}},
      {"cmd_reindex_folder", {{"folderPath", ArgType::kPath}}},
      {"cmd_classify_file", {{"fileId", ArgType::kInteger}}},
      {"cmd_classify_all_unclassified", {}},
      {"cmd_search_files",
       {{"query", ArgType::kText},
        {"filters", ArgType::kOptionalRecord},
        {"applyKeywordFilter", ArgType::kOptionalBoolean}}},
      {"cmd_run_agent", {{"query", ArgType::kText}}},
      {"cmd_execute_file_operation",
       {{"operation", ArgType::kRecord},
        {"batchId", ArgType::kOptionalText},
        {"batchTitle", ArgType::kOptionalText}}},
      {"cmd_undo_operation", {{"logId", ArgType::kInteger}}},
      {"cmd_open_file", {{"path", ArgType::kPath}}},
      {"cmd_save_conversation", {{"payload", ArgType::kRecord}}},
      {"cmd_list_conversations", {}},
      {"cmd_load_conversation", {{"conversationId", ArgType::kText}}},
      {"cmd_delete_conversation", {{"conversationId", ArgType::kText}}},
      {"cmd_delete_all_conversations", {}},
  };
  auto table = app::command_table(nullptr, nullptr);
  // Equal sizes, together with finding every listed name below, mean that a command added to the
  // table must be added here as well.
  ASSERT_EQ(table.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const CommandSpec& s) { return s.name == c.name; });
    // This check and the next must end the test on failure, because the iterator is dereferenced
    // and both lists are indexed together.
    ASSERT_NE(it, table.end());
    ASSERT_EQ(it->args.size(), c.args.size());
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(it->args[i].key, c.args[i].first);
      EXPECT_EQ(it->args[i].type, c.args[i].second);
    }
  }
}

// Names must match exactly: another letter case, a trailing space or a line break makes an unknown
// command. The message repeats the name as it was received.
TEST(Dispatcher, UnknownNamesAreRefusedWithoutATask) {
  int spawned = 0;
  auto d = app_table(inline_spawn(&spawned));
  for (const char* name : {"cmd_get_debug", "CMD_GET_FILES", "cmd_get_files ", "", "get_files",
                           "cmd_get_debug_data\n"}) {
    SCOPED_TRACE(name);
    auto r = call(d, name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "Command " + std::string(name) + " not found");
  }
  EXPECT_EQ(spawned, 0);
}

TEST(Dispatcher, BadArgumentsAreAnsweredBeforeTheBodyRuns) {
  // The state is null: a body that ran would crash, so every answer here comes from the reader.
  auto d = app_table(inline_spawn());
  // Arguments are read in declared order and the first bad one is reported. {"hidden":"yes"}
  // complains about the missing categoryId, not about the wrong type of hidden. An optional
  // argument may be null, as filters is here, but a value of the wrong type is still an error. 1.0
  // is not taken as an integer.
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"cmd_get_file_preview", R"({})",
       "invalid args `fileId` for command `cmd_get_file_preview`: command cmd_get_file_preview "
       "missing required key fileId"},
      {"cmd_get_file_preview", R"({"fileId":"5"})",
       "invalid args `fileId` for command `cmd_get_file_preview`: invalid type: string \"5\", "
       "expected i64"},
      {"cmd_get_file_preview", R"({"fileId":1.0})",
       "invalid args `fileId` for command `cmd_get_file_preview`: invalid type: floating point "
       "`1.0`, expected i64"},
      {"cmd_get_file_preview", R"({"fileId":null})",
       "invalid args `fileId` for command `cmd_get_file_preview`: invalid type: null, expected "
       "i64"},
      {"cmd_toggle_category_hidden", R"({"hidden":"yes"})",
       "invalid args `categoryId` for command `cmd_toggle_category_hidden`: command "
       "cmd_toggle_category_hidden missing required key categoryId"},
      {"cmd_toggle_category_hidden", R"({"categoryId":1,"hidden":1})",
       "invalid args `hidden` for command `cmd_toggle_category_hidden`: invalid type: integer "
       "`1`, expected a boolean"},
      {"cmd_reassign_file_category", R"({"fileId":1,"newCategory":"x","newCluster":5})",
       "invalid args `newCluster` for command `cmd_reassign_file_category`: invalid type: "
       "integer `5`, expected a string"},
      {"cmd_set_api_key", R"([])",
       "invalid args `key` for command `cmd_set_api_key`: invalid type: sequence, expected a map"},
      {"cmd_search_files", R"({"query":"x","filters":null,"applyKeywordFilter":"no"})",
       "invalid args `applyKeywordFilter` for command `cmd_search_files`: invalid type: string "
       "\"no\", expected a boolean"},
      {"cmd_execute_file_operation", R"({"batchId":5})",
       "invalid args `operation` for command `cmd_execute_file_operation`: command "
       "cmd_execute_file_operation missing required key operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto r = call(d, c.name, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, c.error);
  }
}

// An error returned by a body is passed on as it is, while an exception is turned into a message
// that starts with the command's name. The thrown 7 carries no text, so nothing follows "failed".
TEST(Dispatcher, EveryTaskAnswersExactlyOnce) {
  struct Case {
    const char* what;
    Body body;
    bool ok;
    std::string payload;
  } cases[] = {
      {"value", [](const ArgValues&) -> Result<std::string> { return std::string("42"); }, true,
       "42"},
      {"error", [](const ArgValues&) -> Result<std::string> { return make_error("no"); }, false,
       "no"},
      {"std exception",
       [](const ArgValues&) -> Result<std::string> { throw std::runtime_error("boom"); }, false,
       "cmd_t failed: boom"},
      {"other exception", [](const ArgValues&) -> Result<std::string> { throw 7; }, false,
       "cmd_t failed"},
      {"undeclared argument",
       [](const ArgValues& a) -> Result<std::string> { return a.text("nope"); }, false,
       "cmd_t failed: argument `nope` is not declared"},
      {"wrong argument type",
       [](const ArgValues& a) -> Result<std::string> { return std::to_string(a.integer("s")); },
       false, "cmd_t failed: bad any_cast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row declares the same text argument "s". The last row reads it as an integer, and its
    // expected text is the standard library's own wording for std::bad_any_cast.
    Dispatcher d({CommandSpec{"cmd_t", {{"s", ArgType::kText, {}}}, c.body}}, inline_spawn());
    auto r = call(d, "cmd_t", R"({"s":"x"})");
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.payload, c.payload);
  }
}

TEST(Dispatcher, ASpawnThatFailsStillAnswers) {
  // The body never runs here. dispatch has to catch the exception and answer itself, or the caller
  // would get an exception and no reply.
  Dispatcher d(
      {CommandSpec{"cmd_t",
                   {},
                   [](const ArgValues&) -> Result<std::string> { return std::string("null"); }}},
      [](std::function<void()>) { throw std::runtime_error("no threads"); });
  auto r = call(d, "cmd_t", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "could not start the command: no threads");
}

TEST(Dispatcher, DroppedTaskAnswersThroughTheResponderGuard) {
  Dispatcher d(
      {CommandSpec{"cmd_t",
                   {},
                   [](const ArgValues&) -> Result<std::string> { return std::string("null"); }}},
      [](std::function<void()>) {});  // a runner that refuses and destroys the task
  // The task is destroyed before dispatch returns, so the answer that its responder gives on
  // destruction is already recorded here.
  auto r = call(d, "cmd_t", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "command ended without an answer");
}

TEST(Dispatcher, HugeAndDeepArgumentsAreAnswered) {
  // 8 << 20 is 8388608 bytes, which must reach the body unchanged.
  std::string big(8u << 20, 'k');
  std::string seen;
  Dispatcher d({CommandSpec{"cmd_t",
                            {{"key", ArgType::kText, {}}},
                            [&](const ArgValues& a) -> Result<std::string> {
                              // Writing to a local of the test is fine because the inline spawn
                              // runs the body before call returns.
                              seen = a.text("key");
                              return std::string("null");
                            }}},
               inline_spawn());
  auto r = call(d, "cmd_t", "{\"key\":\"" + big + "\"}");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(seen, big);

  // 100000 nested arrays could exhaust the stack of a reader that recurses once per level without
  // a limit. The call must end in an ordinary error.
  std::string deep = "{\"key\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  r = call(d, "cmd_t", deep);
  EXPECT_FALSE(r.ok);
  // Only the start of the message is compared, so the test does not depend on how the reader words
  // the rest.
  EXPECT_EQ(r.payload.rfind("invalid args `key` for command `cmd_t`: ", 0), 0u) << r.payload;
}

TEST(Dispatcher, ABlockedBodyDoesNotDelayOthers) {
  // One thread per task, as a growing pool would give under load.
  std::vector<std::thread> threads;
  // Guards the vector while a thread is added to it.
  std::mutex threads_mutex;
  Spawn spawn = [&](std::function<void()> task) {
    std::lock_guard lock(threads_mutex);
    threads.emplace_back(std::move(task));
  };
  std::promise<void> release;
  // All the blocked bodies wait for the same event, which a plain future does not allow: its value
  // can be taken only once.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> blocked_calls{0};
  Dispatcher d(
      {CommandSpec{"cmd_block",
                   {},
                   [&](const ArgValues&) -> Result<std::string> {
                     ++blocked_calls;
                     released.wait();
                     return std::string("null");
                   }},
       CommandSpec{"cmd_quick",
                   {},
                   [](const ArgValues&) -> Result<std::string> { return std::string("\"k\""); }}},
      spawn);
  // The recorders are declared after the threads and so are destroyed before them. The join below
  // makes sure that no task is still using one by then.
  Recorder blocked[3];
  for (auto& b : blocked) d.dispatch("cmd_block", "{}", b.responder());
  Recorder quick;
  d.dispatch("cmd_quick", "{}", quick.responder());
  // If the dispatcher ran its tasks one after another, this wait would never end, because release
  // is set only further down.
  quick.first.get_future().wait();  // answers although every cmd_block is still waiting
  {
    std::lock_guard lock(quick.mutex);
    EXPECT_EQ(quick.replies[0].payload, "\"k\"");
  }
  // The bodies cannot pass their wait yet, so the empty lists do not depend on timing. The checks
  // in this test do not end it early: returning with threads still unjoined would terminate the
  // program.
  for (auto& b : blocked) {
    std::lock_guard lock(b.mutex);
    EXPECT_TRUE(b.replies.empty());
  }
  // Has to come before the joins, which would otherwise wait forever for the blocked bodies.
  release.set_value();
  for (auto& t : threads) t.join();
  // No lock is needed any more, because every thread that could write a reply has been joined.
  for (auto& b : blocked) EXPECT_EQ(b.replies.size(), 1u);
}

}  // namespace
}  // namespace quelvora::ipc
