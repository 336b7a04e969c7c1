// The real window under Xvfb: tests/support/gtk_smoke_host shows the embedded page with stub
// commands and runs probes in it (their findings come back on standard output), and the
// application itself is ended by a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/processes.h"
#include "support/test_kit.h"

namespace quelvora::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The sanitizers' settings for a window process, which gets a clean environment: the desktop
// libraries' own leaks and JavaScriptCore's releases are not ours; anything else ends it.
std::vector<std::pair<std::string, std::string>> window_sanitizer_env() {
  const std::string support = std::string(QV_SOURCE_DIR) + "/tests/support/";
  return {{"LSAN_OPTIONS", "suppressions=" + support + "gtk_smoke_lsan.supp"},
          {"UBSAN_OPTIONS",
           "suppressions=" + support + "gtk_smoke_ubsan.supp:halt_on_error=1:print_stacktrace=1"}};
}

constexpr const char* kProbe = R"JS(
const q = await import("quelvora://app/bridge.js");
const index = await fetch("/index.html");
const out = {
  href: location.href,
  title: document.title,
  csp: index.headers.get("Content-Security-Policy"),
  global: typeof window.quelvora?.invoke,
};
out.version = await q.invoke("plugin:app|version");
out.echo = await q.invoke("cmd_echo", { a: 1, s: "é\"<x>'\\" });
const seen = [];
const unlisten = q.listen("smoke_event", (e) => seen.push(e.payload));
out.answer = await q.invoke("cmd_emit", {});
out.eventsBeforeAnswer = seen.slice();
try { await q.invoke("cmd_missing", {}); } catch (e) { out.error = e; }
out.storedBefore = localStorage.getItem("quelvora-smoke");
localStorage.setItem("quelvora-smoke", "kept");
const inline = document.createElement("script");
inline.textContent = "window.__inlineRan = true;";
document.head.appendChild(inline);
out.inlineRan = window.__inlineRan === true;
await unlisten();
return out;
)JS";

// While the smoke host holds the back end's start: the page shows its opening status, the
// framework answers, and calls made now wait.
constexpr const char* kHeldProbe = R"JS(
const q = await import("quelvora://app/bridge.js");
const until = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 20)); };
await until(() => document.querySelector("[data-testid=opening-status]"));
const status = document.querySelector("[data-testid=opening-status]");
const box = status.getBoundingClientRect();
const out = {
  role: status.getAttribute("role"),
  text: status.innerText.trim().replace(/\s+/g, " "),
  shown: box.width > 0 && box.height > 0 && getComputedStyle(status).visibility === "visible",
  firstLoad: document.querySelector(".app-shell").dataset.firstLoad,
};
window.__answered = 0;
window.__early = [];
for (let n = 0; n < 5; ++n) {
  window.__early.push(q.invoke("cmd_order", {}).then((v) => { ++window.__answered; return v; }));
}
window.__echo = q.invoke("cmd_echo", { held: "é" });
out.version = await q.invoke("plugin:app|version");
out.answeredWhileHeld = window.__answered;
return out;
)JS";

// Once the start has been let go: the waiting calls are answered, in their order, and the first
// load ends (with the stub's refusal) and takes the status away.
constexpr const char* kReleasedProbe = R"JS(
const until = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 20)); };
const out = { orders: await Promise.all(window.__early), echo: await window.__echo };
await until(() => document.querySelector(".app-shell")?.dataset.firstLoad === "done");
out.statusAfter = document.querySelectorAll("[data-testid=opening-status]").length;
out.loadError = document.querySelectorAll("[data-testid=load-error]").length;
return out;
)JS";

// A loopback port nothing listens on just now.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(s);
  return port;
}

bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return connected;
}

class GtkHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = fs::path(QV_BINARY_DIR) / "tests" / "gtk_smoke_host";
    if (!fs::exists(host_)) GTEST_SKIP() << "the window is not built (QUELVORA_BUILD_GUI=OFF)";
    if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    if (!fs::exists("/usr/bin/dbus-run-session")) GTEST_SKIP() << "dbus-run-session is missing";
  }

  struct WindowRun {
    int exit_code = -1;
    std::vector<json> results;  // each probe's answer, in order
    std::string output;         // standard output and error, for the failure messages
  };

  // One start of the smoke host running `probes`; none when it did not end or WebKitGTK cannot
  // start here (then skipped_ is set).
  std::optional<WindowRun> start_window(const std::vector<std::string>& probes,
                                        const std::vector<std::string>& extra = {}) {
    Command command;
    // A private session bus that ends with the window; without it GTK auto-launches a bus (and
    // an accessibility bus) that outlive the test.
    command.program = "dbus-run-session";
    command.args = {"--",
                    "xvfb-run",
                    "-a",
                    "-s",
                    "-screen 0 1280x1024x24",
                    host_.string(),
                    "--data-dir",
                    (dir_ / "data").string()};
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const fs::path file = dir_ / ("probe-" + std::to_string(i) + ".js");
      std::ofstream(file) << probes[i];
      command.args.insert(command.args.end(), {"--probe", file.string()});
    }
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.address_space_limit = 0;  // WebKit reserves far more address space than it uses
    command.env = window_sanitizer_env();
    command.env.insert(command.env.end(), {{"NO_AT_BRIDGE", "1"}, {"GTK_A11Y", "none"}});
    auto run = run_with_timeout(command, 180);
    if (!run) {
      ADD_FAILURE() << "the window did not end: " << run.error().message;
      return std::nullopt;
    }
    if (run->exit_code == 77 ||
        run->stderr_text.find("Xvfb failed to start") != std::string::npos) {
      skipped_ = true;
      return std::nullopt;
    }
    WindowRun found{run->exit_code, {}, run->stdout_text + run->stderr_text};
    const std::string marker = "PROBE_RESULT ";
    std::istringstream lines(run->stdout_text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(marker, 0) != 0) continue;
      found.results.push_back(json::parse(line.substr(marker.size()), nullptr, false));
    }
    return found;
  }

  // One start with the bridge probe; its JSON.
  json run_window() {
    auto run = start_window({kProbe});
    if (!run) return json();
    EXPECT_EQ(run->exit_code, 0) << run->output;
    if (run->results.empty()) {
      ADD_FAILURE() << "no probe result:\n" << run->output;
      return json();
    }
    return run->results.front();
  }

  // Starts the real application `app` in a session of its own (bus and display) with its data
  // and temporary folders under the test's folder and `added` environment entries; its standard
  // error is read into app_err_ until stop_app.
  void start_app(const fs::path& app, const std::vector<std::string>& added) {
    fs::create_directories(app_tmp_);
    std::vector<std::string> entries = {"XDG_DATA_HOME=" + (dir_ / "data").string(),
                                        "TMPDIR=" + app_tmp_.string(), "NO_AT_BRIDGE=1",
                                        "GTK_A11Y=none"};
    entries.insert(entries.end(), added.begin(), added.end());
    for (const auto& [name, value] : window_sanitizer_env()) entries.push_back(name + "=" + value);
    std::vector<std::string> env_text = test_support::environment_with(entries);
    std::vector<std::string> argv_text = {
        "dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", app.string()};
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int err_pipe[2];
    ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    session_ = ::fork();
    ASSERT_GE(session_, 0);
    if (session_ == 0) {
      ::setpgid(0, 0);
      ::dup2(err_pipe[1], 2);
      ::execvpe("dbus-run-session", argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err_pipe[1]);
    const int err_fd = err_pipe[0];
    err_reader_ = std::thread([this, err_fd] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(err_fd, buf, sizeof buf)) > 0) app_err_.append(buf, n);
      ::close(err_fd);
    });
  }

  // The app's pid (the process named "quelvora" with our TMPDIR) once `ready(pid)` holds; 0 when
  // it was not found, and the pid found when `ready` never held.
  pid_t wait_for_app(const std::function<bool(pid_t)>& ready) {
    pid_t app_pid = 0;
    for (int i = 0; i < 1200 && (app_pid == 0 || !ready(app_pid)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "quelvora") continue;
        std::ifstream environ_file(entry.path() / "environ");
        std::string env((std::istreambuf_iterator<char>(environ_file)), {});
        if (env.find("TMPDIR=" + app_tmp_.string()) != std::string::npos) {
          app_pid = std::stoi(entry.path().filename());
        }
      }
    }
    return app_pid;
  }

  // Ends the app with SIGTERM (the session goes with it; killed when it does not end) and gives
  // the session's wait status.
  int stop_app(pid_t app_pid) {
    if (session_ <= 0) return -1;
    if (app_pid > 0) ::kill(app_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1200 && ::waitpid(session_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (::waitpid(session_, &status, WNOHANG) == 0) {
      ::kill(-session_, SIGKILL);
      ::waitpid(session_, &status, 0);
      ADD_FAILURE() << "the app did not end on SIGTERM";
    }
    session_ = -1;
    err_reader_.join();
    return status;
  }

  void TearDown() override {
    if (session_ > 0) {
      ::kill(-session_, SIGKILL);
      ::waitpid(session_, nullptr, 0);
    }
    if (err_reader_.joinable()) err_reader_.join();
  }

  static std::string process_label(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name + " " + std::to_string(pid);
  }

  // The soft and hard limits and unit of the "Max core file size" line; empty when unreadable.
  static std::string core_limit(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    const std::string kName = "Max core file size";
    for (std::string line; std::getline(limits, line);) {
      if (line.rfind(kName, 0) != 0) continue;
      std::istringstream fields(line.substr(kName.size()));
      std::string soft, hard, unit;
      fields >> soft >> hard >> unit;
      return soft + " " + hard + " " + unit;
    }
    return {};
  }

  pid_t session_ = -1;
  std::thread err_reader_;
  std::string app_err_;
  fs::path host_;
  test_support::TempDir tmp_{"qv-gtk"};
  const fs::path dir_ = tmp_.path();
  const fs::path app_tmp_ = dir_ / "tmp";
  bool skipped_ = false;
};

TEST_F(GtkHostTest, PageBridgeRoundTripsAndStorageSurvivesRestart) {
  json first = run_window();
  if (skipped_)
    GTEST_SKIP() << "GTK/WebKitGTK cannot start a window here (Xvfb or display unavailable)";
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["href"], "quelvora://app/index.html");
  EXPECT_EQ(first["title"], "Quelvora");
  EXPECT_EQ(first["csp"],
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src 'self'");
  EXPECT_EQ(first["global"], "function");
  EXPECT_EQ(first["version"], "0.1.0-smoke");
  EXPECT_EQ(first["echo"], json::parse(R"({"a":1,"s":"é\"<x>'\\"})"));
  EXPECT_EQ(first["answer"], "after-event");
  EXPECT_EQ(first["eventsBeforeAnswer"], json::parse(R"([{"n":1}])"));
  EXPECT_EQ(first["error"], "Command cmd_missing not found");
  EXPECT_TRUE(first["storedBefore"].is_null());
  EXPECT_EQ(first["inlineRan"], false);

  struct stat st {};
  ASSERT_EQ(stat((dir_ / "data" / "webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  json second = run_window();
  ASSERT_TRUE(second.is_object()) << second;
  EXPECT_EQ(second["storedBefore"], "kept");
}

// Ctrl+plus on the window zooms the page (its CSS width shrinks) one step, Ctrl+0 brings it back,
// and the level is kept like the theme: the next start opens at it.
constexpr const char* kZoomBeforeProbe = R"JS(
window.__before = { width: window.innerWidth, stored: localStorage.getItem("kel-zoom") };
return window.__before;
)JS";
constexpr const char* kZoomAfterProbe = R"JS(
const until = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 20)); };
await until(() => localStorage.getItem("kel-zoom") !== window.__before.stored
  && window.innerWidth !== window.__before.width);
