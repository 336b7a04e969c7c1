/*
 * Launches the host with fork and execve, reads its output through a pipe and sends it commands
 * over loopback HTTP. launch sets pid_ and the two descriptors, wait_ready then fills ready_ from
 * the first output line, and call and ipc need that port and token, so they only work after it. A
 * positive pid_ means a child not yet reaped; end and the destructor both reap it, and end resets
 * pid_ so that the destructor does not signal a number the system may have reused.
 */
#include "host_process.h"

#include <fcntl.h>
#include <grp.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "processes.h"
#include "test_kit.h"

namespace quelvora::test_support {

namespace {

// Follows the shell's convention: a host killed by SIGKILL (9) gives 137.
int exit_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::optional<ReadyLine> parse_ready_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  constexpr std::string_view kPrefix = "QUELVORA_TEST_HOST http://127.0.0.1:";
  constexpr std::string_view kTokenMark = "/?token=";
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  ReadyLine ready;
  // from_chars stops at the first character that is no digit and leaves `end` there, so
  // "8080/?token=ab" gives 8080 and parsing goes on at the slash. A number too large for int sets
  // ec; 0, negatives and 70000 fail the range check.
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), ready.port);
  if (ec != std::errc() || ready.port <= 0 || ready.port > 65535) return std::nullopt;
  line.remove_prefix(static_cast<std::size_t>(end - line.data()));
  if (line.substr(0, kTokenMark.size()) != kTokenMark) return std::nullopt;
  line.remove_prefix(kTokenMark.size());
  // The token must be the whole rest of the line, so a further query parameter or trailing words
  // make it no ready line.
  if (line.empty() || line.find_first_of(" \t/?&") != std::string_view::npos) return std::nullopt;
  ready.token = std::string(line);
  return ready;
}

std::string HostProcess::binary() { return std::string(QV_BINARY_DIR) + "/quelvora-test-host"; }

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    // A host ended by SIGTERM removes its temporary folder; one that does not end soon is killed.
    ::kill(pid_, SIGTERM);
    siginfo_t info{};
    // Polls for up to about ten seconds. WNOWAIT leaves an ended host unreaped, which the group
    // kill below relies on.
    for (int i = 0; i < 100; ++i) {
      info.si_pid = 0;
      // With WNOHANG a host still running also gives 0, so only si_pid tells the two apart; that
      // is why it is zeroed each round.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid == pid_) {
        break;
      }
      ::usleep(100 * 1000);
    }
    // Unreaped, the host still holds its group's number, so this reaches only its own group.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ != nullptr) std::fclose(out_);
  if (errors_fd_ >= 0) ::close(errors_fd_);
}

bool HostProcess::launch(const HostOptions& options) {
  // out_ stays open after end, so one object launches one host in its life.
  if (pid_ > 0 || out_ != nullptr) return false;
  int out[2], err[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the new program; the dup2 copies at 1 and 2 do not
  // inherit the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  int err_target = -1;
  if (options.errors == HostOptions::Errors::kPiped) {
    if (::pipe2(err, O_CLOEXEC) != 0) return false;
    err_target = err[1];
  } else if (options.errors == HostOptions::Errors::kToFile) {
    err_target =
        ::open(options.errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } else {
    err_target = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  if (err_target < 0) return false;
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::vector<std::string> entries = options.env;
  entries.push_back("XDG_DATA_HOME=" + options.data_home.string());
  std::vector<std::string> env = environment_with(entries);
  std::string bin = options.binary.empty() ? binary() : options.binary.string();
  std::vector<std::string> args = options.args;
  // argv and envp point into bin, args and env, so these strings must not change or go before
  // execve.
  std::vector<char*> argv = {bin.data()}, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const uid_t uid = options.uid;
  // Taken before fork for the child to compare with its own getppid.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect would never trigger the death signal; a changed
    // parent shows that case.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], 1);
    ::dup2(err_target, 2);
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups. The uid also serves as the group number.
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(126);
    }
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists whichever runs first
  pid_ = pid;
  ::close(out[1]);
  ::close(err_target);
  // The stream now owns out[0], and the destructor's fclose closes both.
  out_ = ::fdopen(out[0], "r");
  errors_fd_ = err[0];
  return out_ != nullptr;
}

bool HostProcess::read_output_line() {
  line_.clear();
  if (out_ == nullptr) return false;
  char buf[512];
  // A line longer than the buffer arrives in pieces, and only the piece ending in a newline
  // completes it. A last line without one still counts. This blocks without a time limit.
  while (std::fgets(buf, sizeof buf, out_) != nullptr) {
    line_ += buf;
    if (line_.back() == '\n') return true;
  }
  return !line_.empty();
}

bool HostProcess::wait_ready() {
  if (!read_output_line()) return false;
  auto ready = parse_ready_line(line_);
  if (!ready) return false;
  ready_ = *ready;
  return true;
}

bool HostProcess::start(const HostOptions& options) { return launch(options) && wait_ready(); }

bool HostProcess::start(const std::filesystem::path& data_home,
                        const std::vector<std::string>& args) {
  HostOptions options;
  options.data_home = data_home;
  options.args = args;
  options.env = {"ASAN_OPTIONS=detect_leaks=0"};
  return start(options);
}

int HostProcess::end(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  pid_t waited;
  // A signal handled in this process can interrupt the wait, which is then repeated.
  while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return waited < 0 ? -1 : exit_status(status);
}

std::string HostProcess::read_errors() {
  std::string text;
  if (errors_fd_ < 0) return text;
  char buf[4096];
  // Ends only when every holder of the pipe's write end has closed it, so it blocks while the host
  // runs.
  for (ssize_t n; (n = ::read(errors_fd_, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Result<nlohmann::json> HostProcess::call(const std::string& cmd, const nlohmann::json& args) const {
  httplib::Client client("127.0.0.1", ready_.port);
  client.set_read_timeout(300, 0);
  auto res = client.Post("/ipc", {{"X-Quelvora-Token", ready_.token}},
                         nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
  if (!res) return make_error(cmd + ": no answer (" + httplib::to_string(res.error()) + ")");
  if (res->status != 200) {
    return make_error(cmd + ": status " + std::to_string(res->status) + ": " + res->body);
  }
  // With exceptions turned off, bad JSON comes back as a discarded value, which becomes an error
  // here.
  auto reply = nlohmann::json::parse(res->body, nullptr, false);
  if (reply.is_discarded()) return make_error(cmd + ": the answer is no JSON: " + res->body);
  return reply;
}

nlohmann::json HostProcess::ipc(const std::string& cmd, const nlohmann::json& args) const {
  auto reply = call(cmd, args);
  EXPECT_OK(reply);
  return reply ? *reply : nlohmann::json();
}

HostProcess::Outcome HostProcess::run_to_end(const std::filesystem::path& data_home) {
  HostOptions options;
  options.data_home = data_home;
  // The start-up tracing lines show how far a start got.
  options.env = {"ASAN_OPTIONS=detect_leaks=0", "QUELVORA_DEBUG=1"};
  options.errors = HostOptions::Errors::kPiped;
  HostProcess host;
  Outcome outcome;
  if (!host.launch(options)) return outcome;
  outcome.served = host.read_output_line();
  // Only asks the host to stop; reaping is left to end below.
  if (outcome.served) ::kill(host.pid_, SIGTERM);
  // Drained before the wait, since a host blocked on a full pipe could not exit.
  outcome.err = host.read_errors();
  // Signal 0 delivers nothing, so this only waits and collects the status.
  outcome.status = host.end(0);
  return outcome;
}

}  // namespace quelvora::test_support
