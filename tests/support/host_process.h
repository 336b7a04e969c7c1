// quelvora-test-host as a child process on a private data folder, driven over loopback HTTP: the
// one launcher of the tests and the benchmarks. The host runs in a process group of its own, dies
// with the process that started it, and its group is killed when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quelvora::test_support {

// What the host prints on standard output once it serves:
// "QUELVORA_TEST_HOST http://127.0.0.1:PORT/?token=TOKEN".
struct ReadyLine {
  int port = 0;
  std::string token;
};

// The port and token of a ready line (its line end aside); none for any other text.
std::optional<ReadyLine> parse_ready_line(std::string_view line);

struct HostOptions {
  enum class Errors { kDiscarded, kPiped, kToFile };

  std::filesystem::path data_home;  // the host's XDG_DATA_HOME
  std::vector<std::string> args;    // after the program name
  std::vector<std::string> env;     // "KEY=value", over the inherited environment
  Errors errors = Errors::kDiscarded;
  std::filesystem::path errors_file;  // for kToFile
  uid_t uid = 0;                      // other than 0: the host runs as that user and group
  std::filesystem::path binary;       // empty: the build's quelvora-test-host
};

class HostProcess {
 public:
  // The build's quelvora-test-host.
  static std::string binary();

  HostProcess() = default;
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Starts the host without waiting for it; false when it cannot be started.
  bool launch(const HostOptions& options);
  // Reads the next line of the host's output and takes it for the ready line; false when the
  // output ended first or the line is no ready line (its text is in output_line()).
  bool wait_ready();
  // launch and wait_ready.
  bool start(const HostOptions& options);
  // The host on `data_home` with `args`, its standard error discarded and leak checking off.
  bool start(const std::filesystem::path& data_home, const std::vector<std::string>& args = {});

  // Sends `signal` to the host and waits for it to end: its exit status, 128 + the signal's
  // number when a signal ended it, -1 when none runs.
  int end(int signal);
  // Everything the host writes to its piped standard error, up to the pipe's end.
  std::string read_errors();
  // Reads one more line of output; false once the output has ended.
  bool read_output_line();

  pid_t pid() const { return pid_; }
  int port() const { return ready_.port; }
  const std::string& token() const { return ready_.token; }
  const std::string& output_line() const { return line_; }
  int errors_fd() const { return errors_fd_; }

  // One command as the page sends it: {"ok": true, "value": ...} or {"ok": false, "error":
  // "..."}; an error when the request got no answer with status 200.
  Result<nlohmann::json> call(const std::string& cmd, const nlohmann::json& args) const;
  // call, failing the running test when there is no answer; {} then.
  nlohmann::json ipc(const std::string& cmd,
                     const nlohmann::json& args = nlohmann::json::object()) const;

  // How a start that should stop before it serves went: its exit status and standard error. One
  // that came up anyway (`served`) was ended with SIGTERM.
  struct Outcome {
    int status = -1;
    std::string err;
    bool served = false;
  };
  // A start on `data_home` with the start-up tracing on, run to its end.
  static Outcome run_to_end(const std::filesystem::path& data_home);

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  int errors_fd_ = -1;
  std::string line_;
  ReadyLine ready_;
};

}  // namespace quelvora::test_support