return { width: window.innerWidth, stored: localStorage.getItem("kel-zoom") };
)JS";

TEST_F(GtkHostTest, CtrlPlusZoomsTheWindowAndTheLevelIsKept) {
  auto first = start_window({kZoomBeforeProbe, kZoomAfterProbe}, {"--press", "<Control>plus"});
  if (skipped_) GTEST_SKIP() << "GTK/WebKitGTK cannot start a window here";
  ASSERT_TRUE(first);
  ASSERT_EQ(first->results.size(), 2u) << first->output;
  const json& before = first->results[0];
  const json& after = first->results[1];
  EXPECT_TRUE(before["stored"].is_null());
  EXPECT_EQ(after["stored"], "1.1");
  ASSERT_TRUE(before["width"].is_number() && after["width"].is_number()) << first->output;
  EXPECT_LT(after["width"].get<double>(), before["width"].get<double>()) << first->output;

  // The next start opens zoomed; Ctrl+minus and Ctrl+0 step back to the page's own size.
  auto second = start_window(
      {kZoomBeforeProbe, kZoomAfterProbe},
      {"--press", "<Control>minus", "--press", "<Control>equal", "--press", "<Control>0"});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->results.size(), 2u) << second->output;
  EXPECT_EQ(second->results[0]["stored"], "1.1");
  EXPECT_EQ(second->results[0]["width"], after["width"])
      << "the kept level is applied at the start";
  EXPECT_EQ(second->results[1]["width"], before["width"]) << second->output;
  EXPECT_EQ(second->results[1]["stored"], "1");
}

