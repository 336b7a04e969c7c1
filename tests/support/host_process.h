// quelvora-test-host as a child process on a private data folder, driven over loopback HTTP.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quelvora::test_support {

class HostProcess {
 public:
  static std::string binary() { return std::string(QV_BINARY_DIR) + "/quelvora-test-host"; }

  // Starts the host with `args` and reads its ready line; false when it did not come up.
  bool start(const std::filesystem::path& data_home, const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    // Everything the child needs is built before fork.
    std::vector<std::string> env = {"XDG_DATA_HOME=" + data_home.string(),
                                    "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.rfind("XDG_DATA_HOME=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0) {
        env.emplace_back(entry);
      }
    }
    std::vector<char*> envp, argv;
    std::string bin = binary();
    argv.push_back(bin.data());
    std::vector<std::string> owned = args;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(devnull, 2);
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(devnull);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {};
    bool ready = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    std::string l = line;
    const std::string prefix = "QUELVORA_TEST_HOST http://127.0.0.1:";
    if (!ready || l.rfind(prefix, 0) != 0) return false;
    port_ = std::stoi(l.substr(prefix.size()));
    token_ = l.substr(l.find("token=") + 6);
    token_.erase(token_.find_last_not_of("\r\n") + 1);
    return true;
  }

  // How a start that should stop before it serves went: its exit status and standard error. One
  // that came up anyway (`served`) was ended with SIGTERM.
  struct Outcome {
    int status = -1;
    std::string err;
    bool served = false;
  };
  static Outcome run_to_end(const std::filesystem::path& data_home) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    std::string env_entry = "XDG_DATA_HOME=" + data_home.string();
    std::string asan_entry = "ASAN_OPTIONS=detect_leaks=0";
    // The start-up tracing lines show how far a start got.
    std::string debug_entry = "QUELVORA_DEBUG=1";
    std::vector<char*> envp = {env_entry.data(), asan_entry.data(), debug_entry.data()};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.rfind("XDG_DATA_HOME=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0 &&
          entry.rfind("QUELVORA_DEBUG=", 0) != 0) {
        envp.push_back(*e);
      }
    }
    envp.push_back(nullptr);
    std::string bin = binary();
    char* argv[] = {bin.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      execve(bin.c_str(), argv, envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    FILE* f = fdopen(out[0], "r");
    char line[512] = {};
    outcome.served = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (outcome.served) kill(pid, SIGTERM);
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) outcome.err.append(buf, n);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
  }

  ~HostProcess() { end(SIGTERM); }

  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // Sends `signal` and waits for the host to end.
  void end(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // {"ok": true, "value": ...} or {"ok": false, "error": "..."}, as the page receives them.
  nlohmann::json ipc(const std::string& cmd, const nlohmann::json& args) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(300, 0);
    auto res = client.Post("/ipc", {{"X-Quelvora-Token", token_}},
                           nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    EXPECT_TRUE(res) << cmd;
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << cmd;
    return nlohmann::json::parse(res->body);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

}  // namespace quelvora::test_support
