// Running an outside program under a time limit: an argument vector (never a shell), standard input
// from /dev/null, both outputs captured, an address-space limit, the program in its own process
// group that is killed as a whole on a time-out and on every way out of the call, and killed by
// the kernel when this process dies, so no child is ever left running.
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
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the inherited environment
  std::uint64_t address_space_limit = kDefaultAddressSpaceLimit;  // bytes; 0 for none
};

// Each output stream keeps at most this many bytes; the rest is read and dropped, so a program that
// writes without end neither blocks nor exhausts memory.
inline constexpr std::size_t kMaxCapturedBytes = 64u << 20;

enum class RunErrorKind {
  kCannotStart,  // the program could not be started (Error::code is the errno value)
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

}  // namespace quelvora::platform
