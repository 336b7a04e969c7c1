// quelvora-test-host as outside tests use it: a child process on a private data folder, talked to
// over loopback HTTP, ended by a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/fts.h"
#include "db/library_state.h"
#include "support/host_process.h"
#include "support/processes.h"
#include "support/test_kit.h"

namespace {

using quelvora::test_support::dead_pid;
using quelvora::test_support::descendants;
using quelvora::test_support::is_gone;

using quelvora::test_support::HostOptions;
using quelvora::test_support::HostProcess;
using quelvora::test_support::kNobody;

// The host with its standard error piped; `uid` other than 0: it runs as that user (and group)
// instead of root.
std::unique_ptr<HostProcess> spawn(const std::vector<std::string>& args,
                                   const std::filesystem::path& data,
                                   const std::vector<std::string>& extra_env = {}, uid_t uid = 0) {
  HostOptions options;
  options.data_home = data;
  options.args = args;
  options.env = extra_env;
  options.errors = HostOptions::Errors::kPiped;
  options.uid = uid;
  auto host = std::make_unique<HostProcess>();
  EXPECT_TRUE(host->launch(options));
  return host;
}

class TestHostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(HostProcess::binary()))
      GTEST_SKIP() << "quelvora-test-host is not built";
  }
  void TearDown() override { child_.reset(); }

  // Starts the host and reads its ready line.
  void start(std::vector<std::string> args = {}) {
    child_ = spawn(args, root_ / "data", env_);
    ASSERT_TRUE(child_->wait_ready()) << child_->output_line();
    ready_ = child_->output_line();
    port_ = child_->port();
    token_ = child_->token();
  }

  // Sends SIGTERM and gives back the exit status and everything written to standard error.
  std::pair<int, std::string> stop() {
    ::kill(child_->pid(), SIGTERM);
    std::string err = child_->read_errors();
    return {child_->end(0), err};
  }

  nlohmann::json ipc(const std::string& cmd, const nlohmann::json& args) {
    return child_->ipc(cmd, args);
  }

  quelvora::test_support::TempDir tmp_{"qv-host-proc"};
  const std::filesystem::path root_ = tmp_.path();
  std::vector<std::string> env_;  // on top of the inherited environment
  std::unique_ptr<HostProcess> child_;
  std::string ready_, token_;
  int port_ = 0;
};

