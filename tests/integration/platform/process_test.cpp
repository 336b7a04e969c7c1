/*
 * Runs real system programs through `run_with_timeout` and checks what comes back: exit code,
 * captured output, or an error kind with its message. Each `Command` holds a program, its
 * arguments and its extra variables, and the `sh` helper wraps a script in one. Tests about
 * leftover processes have the script write a pid into the fixture's temporary folder, then poll
 * `is_gone` on that pid. The last test ends all running programs for good, so it does its work in
 * a separate process.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_dir.h"
#include "support/processes.h"
#include "support/test_kit.h"

namespace quelvora::platform {
namespace {

// The script is a single argument after `-c`, and this shell is the very process being started, so
// `$$` in a script is the pid that the runner itself waits for.
Command sh(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}, {}}; }

using test_support::is_gone;

class ProcessTest : public testing::Test {
 protected:
  // Gives 0 when the file is missing or holds no number, so callers can take any value above 0 as
  // a pid that was really written.
  pid_t read_pid(const std::string& name) {
    std::ifstream in(dir_ / name);
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  test_support::TempDir tmp_{"qv-process-test"};
  // Must stay below `tmp_`: members are initialised in declaration order, and this one reads
  // `tmp_.path()`.
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(ProcessTest, CapturesBothStreamsAndTheExitCode) {
  auto r = run_with_timeout(sh("printf 'to out'; printf 'to err' >&2; exit 3"), 10);
  ASSERT_OK(r);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->stdout_text, "to out");
  EXPECT_EQ(r->stderr_text, "to err");
}

TEST_F(ProcessTest, ArgumentsAreNeverShellText) {
  // A shell would expand `$HOME`, split at `;` and run `id`. The empty last argument must survive
  // too: echo puts a space before it, hence the space ahead of the newline in the expected text.
  Command cmd{"/bin/echo", {"$HOME", "a;b", "`id`", ""}, {}};
  auto r = run_with_timeout(cmd, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "$HOME a;b `id` \n");
}

// A program sees only what it needs of our environment (never, say, a key or a MAGICK_* setting
// of the user's), its TMPDIR, HOME, XDG_CONFIG_HOME and working directory are the private
// temporary folder (so no configuration of the user's is read), and the command's own variables
// come on top.
TEST_F(ProcessTest, ProgramsGetACleanEnvironmentAndThePrivateFolder) {
  struct Var {
    const char* name;
    const char* value;
    bool passed;
  };
  // `passed` says only whether the name reaches the program. HOME and XDG_CONFIG_HOME do, but with
  // another value, which is checked further down.
  const Var vars[] = {{"QV_PROCESS_TEST_VAR", "inherited", false},
                      {"MAGICK_CONFIGURE_PATH", "/home/someone/im", false},
                      {"TESSDATA_PREFIX", "/home/someone/tessdata", false},
                      {"LC_ALL", "C.UTF-8", true},
                      {"LANG", "C.UTF-8", true},
                      {"OCR_LANGS", "deu", true},
                      {"OMP_THREAD_LIMIT", "2", true},
                      {"HOME", "/home/someone", true},
                      {"XDG_CONFIG_HOME", "/home/someone/.config", true}};
  // A list builds each ScopedEnv in place and never moves it as more are added.
  std::list<test_support::ScopedEnv> set;
  for (const Var& v : vars) set.emplace_back(v.name, v.value);
  Command cmd = sh("env; echo \"cwd=$(pwd)\"");
  cmd.env = {{"QV_NEW", "added"}, {"LANG", "replaced"}};
  auto r = run_with_timeout(cmd, 10);
  // Taken while the variables above are still set, so it starts from the same surroundings as the
  // run before it.
  const std::vector<std::string> env = child_environment();
  set.clear();
  ASSERT_TRUE(r);
  // The leading newline lets the first line match `\nNAME=` as well, and the newline in the
  // pattern keeps a name from matching the tail of a longer one.
  const std::string out = "\n" + r->stdout_text;
  for (const Var& v : vars) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(out.find("\n" + std::string(v.name) + "=") != std::string::npos, v.passed) << out;
  }
  auto tmp = process_temp_dir();
  ASSERT_TRUE(tmp);
  EXPECT_NE(out.find("\nQV_NEW=added\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nLANG=replaced\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nPATH="), std::string::npos) << out;
  for (const char* name : {"TMPDIR", "HOME", "XDG_CONFIG_HOME", "cwd"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(out.find("\n" + std::string(name) + "=" + tmp->native() + "\n"), std::string::npos)
        << out;
  }
  // Looks at the list itself, because the shell may fold a repeated name into one before `env`
  // prints it. Exactly one entry per name may be present.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
    SCOPED_TRACE(name);
    const std::string prefix = std::string(name) + "=";
    std::vector<std::string> found;
    std::copy_if(env.begin(), env.end(), std::back_inserter(found),
                 [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    EXPECT_EQ(found, std::vector<std::string>{prefix + tmp->native()});
  }
}

// A descriptor handed over stays open at its number (and reads the file it was opened on, even
// after the name is given to another file); the others are closed.
TEST_F(ProcessTest, InheritedDescriptorsReachTheProgram) {
  const auto file = dir_ / "file";
  std::ofstream(file) << "first file";
  // Both descriptors are close-on-exec, so `fd` reaches cat only because it is listed in
  // `inherited_fds`; `other` is never listed.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 3);
  // Removing the name leaves the opened file alive behind `fd`, and the next line creates a
  // different file under that name. Opening by name again would give "second file".
  std::filesystem::remove(file);
  std::ofstream(file) << "second file";
  Command cmd{"/bin/cat", {fd_path(fd)}, {}};
  cmd.inherited_fds = {fd};
  auto r = run_with_timeout(cmd, 10);
  auto closed = run_with_timeout(Command{"/bin/cat", {fd_path(other)}, {}}, 10);
  ::close(fd);
  ::close(other);
  ASSERT_TRUE(r && closed);
  EXPECT_EQ(r->stdout_text, "first file");
  EXPECT_NE(closed->exit_code, 0);
}

TEST_F(ProcessTest, StdinIsEmptyAndOtherDescriptorsAreClosed) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  // Without O_CLOEXEC the descriptor would survive exec by default, so "closed" shows that the
  // runner closed it. The shell looks at its own `/proc/$$/fd`.
  auto r = run_with_timeout(sh("cat; if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                               " ]; then echo open; else echo closed; fi"),
                            10);
  ::close(leaked);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "closed\n");  // and cat ended at once on /dev/null
}

TEST_F(ProcessTest, ChildRunsInItsOwnProcessGroup) {
  // Fields 1 and 5 of the stat line are the pid and the process group. Splitting at spaces works
  // because the name in field 2, `(cut)`, has none.
  auto r =
      run_with_timeout(Command{"/bin/cut", {"-d", " ", "-f", "1,5", "/proc/self/stat"}, {}}, 10);
  ASSERT_TRUE(r);
  std::string out = r->stdout_text;
  ASSERT_FALSE(out.empty());
  // Drops the newline, so that "812 812\n" splits into two equal halves.
  out.pop_back();
  auto space = out.find(' ');
  EXPECT_EQ(out.substr(0, space), out.substr(space + 1));  // its own group leader
  // A group shared with the test would make a kill of the whole group hit the test as well.
  EXPECT_NE(std::stol(out.substr(space + 1)), static_cast<long>(::getpgrp()));
}

TEST_F(ProcessTest, MissingProgramCannotStart) {
  // One absolute path and one bare name, which has to be looked up first; both must end in the
  // same error.
  for (const char* program : {"/nonexistent/tool", "qv-no-such-program-anywhere"}) {
    SCOPED_TRACE(program);
    auto r = run_with_timeout(Command{program, {}, {}}, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(run_error_kind(r.error()), RunErrorKind::kCannotStart);
    EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  }
}

TEST_F(ProcessTest, ProgramsFoundButNotRunnableCannotStart) {
  // A file made by ofstream gets no execute bit, so exec fails with EACCES, for root too.
  auto plain = dir_ / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\necho ran\n";
  auto r = run_with_timeout(Command{plain.native(), {}, {}}, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(run_error_kind(r.error()), RunErrorKind::kCannotStart);
  EXPECT_EQ(r.error().system_errno(), EACCES);
}

TEST_F(ProcessTest, ProgramsRunUnderTheAddressSpaceLimit) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &own), 0);
  // A limit of 0 leaves the program with the limit this test runs under, so the expected text is
  // built from that: bytes divided by 1024, or the word "unlimited".
  const std::string unlimited =
      own.rlim_cur == RLIM_INFINITY ? "unlimited\n" : std::to_string(own.rlim_cur / 1024) + "\n";
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::string shown;  // as `ulimit -v` prints it, in KiB
  };
  const Case cases[] = {
      {"default", kDefaultAddressSpaceLimit,
       std::to_string(kDefaultAddressSpaceLimit / 1024) + "\n"},
      {"smaller", std::uint64_t{512} << 20, "524288\n"},
      {"none", 0, unlimited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command cmd = sh("ulimit -v");
    cmd.address_space_limit = c.limit;
    auto r = run_with_timeout(cmd, 10);
    ASSERT_OK(r);
    EXPECT_EQ(r->stdout_text, c.shown);
  }
  // And it holds: dd asks for its whole block at once, which fails under the limit.
  Command dd{"/bin/dd", {"if=/dev/zero", "of=/dev/null", "bs=100M", "count=1"}, {}};
  // 64 MiB is 67108864 bytes, less than the 104857600 of dd's one block. The second run, with no
  // limit, shows that nothing else made dd fail.
  dd.address_space_limit = std::uint64_t{64} << 20;
  auto r = run_with_timeout(dd, 30);
  ASSERT_OK(r);
  EXPECT_NE(r->exit_code, 0);
  EXPECT_NE(r->stderr_text.find("memory exhausted"), std::string::npos) << r->stderr_text;
  dd.address_space_limit = 0;
  r = run_with_timeout(dd, 30);
  ASSERT_OK(r);
  EXPECT_EQ(r->exit_code, 0) << r->stderr_text;
}

// The kernel ends the program when its parent dies without a chance to clean up.
TEST_F(ProcessTest, ProgramDiesWithAKilledParent) {
  const std::string pidfile = (dir_ / "orphan").native();
  // The forked copy plays the parent that gets killed. It leaves through `_exit`, so it never runs
  // the fixture's destructors on the folder this process still uses.
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    (void)run_with_timeout(
        sh("echo $$ > " + pidfile + ".tmp; mv " + pidfile + ".tmp " + pidfile + "; exec sleep 60"),
        120);
    ::_exit(0);
  }
  pid_t program = 0;
  // Waits up to 10 s (500 times 20 ms). The script writes a side file and renames it, so a pid is
  // never read half written, and `exec` lets sleep keep that pid.
  for (int i = 0; i < 500 && program <= 0; ++i) {
    ::usleep(20000);
    program = read_pid("orphan");
  }
  ASSERT_GT(program, 0);
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  // The program is not a child of this process, so it cannot be waited for, only polled, here for
  // up to 5 s.
  for (int i = 0; i < 250 && !is_gone(program); ++i) ::usleep(20000);
  EXPECT_TRUE(is_gone(program));
}

TEST_F(ProcessTest, TimeOutKillsTheWholeGroupIncludingGrandchildren) {
  std::string pidfile = (dir_ / "grandchild").native();
  // `$!` is the background sleep. It stays in the shell's group, so killing only the shell would
  // leave it running. The file is read after the call has returned, so it needs no rename.
  auto r = run_with_timeout(sh("sleep 60 & echo $! > " + pidfile + "; sleep 60"), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(run_error_kind(r.error()), RunErrorKind::kTimedOut);
  EXPECT_EQ(r.error().message, "process timed out");
  pid_t grandchild = read_pid("grandchild");
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 50 && !is_gone(grandchild); ++i) ::usleep(20000);
  EXPECT_TRUE(is_gone(grandchild));
}

TEST_F(ProcessTest, ZeroLimitKillsAProgramStillRunningAtTheFirstCheck) {
  auto r = run_with_timeout(Command{"/bin/sleep", {"30"}, {}}, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(run_error_kind(r.error()), RunErrorKind::kTimedOut);
}

// A background grandchild that keeps the pipes open must neither hold the call up to its limit
// nor be left running.
TEST_F(ProcessTest, LeftoverGrandchildIsEndedWhenTheProgramExits) {
  std::string pidfile = (dir_ / "background").native();
  // The background sleep inherits both output pipes, so their end would not come for 60 s. The
  // call has to finish on the shell's exit instead.
  auto r = run_with_timeout(sh("sleep 60 & echo $! > " + pidfile + "; echo done"), 60);
  ASSERT_OK(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_text, "done\n");
  pid_t background = read_pid("background");
  ASSERT_GT(background, 0);
  for (int i = 0; i < 50 && !is_gone(background); ++i) ::usleep(20000);
  EXPECT_TRUE(is_gone(background));
}

TEST_F(ProcessTest, LargeOutputsOnBothStreamsDoNotDeadlock) {
  // Each part is far larger than a pipe holds. Reading one stream to its end before the other
  // would leave the program stuck writing to the unread one.
  auto r = run_with_timeout(
      sh("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero"),
      30);
  ASSERT_OK(r);
  EXPECT_EQ(r->stdout_text.size(), 6000000u);
  EXPECT_EQ(r->stderr_text.size(), 3000000u);
}

TEST_F(ProcessTest, OutputBeyondTheCapIsDrainedAndDropped) {
  // `echo` runs only after head has written everything, so "end" on stderr shows that reading went
  // on past the cap.
  auto r = run_with_timeout(sh("head -c 70000000 /dev/zero; echo end >&2"), 60);
  ASSERT_OK(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_text.size(), kMaxCapturedBytes);
  EXPECT_EQ(r->stderr_text, "end\n");
}

TEST_F(ProcessTest, EndlessOutputStillEndsAtTheTimeLimit) {
  // There is always more to read here, so the time limit has to be checked between reads, not only
  // when the pipes are quiet.
  auto r = run_with_timeout(Command{"/bin/cat", {"/dev/zero"}, {}}, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(run_error_kind(r.error()), RunErrorKind::kTimedOut);
}

TEST_F(ProcessTest, DeathBySignalIsAFailure) {
  struct Case {
    const char* script;
    const char* text;
  };
  const Case cases[] = {
      {"kill -SEGV $$", "process killed by signal 11 (Segmentation fault)"},
      {"kill -KILL $$", "process killed by signal 9 (Killed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_with_timeout(sh(c.script), 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(run_error_kind(r.error()), RunErrorKind::kSignalled);
    EXPECT_EQ(r.error().message, c.text);
  }
}

TEST_F(ProcessTest, NoChildIsLeftUnreaped) {
  // Even rounds time out at once and odd rounds exit by themselves, so both ways of ending a
  // program must reap it.
  for (int i = 0; i < 20; ++i) {
    auto r = run_with_timeout(sh(i % 2 ? "exit 1" : "sleep 5"), i % 2 ? 10 : 0);
    (void)r;
  }
  errno = 0;
  // -1 with ECHILD means no children at all; 0 would mean one still running, and a pid one that
  // was left unreaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace quelvora::platform

namespace quelvora::platform {
namespace {

// A forced exit happens once per process, so each case runs in a child of its own.
TEST(ProcessForcedExitDeathTest, KillAllEndsRunningProgramsAndStartsNoMore) {
  // The threadsafe style starts the test binary afresh for the child, which matters because the
  // body starts a thread of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Result<ProcessOutput> result = make_error("not run");
        {
          const test_support::TempDir dir("qv-kill-all");
          const std::string pidfile = dir.file("pid");
          std::thread runner([&] {
            // The main thread kills only after the pid file exists, so a program is surely
            // running. `result` is read after the join, and exit codes 11 and 12 tell which check
            // failed.
            result = run_with_timeout(sh("echo $$ > " + pidfile + ".tmp; mv " + pidfile + ".tmp " +
                                         pidfile + "; exec sleep 30"),
                                      60);
          });
          while (!std::filesystem::exists(pidfile)) ::usleep(10000);
          kill_all_child_processes();
          runner.join();
        }
        if (result || run_error_kind(result.error()) != RunErrorKind::kSignalled) std::_Exit(11);
        auto later = run_with_timeout(Command{"/bin/true", {}, {}}, 10);
        if (later || later.error().message != kEndingText) std::_Exit(12);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quelvora::platform
