// Running an outside program under a time limit: an argument vector (never a shell), standard input
// from /dev/null, both outputs captured, a clean environment, the private temporary folder as its
// working directory, an address-space limit, the program in its own process group that is killed
// as a whole on a time-out and on every way out of the call, and killed by the kernel when this
// process dies, so no child is ever left running. The running programs' groups are listed for the
// whole process, outside AppState: a forced exit, which runs no destructors, must still end them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quelvora::platform {

struct ProcessOutput {
  int exit_code = 0;        // the program's exit status; callers judge it
  std::string stdout_text;  // raw bytes, at most kMaxCapturedBytes
  std::string stderr_text;
};

// Enough for the OCR programs on the largest picture OCR takes (100 megapixels needs under 1 GiB)
// while a page or picture that would need far more makes the program fail instead of the machine.
inline constexpr std::uint64_t kDefaultAddressSpaceLimit = std::uint64_t{2} << 30;

struct Command {
  std::string program;                                   // a path, or a bare name looked up on PATH
  std::vector<std::string> args;                         // after the program name
  std::vector<std::pair<std::string, std::string>> env;  // set on top of child_environment()
  std::uint64_t address_space_limit = kDefaultAddressSpaceLimit;  // bytes; 0 for none
  // Open descriptors the program keeps, at the same numbers (every other one is closed), so that
  // it can be handed a file as fd_path(fd) rather than by a name that could be swapped.
  std::vector<int> inherited_fds = {};
  // Only `env`, nothing of this process's environment (for a worker of our own, which needs none).
  bool clean_environment = false;
};

// The file a program name stands for: a name holding "/" as it is, a bare name searched on this
// process's PATH as execvp would; the errno value (ENOENT, EACCES) when there is none.
Result<std::string> find_program(const std::string& program);

// The path under which a program started with `fd` among its inherited_fds opens that file.
std::string fd_path(int fd);

// What a program gets of this process's environment: PATH, LANG, LC_*, the OCR settings
// (OCR_MAX_PAGES, OCR_DPI, OCR_LANGS) and OMP_THREAD_LIMIT as they are, and TMPDIR, HOME and
// XDG_CONFIG_HOME naming the private temporary folder; nothing else (no MAGICK_* or
// TESSDATA_PREFIX of the user's, no file of the user's home folder, no key).
std::vector<std::string> child_environment();

// Each output stream keeps at most this many bytes; the rest is read and dropped, so a program that
// writes without end neither blocks nor exhausts memory.
inline constexpr std::size_t kMaxCapturedBytes = 64u << 20;

enum class RunErrorKind {
  kCannotStart,  // the program could not be started (Error::system_errno() says why)
  kTimedOut,     // killed at its time limit
  kSignalled,    // ended by a signal (a crash, or killed from outside)
  kOther,        // pipes or polling failed
};

// The run's error kind, read from an error returned by run_with_timeout.
RunErrorKind run_error_kind(const Error& error);

// The text of the time-out error.
inline constexpr const char* kTimedOutText = "process timed out";

// Runs `command` until it ends or until `limit_seconds` whole seconds have elapsed (tested every
// 100 ms; 0 kills a program that has not ended at the first check). Both pipes are drained while it
// runs. On a time-out the whole process group is killed and reaped and the error is kTimedOutText.
Result<ProcessOutput> run_with_timeout(const Command& command, std::uint64_t limit_seconds);

// The error of a program not started because kill_all_child_processes has been called.
inline constexpr const char* kEndingText = "the application is exiting";

// Kills the process group of every program that run_with_timeout is running now and waits up to
// `wait` for them to end; from then on no program starts (kEndingText). For a forced exit of the
// whole process, which runs no destructors; callers in flight then see a signal death. Programs
// also get SIGKILL when this process dies however it dies.
void kill_all_child_processes(std::chrono::milliseconds wait = std::chrono::milliseconds(500));
// Whether kill_all_child_processes has been called: a program's death is then the exit's doing.
bool child_processes_ending();

// A program of our own that runs beside this process until it is ended, talking to it through an
// inherited descriptor: started as run_with_timeout starts programs (its own group, the limits,
// the parent-death signal), with standard output to /dev/null and standard error shared with this
// process, so a crash report of it lands where ours do. Ending it, or dropping it, kills its group
// and reaps it. The parent-death signal follows the thread that starts it: start it from a thread
// that lives as long as the process.
class ChildProcess {
 public:
  static Result<ChildProcess> start(const Command& command);
  ChildProcess() = default;  // no program
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  // Whether it has ended (it is then reaped and exit_status() holds its wait status).
  bool has_ended();
  // Kills the group and reaps the program, if still running; gives its wait status.
  int end();
  int exit_status() const { return status_; }
  // Its resident memory in bytes; 0 when it cannot be read.
  std::uint64_t resident_bytes() const;

 private:
  int pid_ = -1;
  int status_ = 0;
};

// "exit status N", "killed by signal N (Name)": a wait status in words.
std::string describe_wait_status(int status);

}  // namespace quelvora::platform