TEST_F(TestHostProcess, ServesTheRealCommandsAndEndsOnSigterm) {
  env_ = {"QUELVORA_DEBUG=1"};
  start();
  EXPECT_GE(token_.size(), 32u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string docs = (root_ / "Docs").string();
  std::filesystem::create_directories(docs);
  EXPECT_EQ(ipc("cmd_add_watched_folder", {{"folderPath", docs + "/"}}),
            (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  auto folders = ipc("cmd_get_watched_folders", nlohmann::json::object());
  ASSERT_EQ(folders["value"].size(), 1u);
  EXPECT_EQ(folders["value"][0]["path"], docs);
  EXPECT_EQ(ipc("cmd_get_files", nlohmann::json::object())["value"], nlohmann::json::array());
  EXPECT_EQ(ipc("cmd_get_debug", nlohmann::json::object())["error"],
            "Command cmd_get_debug not found");
  EXPECT_EQ(ipc("cmd_delete_category", {{"categoryId", 1}})["error"],
            "Cannot delete built-in categories");
  EXPECT_EQ(ipc("cmd_add_watched_folder", {{"folderPath", 7}})["error"],
            "invalid args `folderPath` for command `cmd_add_watched_folder`: invalid type: "
            "integer `7`, expected a string");

  httplib::Client client("127.0.0.1", port_);
  auto no_token = client.Post("/ipc", R"({"cmd":"cmd_get_files","args":{}})", "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
  auto wrong = client.Post("/ipc", {{"X-Quelvora-Token", std::string(token_.size(), '0')}},
                           R"({"cmd":"cmd_get_files","args":{}})", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);

  auto [status, err] = stop();
  EXPECT_EQ(status, 0) << err;
  // The start-up lines, in order.
  std::vector<std::string> expected = {
      "[DEBUG startup-stack-overflow] entering setup()",
      "[DEBUG startup-stack-overflow] entering get_db_path",
      "[DEBUG startup-stack-overflow] resolved db path: " +
          (root_ / "data" / "app.quelvora" / "ostrevane.db").string(),
      "[DEBUG startup-stack-overflow] before db::init_db",
      "[DEBUG startup-stack-overflow] after db::init_db",
      "[DEBUG startup-stack-overflow] before app state creation",
      "[DEBUG startup-stack-overflow] before app.manage(state)",
      "[DEBUG startup-stack-overflow] after app.manage(state)",
      "[DEBUG startup-stack-overflow] before debug tracker init",
      "[DEBUG] Debug tracker initialized at: " +
          (root_ / "data" / "app.quelvora" / "debug_data").string(),
      "[DEBUG startup-stack-overflow] leaving setup()",
  };
  size_t pos = 0;
  for (const auto& line : expected) {
    size_t found = err.find(line + "\n", pos);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << err;
    pos = found + line.size();
  }
}

// The day's check of a library that only the app has changed does not hold up the start: the
// host serves at once and the record of the check is renewed once the check beside it passes.
TEST_F(TestHostProcess, TheDaysCheckRunsWhileTheHostServes) {
  const std::string docs = (root_ / "Docs").string();
  std::filesystem::create_directories(docs);
  std::ofstream(docs + "/a.txt") << "an invoice";
  start();
  ASSERT_EQ(ipc("cmd_index_folder", {{"folderPath", docs}})["ok"], true);
  ASSERT_EQ(stop().first, 0);
  const std::string library = (root_ / "data" / "app.quelvora" / "ostrevane.db").string();
  auto state = quelvora::db::load_library_state(library);
  ASSERT_TRUE(state && state->clean);
  state->checked_at = quelvora::db::now_seconds() - 2 * 86400;
  ASSERT_TRUE(quelvora::db::save_library_state(library, *state));

  const int64_t before = quelvora::db::now_seconds();
  start();
  EXPECT_EQ(ipc("cmd_get_files", nlohmann::json::object())["value"].size(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int64_t checked_at = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    checked_at =
        quelvora::db::load_library_state(library).value_or(quelvora::db::LibraryState{}).checked_at;
    if (checked_at >= before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(checked_at, before);
  auto [status, err] = stop();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err.find("[DB] Integrity check failed"), std::string::npos) << err;
  EXPECT_TRUE(
      quelvora::db::load_library_state(library).value_or(quelvora::db::LibraryState{}).clean);
}

// A saved conversation's row is hidden by the next start; its full-text entry goes with it, so
// that start finds the index in step and does not rebuild it (a rebuild drops and creates the
// table, which moves the schema version on).
TEST_F(TestHostProcess, AStartAfterASavedConversationKeepsTheFullTextIndex) {
  const std::string docs = (root_ / "Docs").string();
  std::filesystem::create_directories(docs);
  std::ofstream(docs + "/a.txt") << "an invoice from acme";
  const std::string library = (root_ / "data" / "app.quelvora" / "ostrevane.db").string();
  auto schema_version = [&] {
    auto conn = quelvora::db::Connection::open(library);
    EXPECT_TRUE(conn);
    return conn ? conn->query_single_i64("PRAGMA schema_version").value_or(-1) : -1;
  };
  start();
  ASSERT_EQ(ipc("cmd_index_folder", {{"folderPath", docs}})["ok"], true);
  const nlohmann::json messages = {
      {{"role", "user"}, {"text", "find the acme invoice"}, {"timestamp", "2024-05-01T09:30:00Z"}},
      {{"role", "assistant"}, {"text", "Here it is."}, {"timestamp", "2024-05-01T09:30:05Z"}}};
  auto saved = ipc("cmd_save_conversation", {{"payload", {{"messages", messages}}}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  ASSERT_EQ(stop().first, 0);
  const int64_t version = schema_version();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("start " + std::to_string(round + 1) + " after the save");
    start();
    EXPECT_EQ(ipc("cmd_get_files", nlohmann::json::object())["value"].size(), 1u);
    auto [status, err] = stop();
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("out of step"), std::string::npos) << err;
    EXPECT_EQ(schema_version(), version);
  }
  auto conn = quelvora::db::Connection::open(library);
  ASSERT_TRUE(conn);
  EXPECT_EQ(*conn->query_single_i64("SELECT COUNT(*) FROM files WHERE is_hidden = 1"), 1);
  EXPECT_TRUE(*quelvora::db::fts_equals_rebuild(*conn));
}

// A store file that exists but cannot be read is reported, and the host starts all the same.
TEST_F(TestHostProcess, AnUnreadableDebugStoreIsReportedAtStartUp) {
  std::filesystem::create_directories(root_ / "data" / "app.quelvora" / "debug_data" /
                                      "file_metadata.json");
  env_ = {"QUELVORA_DEBUG=1"};
  start();
  EXPECT_EQ(ipc("cmd_get_files", nlohmann::json::object())["value"], nlohmann::json::array());
  auto [status, err] = stop();
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("[DEBUG startup-stack-overflow] before debug tracker init\n"
                     "[DEBUG] Failed to initialize debug tracker: Is a directory (os error 21)\n"
                     "[DEBUG startup-stack-overflow] leaving setup()\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Debug tracker initialized"), std::string::npos) << err;
}

// A start without QUELVORA_DEBUG writes none of the tracing lines; a failure still shows.
TEST_F(TestHostProcess, StartsQuietlyUnlessDebugIsAsked) {
  std::filesystem::create_directories(root_ / "data" / "app.quelvora" / "debug_data" /
                                      "file_metadata.json");
  for (const char* setting : {"QUELVORA_DEBUG=", "QUELVORA_DEBUG=0"}) {
    SCOPED_TRACE(setting);
    env_ = {setting};
    start();
    EXPECT_EQ(ipc("cmd_get_files", nlohmann::json::object())["value"], nlohmann::json::array());
    auto [status, err] = stop();
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("startup-stack-overflow"), std::string::npos) << err;
    EXPECT_EQ(err.find("Debug tracker initialized"), std::string::npos) << err;
    EXPECT_NE(
        err.find("[DEBUG] Failed to initialize debug tracker: Is a directory (os error 21)\n"),
        std::string::npos)
        << err;
    child_.reset();
  }
}

// The host holds the key: it is not dumpable, which shows as its /proc files belonging to root
// however it runs (a dumpable process's belong to its own user).
TEST_F(TestHostProcess, IsNotDumpable) {
  std::filesystem::create_directories(root_ / "data");
  quelvora::test_support::let_unprivileged_in(root_);
  for (const auto& p : {root_, root_ / "data"}) ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
  child_ = spawn({}, root_ / "data", {"TMPDIR=" + root_.string()}, kNobody);
  ASSERT_TRUE(child_->read_output_line()) << child_->read_errors();
  struct stat process = {};
  struct stat self = {};
  const std::string proc = "/proc/" + std::to_string(child_->pid());
  ASSERT_EQ(::stat((proc + "/status").c_str(), &self), 0);
  EXPECT_EQ(self.st_uid, 0u);
  ASSERT_EQ(::stat((proc + "/environ").c_str(), &process), 0);
  EXPECT_EQ(process.st_uid, 0u);
  std::ifstream status(proc + "/status");
  std::string text((std::istreambuf_iterator<char>(status)), {});
  EXPECT_NE(text.find("Uid:\t65534"), std::string::npos) << text;  // it does run as nobody
}

// Saves cut short by a kill leave their temporary copies; start-up removes those and only those.
TEST_F(TestHostProcess, StartUpRemovesTheTemporaryCopiesOfInterruptedSaves) {
  namespace fs = std::filesystem;
  const fs::path dir = root_ / "data" / "app.quelvora" / "conversations";
  fs::create_directories(dir);
  const fs::path outside = root_ / "outside.md.0123abcd.tmp";
  auto write = [](const fs::path& p) { std::ofstream(p) << "x"; };
  write(outside);
  const std::vector<std::string> leftovers = {
      "20240501-093000-a.md.0123abcd.tmp", "20240501-093000-a.json.89efab01.tmp",
      "20240501-093000-a.md.tmp-Ab12Z9", "20240501-093000-a.json.tmp-q9W8e7"};
  const std::vector<std::string> kept = {
      "20240501-093000-a.md",   "20240501-093000-a.json", "notes.md.0123ABCD.tmp",
      "x.md.0123abc.tmp",       "x.txt.0123abcd.tmp",     ".md.0123abcd.tmp",
      "x.md.0123abcd.tmp.keep", "link.md.0123abcd.tmp",   "folder.json.0123abcd.tmp",
      "x.txt.tmp-Ab12Z9",       ".md.tmp-Ab12Z9",         "x.md.tmp-Ab12Z",
      "x.md.tmp-Ab1.Z9",        "link.md.tmp-Ab12Z9",     "folder.json.tmp-Ab12Z9"};
  for (const auto& name : leftovers) write(dir / name);
  for (const auto& name : kept) {
    if (name.rfind("link", 0) == 0) {
      fs::create_symlink(outside, dir / name);
    } else if (name.rfind("folder", 0) == 0) {
      fs::create_directory(dir / name);
    } else {
      write(dir / name);
    }
  }
  start();
  auto [status, err] = stop();
  EXPECT_EQ(status, 0) << err;
  for (const auto& name : leftovers) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name)));
  }
  for (const auto& name : kept) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name)));
  }
  EXPECT_TRUE(fs::exists(outside));
}