// The back end's start is held until the first probe has answered, so the page is seen while the
// start still runs. A start that ends with nothing closes the window and says so; a window closed
// while the start runs waits for it.
TEST_F(GtkHostTest, TheWindowShowsWhileTheBackEndStarts) {
  struct Case {
    const char* name;
    std::vector<std::string> probes;
    std::vector<std::string> flags;
    int exit_code;  // the smoke host's: 4 for kGtkHostNoBackend
    std::size_t results;
  };
  const Case cases[] = {
      {"held, then started", {kHeldProbe, kReleasedProbe}, {"--hold-start"}, 0, 2},
      {"held, then failed", {kHeldProbe, kReleasedProbe}, {"--hold-start", "--fail-start"}, 4, 1},
      {"closed while held", {kHeldProbe}, {"--hold-start"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = start_window(c.probes, c.flags);
    if (skipped_) GTEST_SKIP() << "GTK/WebKitGTK cannot start a window here";
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, c.exit_code) << run->output;
    ASSERT_EQ(run->results.size(), c.results) << run->output;
    const json& held = run->results[0];
    EXPECT_EQ(held["role"], "status");
    EXPECT_EQ(held["text"], "Quelvora Opening the library…");
    EXPECT_EQ(held["shown"], true);
    EXPECT_EQ(held["firstLoad"], "pending");
    EXPECT_EQ(held["version"], "0.1.0-smoke");
    EXPECT_EQ(held["answeredWhileHeld"], 0);
    EXPECT_EQ(run->output.find("CRITICAL"), std::string::npos) << run->output;
    if (c.results < 2) continue;
    const json& released = run->results[1];
    EXPECT_EQ(released["orders"], json::parse("[0,1,2,3,4]"));
    EXPECT_EQ(released["echo"], json::parse(R"({"held":"é"})"));
    EXPECT_EQ(released["statusAfter"], 0);
    EXPECT_EQ(released["loadError"], 1);
  }
}

// The real application under Xvfb, ended by SIGTERM as a session manager would end it: it closes
// the window and exits as when the user closes it, after removing what a killed run left in the
// temporary folder.
TEST_F(GtkHostTest, TheAppEndsInOrderOnSigterm) {
  const fs::path app = fs::path(QV_BINARY_DIR) / "quelvora";
  if (!fs::exists(app)) GTEST_SKIP() << "the application is not built";
  const fs::path stale = app_tmp_ / "quelvora-999999999-aaaaaa";  // beyond any pid
  fs::create_directories(stale);
  std::ofstream(stale / "page-1.png") << "left by a killed run";
  // WebKit's inspector servers would listen here if the app let the variables through.
  const int http_inspector = free_port(), inspector = free_port();
  start_app(app, {"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(http_inspector),
                  "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector)});
  // It has run setup once the stale folder is gone.
  const pid_t app_pid = wait_for_app([&](pid_t) { return !fs::exists(stale); });
  if (app_pid > 0) std::this_thread::sleep_for(std::chrono::seconds(2));  // the window is up
  const bool inspector_open = accepts(http_inspector) || accepts(inspector);
  const int status = stop_app(app_pid);
  const std::string& err = app_err_;
  if (err.find("Xvfb failed to start") != std::string::npos) GTEST_SKIP() << "Xvfb cannot start";
  ASSERT_GT(app_pid, 0) << err;
  EXPECT_FALSE(inspector_open);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << "\n"
      << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
  EXPECT_EQ(err.find("commands still running at exit"), std::string::npos);
  // The loop ended by the signal is not quit a second time when the window goes.
  EXPECT_EQ(err.find("CRITICAL"), std::string::npos)
      << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
  for (const auto& entry : fs::directory_iterator(app_tmp_)) {
    EXPECT_NE(entry.path().filename().native().rfind("quelvora-", 0), 0u) << entry.path();
  }
}

// The page's process holds the AI key in its memory as the app does, and is dumpable again after
// its exec: the app's core-file limit, which every process below it inherits, must stop a core of
// any of them (1 byte: too small for a core file, and the value a core handler's pipe obeys).
TEST_F(GtkHostTest, NoProcessOfTheAppCanLeaveACore) {
  const fs::path app = fs::path(QV_BINARY_DIR) / "quelvora";
  if (!fs::exists(app)) GTEST_SKIP() << "the application is not built";
  start_app(app, {});
  // comm holds 15 bytes of the name: "WebKitWebProces", "WebKitNetworkPr".
  const std::string kinds[] = {"WebKitWebProc", "WebKitNetwork"};
  std::map<std::string, std::string> limits;  // "name pid" -> its "Max core file size" line
  const pid_t app_pid = wait_for_app([&](pid_t pid) {
    limits.clear();
    for (pid_t each : test_support::descendants(pid))
      limits[process_label(each)] = core_limit(each);
    return std::all_of(std::begin(kinds), std::end(kinds), [&](const std::string& kind) {
      return std::any_of(limits.begin(), limits.end(),
                         [&](const auto& found) { return found.first.rfind(kind, 0) == 0; });
    });
  });
  if (app_pid > 0) limits[process_label(app_pid)] = core_limit(app_pid);
  stop_app(app_pid);
  if (app_err_.find("Xvfb failed to start") != std::string::npos) GTEST_SKIP() << "no Xvfb";
  ASSERT_GT(app_pid, 0) << app_err_;
  for (const std::string& kind : kinds) {
    EXPECT_TRUE(std::any_of(limits.begin(), limits.end(),
                            [&](const auto& found) { return found.first.rfind(kind, 0) == 0; }))
        << kind << " did not start:\n"
        << app_err_;
  }
  for (const auto& [label, limit] : limits) {
    SCOPED_TRACE(label);
    EXPECT_EQ(limit, "1 1 bytes");
  }
}

// Three starts on one library in one display: the first opens the window; a second in the same
// session hands over to it, which brings its window forward, and reads nothing itself; a third
// that cannot reach the session bus stops at the library's lock.
constexpr const char* kThreeStarts = R"SH(
app=$1; dir=$2
wait_for() { for _ in $(seq 1200); do grep -q "$1" "$2" && return 0; sleep 0.1; done; return 1; }
"$app" 2>"$dir/first.log" &
first=$!
wait_for "leaving setup()" "$dir/first.log" || echo "first-not-up" >>"$dir/statuses"
"$app" 2>"$dir/second.log"
echo "second=$?" >>"$dir/statuses"
DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" "$app" 2>"$dir/third.log"
echo "third=$?" >>"$dir/statuses"
wait_for "brought this window forward" "$dir/first.log" || echo "first-not-forward" >>"$dir/statuses"
kill -TERM "$first"
wait "$first"
echo "first=$?" >>"$dir/statuses"
)SH";

TEST_F(GtkHostTest, ASecondStartBringsTheFirstWindowForward) {
  const fs::path app = fs::path(QV_BINARY_DIR) / "quelvora";
  if (!fs::exists(app)) GTEST_SKIP() << "the application is not built";
  Command command;
  command.program = "dbus-run-session";
  command.args = {"--",         "xvfb-run", "-a",         "-s",           "-screen 0 1280x1024x24",
                  "bash",       "-c",       kThreeStarts, "three-starts", app.string(),
                  dir_.string()};
  command.address_space_limit = 0;
  command.env = {{"XDG_DATA_HOME", (dir_ / "data").string()},
                 {"NO_AT_BRIDGE", "1"},
                 {"GTK_A11Y", "none"},
                 // The start-up tracing lines tell how far each start got.
                 {"QUELVORA_DEBUG", "1"}};
  for (auto& setting : window_sanitizer_env()) command.env.push_back(setting);
  auto run = run_with_timeout(command, 600);
  ASSERT_OK(run);
  if (run->stderr_text.find("Xvfb failed to start") != std::string::npos) {
    GTEST_SKIP() << "Xvfb cannot start";
  }
  auto log = [&](const char* name) { return test_support::read_file(dir_ / name); };
  const std::string first = log("first.log"), second = log("second.log"), third = log("third.log");
  EXPECT_EQ(log("statuses"), "second=0\nthird=1\nfirst=0\n") << run->stderr_text << first;
  EXPECT_NE(second.find("Quelvora is already running; its window was brought forward."),
            std::string::npos)
      << second;
  EXPECT_EQ(second.find("entering setup()"), std::string::npos) << second;
  EXPECT_NE(first.find("[WINDOW] another start of Quelvora brought this window forward"),
            std::string::npos)
      << first;
  const std::string held = "Quelvora is already running on this library (" +
                           (dir_ / "data" / "app.quelvora").string() + "); close it first.";
  EXPECT_NE(third.find(held), std::string::npos) << third;
  EXPECT_EQ(third.find("before db::init_db"), std::string::npos) << third;
}

}  // namespace
}  // namespace quelvora::platform
