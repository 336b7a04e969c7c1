#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace quelvora::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(100);

// The process groups of the programs running right now, so that a forced exit, which runs no
// destructors, can still end them.
class LiveGroups {
 public:
  // Never destroyed: the text reader's starter thread may still add a program while exit runs.
  static LiveGroups& instance() {
    static LiveGroups* groups = new LiveGroups();
    return *groups;
  }
  // A program started while the process is ending is killed at once.
  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.insert(pid);
    if (ending_) ::kill(-pid, SIGKILL);
  }
  bool ending() {
    std::lock_guard lock(mutex_);
    return ending_;
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.erase(pid);
  }
  // Kills every group, then waits up to `wait` for their leaders to end, so that nothing they
  // write lands after the call.
  void kill_all(std::chrono::milliseconds wait) {
    std::vector<pid_t> pids;
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      pids.assign(pids_.begin(), pids_.end());
    }
    for (pid_t pid : pids) ::kill(-pid, SIGKILL);
    const auto deadline = Clock::now() + wait;
    for (pid_t pid : pids) {
      while (Clock::now() < deadline) {
        siginfo_t info{};
        // Reaped by its own thread meanwhile (ECHILD), or ended and waiting to be.
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
        if (info.si_pid == pid) break;
        ::usleep(2000);
      }
    }
  }

 private:
  std::mutex mutex_;
  std::set<pid_t> pids_;
  bool ending_ = false;
};

// Kills the child's whole process group and reaps the child on every path out, so neither a
// zombie nor a grandchild outlives the call.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) { LiveGroups::instance().add(pid); }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ > 0) {
      kill_group();
      (void)reap();
    }
  }

  // Safe until reap(): the unreaped leader keeps its group id from being reused.
  void kill_group() const { ::kill(-pid_, SIGKILL); }

  // Whether the child has ended, without reaping it; an errno value when it cannot be polled.
  Result<bool> has_exited() const {
    siginfo_t info{};
    while (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return make_error(os_error_text(errno));
    }
    return info.si_pid == pid_;
  }

  // The child's wait status.
  Result<int> reap() {
    int status = 0;
    pid_t got;
    // Dropped while the leader is still unreaped, so its id cannot have been reused yet.
    LiveGroups::instance().remove(pid_);
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    int err = errno;
    pid_ = -1;
    if (got < 0) return make_error(os_error_text(err));
    return status;
  }

 private:
  pid_t pid_;
};

struct Capture {
  UniqueFd fd;
  std::string* out;
  bool open() const { return fd.get() >= 0; }
};

// Reads what is available; closes the pipe at end of file. Bytes over the cap are dropped.
void read_available(Capture& c) {
  char buf[65536];
  // Bounded, so a program that writes without pause cannot keep the time limit from being checked.
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
    if (n > 0) {
      std::size_t room = kMaxCapturedBytes - std::min(kMaxCapturedBytes, c.out->size());
      c.out->append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c.fd.reset();  // end of file, or an error that will not go away
    return;
  }
}

// Waits up to `wait` for output or for the child's end (`pidfd`, when there is one), draining
// whatever arrives.
void drain_for(Capture* caps, int pidfd, std::chrono::milliseconds wait) {
  pollfd fds[3];
  int n = 0;
  int index[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    if (!caps[i].open()) continue;
    index[i] = n;
    fds[n++] = pollfd{caps[i].fd.get(), POLLIN, 0};
  }
  if (pidfd >= 0) fds[n++] = pollfd{pidfd, POLLIN, 0};
  int timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
  if (n == 0) {
    ::usleep(static_cast<useconds_t>(timeout) * 1000);
    return;
  }
  if (::poll(fds, static_cast<nfds_t>(n), timeout) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    if (index[i] >= 0 && fds[index[i]].revents != 0) read_available(caps[i]);
  }
}

bool kept_variable(std::string_view key) {
  static constexpr std::string_view kKept[] = {"PATH",    "LANG",      "OCR_MAX_PAGES",
                                               "OCR_DPI", "OCR_LANGS", "OMP_THREAD_LIMIT"};
  return key.rfind("LC_", 0) == 0 ||
         std::find(std::begin(kKept), std::end(kKept), key) != std::end(kKept);
}

std::vector<std::string> build_environment(const Command& command) {
  std::vector<std::string> env;
  if (command.clean_environment) {
    for (const auto& [key, value] : command.env) env.push_back(key + "=" + value);
    return env;
  }
  for (std::string& entry : child_environment()) {
    std::string_view key = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = std::any_of(command.env.begin(), command.env.end(),
                                [&](const auto& kv) { return kv.first == key; });
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [key, value] : command.env) env.push_back(key + "=" + value);
  return env;
}