// The arguments reach the strict reader as the request wrote them.
TEST_F(TestHostProcess, RefusesDuplicateKeysAndMinusZero) {
  start();
  httplib::Client client("127.0.0.1", port_);
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"cmd":"cmd_delete_category","args":{"categoryId":-0}})",
       "invalid args `categoryId` for command `cmd_delete_category`: invalid type: floating point "
       "`-0.0`, expected i64"},
      {R"({"cmd":"cmd_delete_category","args":{"categoryId":1,"categoryId":999}})",
       "invalid args `categoryId` for command `cmd_delete_category`: duplicate field "
       "`categoryId`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = client.Post("/ipc", {{"X-Quelvora-Token", token_}}, c.body, "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"], c.error);
  }
  auto twice =
      client.Post("/ipc", {{"X-Quelvora-Token", token_}},
                  R"({"cmd":"cmd_delete_category","cmd":"cmd_get_files"})", "application/json");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 400);
}

TEST_F(TestHostProcess, RefusesANonLoopbackAiAddress) {
  for (const char* url : {"https://api.example.com/v1", "http://10.1.2.3:80"}) {
    SCOPED_TRACE(url);
    auto c = spawn({"--ai-base-url", url}, root_ / "data");
    std::string err = c->read_errors();
    EXPECT_EQ(c->end(0), 2);
    EXPECT_NE(err.find("loopback"), std::string::npos) << err;
  }
  start({"--ai-base-url", "http://127.0.0.1:9/v1", "--port", "0"});
  EXPECT_EQ(ipc("cmd_get_api_key", nlohmann::json::object())["value"], "");
  EXPECT_EQ(stop().first, 0);
}

