// The classification commands: the batch of unclassified files and the one-file command, through
// the command table as the page calls them.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/command_table.h"
#include "classify_fixture.h"
#include "db/records_json.h"
#include "ipc/dispatcher.h"
#include "support/test_kit.h"

namespace quelvora::ai::testing {
namespace {

// Drives the batch and one-file classification commands by name and compares the reply, the
// events, the stored rows and the requests that reached the fake service. The fixture supplies the
// state, the connection, the scripted answers and the event log; scripted chat answers are used up
// in request order, so a test queues them before it calls the command. A batch takes unclassified
// files oldest first and reports progress after each one, whether or not it could be classified.
// Rows left without a category are picked up again by the next batch.
class ClassifyCommands : public ClassifyFixture {
 protected:
  struct Reply {
    bool ok = false;
    std::string payload;
  };

  // The responder writes into the local reply by reference, so the command has to answer before
  // run_command returns. A name that is not in the table leaves the default reply: ok false and an
  // empty payload.
  Reply call(const std::string& name, const std::string& args = "{}") {
    if (!table_)
      table_ = std::make_unique<std::vector<ipc::CommandSpec>>(app::command_table(state_, app_));
    Reply reply;
    platform::Responder responder([&](bool ok, std::string payload) {
      reply = {ok, std::move(payload)};
    });
    for (const auto& c : *table_) {
      if (c.name == name) ipc::run_command(c, args, responder);
    }
    return reply;
  }

  // Files named f00.txt, f01.txt, ... indexed one second apart, oldest first.
  std::vector<int64_t> add_files(int n, int first = 0) {
    std::vector<int64_t> ids;
    // Both numbers are zero-padded so that text order equals time order: i = 74 gives f74.txt and
    // the stamp 2024-01-01 00:01:14.
    for (int i = first; i < first + n; ++i) {
      char name[32], stamp[32];
      std::snprintf(name, sizeof name, "batch/f%02d.txt", i);
      std::snprintf(stamp, sizeof stamp, "2024-01-01 00:%02d:%02d", i / 60, i % 60);
      ids.push_back(add_row({.path = write_file(name, "x"),
                             .text = "Invoice number " + std::to_string(i) + " total 10.00 EUR",
                             .indexed_at = stamp}));
    }
    return ids;
  }

  std::vector<Event> progress_events() {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == "classify_progress") out.push_back(e);
    }
    return out;
  }

  // Events are compared as exact text, so key order and spacing count: progress(1, 3) is
  // {"current":1,"total":3}.
  static Event progress(int current, int total) {
    return {"classify_progress", "{\"current\":" + std::to_string(current) +
                                     ",\"total\":" + std::to_string(total) + "}"};
  }

  std::unique_ptr<std::vector<ipc::CommandSpec>> table_;
};

// 75 visible files need three calls: 50, then 25, then 0. No chat answer is scripted, so the
// default replies classify them.
TEST_F(ClassifyCommands, TakesTheFiftyOldestThenTheRest) {
  // Inserted newest first, so that the order of the rows is not the order of indexed_at.
  std::vector<int64_t> ids;
  // Each new id goes to the front, so ids[k] belongs to file number k although f74 was inserted
  // first. A batch that followed row order would start at f74 and fail the checks below.
  for (int i = 74; i >= 0; --i) ids.insert(ids.begin(), add_files(1, i)[0]);
  // An unclassified row that the batches must pass over: 50 + 25 accounts for the visible files
  // alone, and the third call finds nothing.
  add_row({.path = write_file("hidden.txt", "x"), .text = "hidden", .hidden = true});

  const Reply first = call("cmd_classify_all_unclassified");
  ASSERT_TRUE(first.ok) << first.payload;
  EXPECT_EQ(first.payload, "50");
  std::vector<Event> expected;
  // The total is the size of this batch, 50, and not the 75 files still waiting.
  for (int i = 0; i < 50; ++i) {
    expected.push_back({"file_classified", "{\"file_id\":" + std::to_string(ids[i]) + "}"});
    expected.push_back(progress(i + 1, 50));
  }
  EXPECT_EQ(events(), expected);
  for (int i = 0; i < 75; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(row(ids[i]).category.has_value(), i < 50);
  }
  EXPECT_EQ(requests("/chat/completions").size(), 50u);
  EXPECT_EQ(requests("/embeddings").size(), 50u);

  const Reply second = call("cmd_classify_all_unclassified");
  EXPECT_EQ(second.payload, "25");
  EXPECT_EQ(progress_events().back(), progress(25, 25));
  for (int64_t id : ids) EXPECT_TRUE(row(id).category.has_value());

  // An empty batch is a success that emits no event at all, not even a progress of 0.
  const std::size_t before = events().size();
  const Reply third = call("cmd_classify_all_unclassified");
  EXPECT_TRUE(third.ok);
  EXPECT_EQ(third.payload, "0");
  EXPECT_EQ(events().size(), before);
}