// The private temporary folder, or "/" when there is none: never the user's working directory.
std::string working_directory() {
  auto dir = process_temp_dir();
  return dir ? dir->native() : std::string("/");
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file a bare name stands for, searched on this process's PATH as execvp would; looked up
// before fork, as the child may only make system calls. An errno value when there is none.
Result<std::string> resolve_program(const std::string& program) {
  if (program.empty()) return system_error(os_error_text(ENOENT), ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env != nullptr ? path_env : "/bin:/usr/bin";
  int err = ENOENT;
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) err = EACCES;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return system_error(os_error_text(err), err);
}

[[noreturn]] void report_and_exit(int report_fd, int err) {
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// What the child execs, and where; prepared before fork.
struct ChildSetup {
  const char* file;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  const std::vector<int>* kept;  // ascending, the report pipe among them
};

// Closes every descriptor from 3 on except those in `kept` (ascending), which lose close-on-exec,
// all but the last: the report pipe must close itself on exec.
void close_all_but(const std::vector<int>& kept, int report_fd) {
  unsigned from = 3;
  for (int fd : kept) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    if (fd != report_fd) ::fcntl(fd, F_SETFD, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0u, 0);
}

// What the child does between fork and exec: only async-signal-safe calls, on data prepared
// before fork. Failures are reported through `report_fd` as an errno value.
[[noreturn]] void exec_child(const ChildSetup& setup, int out_w, int err_w, int report_fd,
                             pid_t parent, const rlimit* address_space) {
  auto fail = [report_fd](int err) { report_and_exit(report_fd, err); };
  ::setpgid(0, 0);
  // Ends the program with us, even when we are killed without a chance to clean up.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);  // we died before the line above took hold
  if (address_space != nullptr && ::setrlimit(RLIMIT_AS, address_space) != 0) fail(errno);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0) fail(errno);
  if (::dup2(null_fd, 0) < 0 || ::dup2(out_w, 1) < 0 || ::dup2(err_w, 2) < 0) fail(errno);
  if (::chdir(setup.cwd) != 0) fail(errno);
  close_all_but(*setup.kept, report_fd);
  ::execve(setup.file, setup.argv, setup.envp);
  report_and_exit(report_fd, errno);
}

// Starts the child in its own process group with stdin from /dev/null, stdout and stderr into the
// pipes, every other descriptor closed, default signal handling, the parent-death signal and the
// address-space limit. Returns the errno value on failure.
int spawn_child(const Command& command, int out_w, int err_w, pid_t& pid) {
  auto file = resolve_program(command.program);
  if (!file) return file.error().system_errno();
  std::vector<std::string> argv_text;
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_text = build_environment(command);
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);
  rlimit limit{};
  const rlimit* address_space = nullptr;
  if (command.address_space_limit > 0) {
    rlimit current{};
    ::getrlimit(RLIMIT_AS, &current);
    limit.rlim_cur = std::min<rlim_t>(command.address_space_limit, current.rlim_max);
    limit.rlim_max = current.rlim_max;
    address_space = &limit;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  UniqueFd report_r(report[0]), report_w(report[1]);
  // Numbers of 0 to 2 would be the standard streams themselves: never handed over.
  std::vector<int> kept;
  for (int fd : command.inherited_fds) {
    if (fd > 2 && fd != out_w && fd != err_w) kept.push_back(fd);
  }
  kept.push_back(report_w.get());
  std::sort(kept.begin(), kept.end());
  const std::string cwd = working_directory();
  const ChildSetup setup{file->c_str(), argv.data(), envp.data(), cwd.c_str(), &kept};
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) exec_child(setup, out_w, err_w, report_w.get(), parent, address_space);
  ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
  report_w.reset();
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report_r.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (n == 0) return 0;  // closed by a successful exec
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return n == static_cast<ssize_t>(sizeof child_errno) && child_errno != 0 ? child_errno : EIO;
}

Result<ProcessOutput> finish(int status, ProcessOutput out) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sigdescr_np(sig);
    return make_error("process killed by signal " + std::to_string(sig) +
                          (name != nullptr ? std::string(" (") + name + ")" : std::string()),
                      Error::Kind::kSignalled);
  }
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace

Result<std::string> find_program(const std::string& program) { return resolve_program(program); }

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  bool has_path = false;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = entry.substr(0, eq);
    if (!kept_variable(key)) continue;
    has_path = has_path || key == "PATH";
    env.emplace_back(entry);
  }
  if (!has_path) env.emplace_back("PATH=/usr/bin:/bin");
  // Not the user's HOME: ImageMagick reads ~/.config/ImageMagick and ~/.magick after our policy,
  // and a policy found there wins over ours.
  if (auto dir = process_temp_dir()) {
    for (const char* name : {"TMPDIR", "HOME", "XDG_CONFIG_HOME"}) {
      env.push_back(std::string(name) + "=" + dir->native());
    }
  }
  return env;
}

RunErrorKind run_error_kind(const Error& error) {
  switch (error.kind) {
    case Error::Kind::kTimedOut:
      return RunErrorKind::kTimedOut;
    case Error::Kind::kSignalled:
      return RunErrorKind::kSignalled;
    case Error::Kind::kSystem:
      return RunErrorKind::kCannotStart;
    default:
      return RunErrorKind::kOther;
  }
}

Result<ProcessOutput> run_with_timeout(const Command& command, std::uint64_t limit_seconds) {
  // Nothing new may write into what a forced exit is tidying up.
  if (LiveGroups::instance().ending()) return make_error(kEndingText);
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);

  pid_t pid = -1;
  if (int rc = spawn_child(command, out_w.get(), err_w.get(), pid); rc != 0) {
    return system_error(os_error_text(rc), rc);
  }
  ChildGuard child(pid);
  auto start = Clock::now();
  out_w.reset();
  err_w.reset();
  ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);
  // Wakes the poll the moment the child ends; without it the 100 ms tick still notices.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ProcessOutput out;
  Capture caps[2] = {{std::move(out_r), &out.stdout_text}, {std::move(err_r), &out.stderr_text}};
  const auto limit =
      std::chrono::seconds(std::min<std::uint64_t>(limit_seconds, std::uint64_t{1} << 40));
  const auto deadline = start + limit;
  for (;;) {
    auto exited = child.has_exited();
    if (!exited) return exited.error();
    if (*exited) break;
    auto now = Clock::now();
    if (now >= deadline) {
      child.kill_group();
      (void)child.reap();
      return make_error(kTimedOutText, Error::Kind::kTimedOut);
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    drain_for(caps, pidfd.get(), std::min<std::chrono::milliseconds>(kPollInterval, left));
  }
  // Descendants that still hold the pipes would keep them open for ever: end them, then read to
  // the end. A writer outside the group can hold them only until the time limit.
  child.kill_group();
  const auto drain_deadline = std::max(deadline, Clock::now() + kPollInterval);
  while ((caps[0].open() || caps[1].open()) && Clock::now() < drain_deadline) {
    drain_for(caps, -1, kPollInterval);
  }
  auto status = child.reap();
  if (!status) return status.error();
  return finish(*status, std::move(out));
}

Result<ChildProcess> ChildProcess::start(const Command& command) {
  if (LiveGroups::instance().ending()) return make_error(kEndingText);
  UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null_out.get() < 0) return make_error(os_error_text(errno));
  pid_t pid = -1;
  if (int rc = spawn_child(command, null_out.get(), STDERR_FILENO, pid); rc != 0) {
    return system_error(os_error_text(rc), rc);
  }
  LiveGroups::instance().add(pid);
  ChildProcess child;
  child.pid_ = pid;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    (void)end();
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { (void)end(); }

bool ChildProcess::has_ended() {
  if (pid_ < 0) return true;
  siginfo_t info{};
  while (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return false;
  }
  if (info.si_pid != pid_) return false;
  (void)end();
  return true;
}

int ChildProcess::end() {
  if (pid_ < 0) return status_;
  // Safe until reaped: the unreaped leader keeps its group id from being reused.
  ::kill(-pid_, SIGKILL);
  LiveGroups::instance().remove(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  status_ = status;
  return status_;
}

std::uint64_t ChildProcess::resident_bytes() const {
  if (pid_ < 0) return 0;
  const std::string path = "/proc/" + std::to_string(pid_) + "/statm";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  char buf[128];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = '\0';
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(buf, "%llu %llu", &size, &resident) != 2) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::string describe_wait_status(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = sigdescr_np(sig);
    return "killed by signal " + std::to_string(sig) +
           (name != nullptr ? std::string(" (") + name + ")" : std::string());
  }
  return "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void kill_all_child_processes(std::chrono::milliseconds wait) {
  LiveGroups::instance().kill_all(wait);
}

bool child_processes_ending() { return LiveGroups::instance().ending(); }

}  // namespace quelvora::platform