TEST_F(TestHostProcess, AnUnopenableLibraryEndsStartUp) {
  // The data folder is a file: the library cannot be created inside it.
  std::filesystem::create_directories(root_);
  { std::ofstream(root_ / "data") << "not a folder"; }
  auto c = spawn({}, root_ / "data");
  std::string err = c->read_errors();
  EXPECT_NE(c->end(0), 0);
  EXPECT_NE(err.find("[DB] Failed to initialize database at "), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to init DB"), std::string::npos) << err;
  EXPECT_FALSE(c->read_output_line());  // no ready line
}

// Kills the host with SIGKILL at random moments of an index run or a folder removal; every
// restart finds an intact library whose full-text table equals a rebuild, a folder list that
// matches the files (a removed folder has gone with all its files, or stayed with all of them) and
// an extraction log that is valid JSON.
// One request on a connection of its own, sent whole; the descriptor, or -1.
int send_request(int port, const std::string& token, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string request =
      "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nX-Quelvora-Token: " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads a chunked answer from `in` (what was read already) and `fd` to its last chunk: the body.
std::string read_chunked(int fd, std::string in) {
  std::size_t at = std::string::npos;
  std::string body;
  char buf[1 << 16];
  const auto more = [&] {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  while ((at = in.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) return "<cut off in the head>";
  }
  EXPECT_NE(in.substr(0, at).find("Transfer-Encoding: chunked"), std::string::npos);
  at += 4;
  for (;;) {
    std::size_t line_end;
    while ((line_end = in.find("\r\n", at)) == std::string::npos) {
      if (!more()) return "<cut off>";
    }
    const std::size_t size = std::stoul(in.substr(at, line_end - at), nullptr, 16);
    while (in.size() < line_end + 2 + size + 2) {
      if (!more()) return "<cut off>";
    }
    if (size == 0) return body;
    body.append(in, line_end + 2, size);
    at = line_end + 2 + size + 2;
    if (at > (1u << 20)) {
      in.erase(0, at);
      at = 0;
    }
  }
}

// A file list far larger than the socket takes, its reader stalled after its first bytes: other
// commands, another file list among them, are served meanwhile, and the stalled answer, read on,
// is the same list.
TEST_F(TestHostProcess, AFileListIsWrittenAsItIsMadeWhileOtherCommandsGoOn) {
  start();
  {
    auto conn =
        quelvora::db::Connection::open((root_ / "data" / "app.quelvora" / "ostrevane.db").string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("BEGIN"));
    for (int i = 0; i < 24; ++i) {
      auto stmt = conn->prepare(
          "INSERT INTO files (path, filename, extension, size_bytes, extracted_text, indexed_at, "
          "modified_at) VALUES (?1, ?2, 'txt', 1, ?3, '2024-01-01 00:00:00', '')");
      ASSERT_TRUE(stmt);
      const std::string name = "f" + std::to_string(i) + ".txt", path = "/docs/" + name;
      const std::string text(1u << 20, static_cast<char>('a' + i));
      ASSERT_TRUE(stmt->bind(1, std::string_view(path)));
      ASSERT_TRUE(stmt->bind(2, std::string_view(name)));
      ASSERT_TRUE(stmt->bind(3, std::string_view(text)));
      ASSERT_TRUE(stmt->step());
    }
    ASSERT_TRUE(conn->execute_batch("COMMIT"));
  }
  const int slow = send_request(port_, token_, R"({"cmd":"cmd_get_all_files","args":{}})");
  ASSERT_GE(slow, 0);
  std::string first(4096, '\0');
  const ssize_t n = ::recv(slow, first.data(), first.size(), 0);
  ASSERT_GT(n, 0);
  first.resize(static_cast<std::size_t>(n));

  EXPECT_EQ(ipc("cmd_get_categories", nlohmann::json::object())["ok"], true);
  const nlohmann::json other = ipc("cmd_get_files", nlohmann::json::object());
  ASSERT_EQ(other["value"].size(), 24u);
  const std::string body = read_chunked(slow, first);
  ::close(slow);
  const nlohmann::json stalled = nlohmann::json::parse(body, nullptr, false);
  ASSERT_FALSE(stalled.is_discarded()) << body.substr(0, 200);
  EXPECT_EQ(stalled["ok"], true);
  EXPECT_TRUE(stalled["value"] == other["value"]);
}

class CrashSafety : public TestHostProcess {
 protected:
  void index_async(const std::string& cmd, const std::string& folder) {
    const int port = port_;
    const std::string token = token_;
    caller_ = std::thread([=] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(600);
      (void)client.Post("/ipc", {{"X-Quelvora-Token", token}},
                        nlohmann::json{{"cmd", cmd}, {"args", {{"folderPath", folder}}}}.dump(),
                        "application/json");
    });
  }
  // The host writes many lines per file; an undrained pipe would stop it mid-run.
  void start_drained() {
    start();
    drainer_ = std::thread([this] { err_text_ = child_->read_errors(); });
  }
  // Gives back the exit status.
  int end(int signal) {
    ::kill(child_->pid(), signal);
    if (drainer_.joinable()) drainer_.join();
    const int status = child_->end(0);
    if (caller_.joinable()) caller_.join();
    child_.reset();
    return status;
  }
  // Starts and stops the host (its start-up repairs what needs it), then looks at the files.
  void restart_and_check(const std::string& folder, std::size_t folder_files) {
    start_drained();
    end(SIGTERM);
    auto conn =
        quelvora::db::Connection::open((root_ / "data" / "app.quelvora" / "ostrevane.db").string());
    ASSERT_TRUE(conn);
    EXPECT_EQ(*conn->query_single_text("PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(conn->execute_batch("INSERT INTO files_fts(files_fts) VALUES('integrity-check')"));
    EXPECT_TRUE(*quelvora::db::fts_equals_rebuild(*conn));
    auto watched = *conn->query_single_i64("SELECT COUNT(*) FROM watched_folders");
    auto files = *conn->query_single_i64("SELECT COUNT(*) FROM files");
    if (watched == 0) {
      EXPECT_EQ(files, 0);
    }
    if (watched == 1 && folder_files > 0 && files > 0) {
      EXPECT_LE(files, (int64_t)folder_files);
    }
    std::ifstream log(root_ / "data" / "Quelvora" / "file_metadata.json");
    if (log) {
      auto doc = nlohmann::json::parse(log, nullptr, false);
      EXPECT_FALSE(doc.is_discarded());
    }
    (void)folder;
  }

  std::filesystem::path library() const { return root_ / "data" / "app.quelvora" / "ostrevane.db"; }

  // The stored paths that have no entry in the extraction log.
  std::vector<std::string> stored_without_entry() {
    std::set<std::string> logged;
    // No log at all is right only while nothing is stored (a run ended before its first file).
    std::ifstream in(root_ / "data" / "Quelvora" / "file_metadata.json");
    auto doc = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json::object();
    EXPECT_TRUE(doc.is_object());
    if (doc.is_object() && doc.contains("files_processed")) {
      for (const auto& e : doc["files_processed"]) logged.insert(e["file_path"].get<std::string>());
    }
    // A forced exit that cannot take the log in time leaves its entries in the journal, which the
    // next start folds: they are not lost.
    std::ifstream journal(root_ / "data" / "Quelvora" / "file_metadata.json.journal");
    for (std::string line; std::getline(journal, line);) {
      const auto e = nlohmann::json::parse(line, nullptr, false);
      if (e.is_object() && e.contains("file_path"))
        logged.insert(e["file_path"].get<std::string>());
    }
    auto conn = quelvora::db::Connection::open(library().string());
    EXPECT_TRUE(conn);
    std::vector<std::string> missing;
    if (!conn) return missing;
    auto stmt = conn->prepare("SELECT path FROM files");
    EXPECT_TRUE(stmt);
    while (stmt) {
      auto step = stmt->step();
      if (!step || *step != quelvora::db::StepResult::kRow) break;
      std::string path = stmt->read_text(0).value_or("");
      if (!logged.count(path)) missing.push_back(path);
    }
    return missing;
  }

  std::thread caller_, drainer_;
  std::string err_text_;
};

TEST_F(CrashSafety, SigkillDuringIndexingAndFolderRemoval) {
  const std::string docs = (root_ / "Docs").string();
  std::filesystem::create_directories(docs);
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(docs + "/f" + std::to_string(i) + ".txt")
        << "crash safety words number " << i << std::string(2000, 'x');
  }
  std::mt19937 rng(17);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("index round " + std::to_string(round));
    start_drained();
    ipc("cmd_add_watched_folder", {{"folderPath", docs}});
    index_async("cmd_index_folder", docs);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1000));
    end(SIGKILL);
    restart_and_check(docs, kFiles);
    // The restart folded what the killed run had journalled.
    EXPECT_EQ(stored_without_entry(), std::vector<std::string>{}) << "after a kill";
    EXPECT_FALSE(
        std::filesystem::exists(root_ / "data" / "Quelvora" / "file_metadata.json.journal"));
  }
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("removal round " + std::to_string(round));
    start_drained();
    ipc("cmd_add_watched_folder", {{"folderPath", docs}});
    index_async("cmd_index_folder", docs);
    caller_.join();  // the whole run, however long it takes on a busy machine
    int64_t before = 0;
    {
      auto reader = quelvora::db::Connection::open(
          (root_ / "data" / "app.quelvora" / "ostrevane.db").string());
      ASSERT_TRUE(reader);
      before = *reader->query_single_i64("SELECT COUNT(*) FROM files");
    }
    ASSERT_GT(before, 0);
    EXPECT_EQ(stored_without_entry(), std::vector<std::string>{}) << "a finished run";
    index_async("cmd_remove_watched_folder", docs);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    end(SIGKILL);
    restart_and_check(docs, kFiles);
    auto conn =
        quelvora::db::Connection::open((root_ / "data" / "app.quelvora" / "ostrevane.db").string());
    ASSERT_TRUE(conn);
    auto watched = *conn->query_single_i64("SELECT COUNT(*) FROM watched_folders");
    auto files = *conn->query_single_i64("SELECT COUNT(*) FROM files");
    // All or nothing: the folder with all its files, or neither.
    EXPECT_TRUE((watched == 1 && files == before) || (watched == 0 && files == 0))
        << watched << " folders, " << files << " files";
  }
}