TEST_F(ClassifyCommands, FailedFilesAreSkippedAndCountedInTheProgress) {
  const auto ids = add_files(3);
  script_chat_failure(500);
  script_chat_failure(503);
  script_chat_failure(429);
  const Reply all_fail = call("cmd_classify_all_unclassified");
  ASSERT_TRUE(all_fail.ok) << all_fail.payload;
  // The reply counts the files tried, not the ones classified.
  EXPECT_EQ(all_fail.payload, "3");
  EXPECT_EQ(progress_events(),
            (std::vector<Event>{progress(1, 3), progress(2, 3), progress(3, 3)}));
  // Each failure is told just before the progress that counts it: the file and the error's text.
  const std::vector<Event> all = events();
  // Two events for each of three files: the failure of file i is at 2 * i and its progress at 2 *
  // i + 1.
  ASSERT_EQ(all.size(), 6u);
  const std::string statuses[] = {"500", "503", "429"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Event& failed = all[2 * i];
    EXPECT_EQ(failed.name, "classify_failed");
    // rfind with position 0 is a starts-with test; the rest of the error text is left open.
    EXPECT_EQ(failed.payload.rfind("{\"error\":\"OpenAI API error: status=" + statuses[i], 0), 0u)
        << failed.payload;
    EXPECT_TRUE(failed.payload.ends_with(",\"file_id\":" + std::to_string(ids[i]) + "}"))
        << failed.payload;
  }
  for (int64_t id : ids) EXPECT_FALSE(row(id).category.has_value());

  // One failure in the middle: the others are classified, the failed one waits for the next batch.
  {
    // Held for this block only, so the lock is free again before the next command adds its events.
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }
  // Two answers for three files: the first gets the invoice, the second the 500, and the third
  // falls to the default reply.
  script_chat(R"({"category":"invoice"})");
  script_chat_failure(500);
  const Reply mixed = call("cmd_classify_all_unclassified");
  EXPECT_EQ(mixed.payload, "3");
  const std::vector<Event> mixed_events = events();
  ASSERT_EQ(mixed_events.size(), 6u);
  EXPECT_EQ(mixed_events[0],
            (Event{"file_classified", "{\"file_id\":" + std::to_string(ids[0]) + "}"}));
  EXPECT_EQ(mixed_events[1], progress(1, 3));
  EXPECT_EQ(mixed_events[2].name, "classify_failed");
  EXPECT_TRUE(mixed_events[2].payload.ends_with(",\"file_id\":" + std::to_string(ids[1]) + "}"));
  EXPECT_EQ(mixed_events[3], progress(2, 3));
  EXPECT_EQ(mixed_events[4],
            (Event{"file_classified", "{\"file_id\":" + std::to_string(ids[2]) + "}"}));
  EXPECT_EQ(mixed_events[5], progress(3, 3));
  EXPECT_FALSE(row(ids[1]).category.has_value());
}

TEST_F(ClassifyCommands, AKeyClearedMidwayFailsTheRestSilently) {
  add_files(3);
  // The first progress comes after file 1 has been sent, so clearing the key there stops files 2
  // and 3 before any request, while the batch still counts them.
  on_event_ = [this](const std::string& name, const std::string&) {
    if (name == "classify_progress") set_key("");
  };
  const Reply r = call("cmd_classify_all_unclassified");
  EXPECT_EQ(r.payload, "3");
  EXPECT_EQ(progress_events(),
            (std::vector<Event>{progress(1, 3), progress(2, 3), progress(3, 3)}));
  EXPECT_EQ(requests("/chat/completions").size(), 1u);
}

TEST_F(ClassifyCommands, BatchRefusalsAndTheOneFileCommand) {
  set_key("");
  const Reply no_key = call("cmd_classify_all_unclassified");
  EXPECT_FALSE(no_key.ok);
  EXPECT_EQ(no_key.payload, "API key not set");
  EXPECT_FALSE(call("cmd_classify_file", R"({"fileId":1})").ok);
  set_key("sk-test-key-123");

  // Takes the table away to make the batch's query fail; it is renamed back because the rest of
  // the test needs it.
  ASSERT_TRUE(conn()->execute_batch("ALTER TABLE files RENAME TO files_away"));
  const Reply broken = call("cmd_classify_all_unclassified");
  EXPECT_FALSE(broken.ok);
  EXPECT_NE(broken.payload.find("no such table"), std::string::npos) << broken.payload;
  ASSERT_TRUE(conn()->execute_batch("ALTER TABLE files_away RENAME TO files"));
  EXPECT_TRUE(fake_->requests().empty());

  const Reply missing = call("cmd_classify_file", R"({"fileId":4242})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload, "File not found");

  const int64_t id = add_files(1)[0];
  script_chat(R"({"category":"invoice","cluster_source":"acme","confidence":0.9,"summary":"S."})");
  const Reply first = call("cmd_classify_file", "{\"fileId\":" + std::to_string(id) + "}");
  ASSERT_TRUE(first.ok) << first.payload;
  auto parsed = read_classification_result_json(first.payload);
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->category, "invoice");
  // The reply names no cluster type, so the category stands in. The row has no document date, and
  // the year is 2026, not the 2024 of indexed_at.
  EXPECT_EQ(parsed->cluster, "invoice-acme-2026");
  // The reply has no entities; the amount is found in the file's own text, "Invoice number 0 total
  // 10.00 EUR".
  EXPECT_EQ(parsed->entities.total_amount, "10.00");
  // Parsing and writing again must give the same bytes, so the command answers in the serializer's
  // own form.
  EXPECT_EQ(first.payload, classification_result_to_json(*parsed));

  // An already classified file is classified again on request.
  script_chat(R"({"category":"contract","summary":"Now a contract."})");
  const Reply again = call("cmd_classify_file", "{\"fileId\":" + std::to_string(id) + "}");
  ASSERT_TRUE(again.ok) << again.payload;
  EXPECT_EQ(row(id).category, "contract");
  EXPECT_EQ(row(id).summary, "Now a contract.");
}

}  // namespace
}  // namespace quelvora::ai::testing
