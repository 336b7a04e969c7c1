// Damage that the running app meets is repaired at once: the command that met it answers its
// error, the library is moved aside and replaced before the next command, and the page is told.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/event_stream.h"
#include "support/host_process.h"
#include "support/library_damage.h"
#include "support/test_kit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quelvora::test_support::EventStreamReader;
using quelvora::test_support::HostOptions;
using quelvora::test_support::HostProcess;

constexpr const char* kMalformed = "database disk image is malformed";

// The payloads of the stream's events named `name`, in order.
std::vector<json> payloads(const std::string& stream, const std::string& name) {
  std::vector<json> found;
  std::size_t at = 0;
  while ((at = stream.find("data: ", at)) != std::string::npos) {
    const std::size_t end = stream.find('\n', at);
    auto message = json::parse(stream.substr(at + 6, end - at - 6), nullptr, false);
    if (!message.is_discarded() && message["event"] == name) found.push_back(message["payload"]);
    at = end;
  }
  return found;
}

class LibraryRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(HostProcess::binary())) GTEST_SKIP() << "quelvora-test-host is not built";
  }

  void start() {
    HostOptions options;
    options.data_home = root_ / "data";
    // A file, not a pipe: each indexed file writes its lines, more than a pipe holds.
    options.errors = HostOptions::Errors::kToFile;
    options.errors_file = root_ / "errors.txt";
    host_ = std::make_unique<HostProcess>();
    ASSERT_TRUE(host_->start(options)) << host_->output_line();
  }

  // SIGTERM; the exit status and everything written to standard error.
  std::pair<int, std::string> stop() {
    const int status = host_->end(SIGTERM);
    return {status, quelvora::test_support::read_file(root_ / "errors.txt")};
  }

  std::string folder_of(const std::string& name, int files) {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
      // Dated, so that no start reads the rows again, and long enough to fill many pages.
      std::ofstream(folder / ("f" + std::to_string(i) + ".txt"))
          << "Invoice " << i << " of 2024-03-14 "
          << std::string(800, static_cast<char>('a' + i % 26));
    }
    return folder.string();
  }

  quelvora::test_support::TempDir tmp_{"qv-repair"};
  const fs::path root_ = tmp_.path();
  const std::string library_ = (root_ / "data" / "app.quelvora" / "ostrevane.db").string();
  std::unique_ptr<HostProcess> host_;
};

// Pages garbled while the app was closed, the file's size and time unchanged: the start cannot
// tell. The first list calls meet the damage and answer it; one repair replaces the library
// before they answer, so every later call is served by the new one, and the page hears of it once.
TEST_F(LibraryRepairTest, DamageMetByAListIsRepairedAtOnceAndThePageTold) {
  const std::string docs = folder_of("Docs", 200);
  start();
  ASSERT_EQ(host_->ipc("cmd_index_folder", {{"folderPath", docs}})["value"].size(), 200u);
  ASSERT_EQ(stop().first, 0);
  quelvora::test_support::garble_a_middle_row_page(library_);

  start();
  EventStreamReader events(host_->port(), host_->token());
  ASSERT_TRUE(events.read_until(": connected"));
  std::vector<std::future<json>> lists;
  for (int i = 0; i < 4; ++i) {
    lists.push_back(std::async(std::launch::async,
                               [&] { return host_->ipc("cmd_get_files", json::object()); }));
  }
  int met = 0;
  for (auto& list : lists) {
    const json answer = list.get();
    if (answer["ok"] == false) {
      EXPECT_EQ(answer["error"], kMalformed);
      ++met;
    } else {
      EXPECT_EQ(answer["value"], json::array()) << "served by the new library";
    }
  }
  EXPECT_GE(met, 1) << "the start already found the damage";
  const auto backups = quelvora::test_support::library_backups(library_);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(host_->ipc("cmd_get_files", json::object()),
            (json{{"ok", true}, {"value", json::array()}}));

  // An indexing run's event follows every event of the calls above on the stream.
  const std::string more = folder_of("More", 1);
  EXPECT_EQ(host_->ipc("cmd_index_folder", {{"folderPath", more}})["value"].size(), 1u);
  ASSERT_TRUE(events.read_until("\"event\":\"indexing_progress\""));
  const auto told = payloads(events.seen(), "library_repaired");
  ASSERT_EQ(told.size(), 1u) << events.seen();
  EXPECT_EQ(told[0]["backup"], backups[0]);
  EXPECT_NE(told[0].value("reason", ""), "") << told[0];
  EXPECT_EQ(told[0].size(), 2u) << told[0];

  auto [status, err] = stop();
  EXPECT_EQ(status, 0) << err;
  const std::string backed_up = "[DB] Backed up corrupt DB to " + backups[0] + "\n";
  EXPECT_NE(err.find(backed_up), std::string::npos) << err;
  EXPECT_EQ(err.find("[DB] Backed up corrupt DB to ", err.find(backed_up) + 1), std::string::npos)
      << "repaired twice:\n"
      << err;
}

}  // namespace