std::string command_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::vector<std::string> temp_folders(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (name.rfind("quelvora-", 0) == 0) names.push_back(name);
  }
  return names;
}

// Files in our temporary folders other than their lock files.
int pages_in(const std::filesystem::path& dir) {
  int count = 0;
  for (const auto& name : temp_folders(dir)) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir / name, ec)) {
      if (entry.path().filename() != ".owner") ++count;
    }
  }
  return count;
}

// An OCR run ended by SIGKILL and then by SIGTERM: the programs it started end with the app,
// the temporary folder a kill leaves is removed at the next start, and an orderly exit leaves
// none, with every stored file in the extraction log.
TEST_F(CrashSafety, OcrRunEndedBySignalLeavesNoChildAndNoTemporaryFiles) {
  const std::filesystem::path tmp = root_ / "tmp";
  std::filesystem::create_directories(tmp);
  // Every PDF through page images, which pdftoppm writes into the temporary folder.
  env_ = {"TMPDIR=" + tmp.string(), "PDF_MAX_SIZE_FOR_PARSE_MB=0"};
  const auto stale = tmp / ("quelvora-" + std::to_string(dead_pid()) + "-zzzzzz");
  std::filesystem::create_directories(stale);
  std::ofstream(stale / "ostrevane_pdf_page-1.png") << "left by a killed run";

  // Scanned pages, so that tesseract has work for a while.
  const std::filesystem::path scans = root_ / "Scans";
  std::filesystem::create_directories(scans);
  const std::filesystem::path corpus = QV_CORPUS_DIR;
  for (int i = 0; i < 30; ++i) {
    for (const char* name : {"ocrmypdf_c02-22.pdf", "ocrmypdf_francais.pdf", "ocrmypdf_linn.png"}) {
      std::filesystem::copy_file(corpus / name, scans / (std::to_string(i) + "_" + name));
    }
  }
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
    start_drained();
    const pid_t host = child_->pid();
    // The running host's own folder (its text readers start in it) is not a leftover.
    std::vector<std::string> left = temp_folders(tmp);
    std::erase_if(left, [&](const std::string& name) {
      return name.rfind("quelvora-" + std::to_string(host) + "-", 0) == 0;
    });
    EXPECT_EQ(left, std::vector<std::string>{}) << "left from before the start";
    ipc("cmd_add_watched_folder", {{"folderPath", scans.string()}});
    index_async("cmd_index_folder", scans.string());
    // Until page images are in the temporary folder and an OCR program runs.
    std::set<pid_t> seen;
    bool ocr_running = false;
    for (int i = 0; i < 1200 && !(ocr_running && pages_in(tmp) > 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ocr_running = false;
      for (pid_t pid : descendants(host)) {
        seen.insert(pid);
        const std::string name = command_name(pid);
        if (name == "tesseract" || name == "pdftoppm") ocr_running = true;
      }
    }
    ASSERT_TRUE(ocr_running && pages_in(tmp) > 0) << "no OCR of a scanned page started";
    for (pid_t pid : descendants(host)) seen.insert(pid);
    const int status = end(signal);
    // The kernel ends them with the app: no time to finish a page of their own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (pid_t pid : seen) {
      while (!is_gone(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(is_gone(pid)) << pid << " " << command_name(pid) << " outlived the app";
    }
    if (signal == SIGKILL) continue;
    EXPECT_EQ(status, 0) << err_text_.substr(err_text_.size() > 2000 ? err_text_.size() - 2000 : 0);
    EXPECT_NE(err_text_.find("[DEBUG] commands still running at exit"), std::string::npos)
        << "the run ended before the signal: nothing was forced";
    EXPECT_EQ(temp_folders(tmp), std::vector<std::string>{});
    EXPECT_EQ(stored_without_entry(), std::vector<std::string>{});
  }
}

}  // namespace
