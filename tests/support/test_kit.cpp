/*
 * Gives tests temporary folders, environment and working folder changes undone by destructors,
 * whole-file reading and writing, and code run without root's rights. SharedDataHome builds on
 * TempDir and ScopedEnv, and let_unprivileged_in checks its own work through run_unprivileged.
 * Cleanup mostly ignores errors, while failed setup of the unprivileged run is reported to gtest.
 */
#include "test_kit.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quelvora::test_support {

namespace fs = std::filesystem;

fs::path temp_root() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/tmp";
}

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the X's in place, so afterwards this string holds the real name.
  std::string tmpl = (temp_root() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror(("mkdtemp " + tmpl).c_str());
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() { remove_tree(path_); }

void remove_tree(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is removed itself and its target
  // stays.
  if (!fs::is_directory(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
    return;
  }
  // A folder a test locked would stop the removal of everything in it.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    // The iterator yields a folder before it opens it, so the permissions arrive in time for the
    // descent. Links are passed over because changing permissions through one would alter its
    // target, perhaps outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied at once, since changing the variable may invalidate the pointer from getenv.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedWorkingDir::ScopedWorkingDir(const fs::path& dir) : old_(fs::current_path()) {
  fs::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir() {
  // The error-code form keeps the destructor from throwing when the old folder is gone.
  std::error_code ec;
  fs::current_path(old_, ec);
}

namespace {
std::filesystem::path& shared_data_home() {
  static std::filesystem::path path;
  return path;
}
}  // namespace

const fs::path& SharedDataHome::path() { return shared_data_home(); }

// The folder must exist before the variable can name it. TearDown goes the other way, so the
// variable never names a removed folder.
void SharedDataHome::SetUp() {
  dir_.emplace("qv-data-home");
  env_.emplace("XDG_DATA_HOME", dir_->path().c_str());
  shared_data_home() = dir_->path();
}

void SharedDataHome::TearDown() {
  shared_data_home().clear();
  env_.reset();
  dir_.reset();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string run_unprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return "";
  }
  // Output still buffered here would be copied into the child and could appear twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The uid goes last: once it is dropped, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(126);
    }
    const std::string text = body();
    // A write to a pipe may take only part of the text.
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(pipe_fds[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(125);
      done += static_cast<std::size_t>(n);
    }
    // No exit handlers: they belong to the parent (the leak check among them).
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // Read until the end before waiting: a child with more text than the pipe holds would block in
  // write and never exit. The end comes only because this process closed its own write end first.
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal or a non-zero exit discards whatever text had arrived: 126 means the privileges were
  // not dropped, 125 a failed write.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the unprivileged child ended with status " << status
                  << (WIFEXITED(status) && WEXITSTATUS(status) == 126
                          ? " (could not drop to nobody)"
                          : "");
    return "";
  }
  return text;
}

void let_unprivileged_in(const fs::path& dir) {
  if (::geteuid() != 0) return;
  std::error_code ec;
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, ec);
  if (ec) ADD_FAILURE() << "chmod " << dir << ": " << ec.message();
  // Every folder above must let them pass too (a private TMPDIR is 0700), or a test would see
  // them kept out at its top instead of by the mode it sets.
  const fs::path absolute = fs::absolute(dir, ec);
  // The parent of "/" is "/" itself, so the check at the loop's end is what stops it there.
  for (fs::path up = absolute.parent_path(); !up.empty(); up = up.parent_path()) {
    const auto status = fs::status(up, ec);
    if (ec) {
      ADD_FAILURE() << "stat " << up << ": " << ec.message();
      return;
    }
    if ((status.permissions() & fs::perms::others_exec) == fs::perms::none) {
      fs::permissions(up, fs::perms::others_exec, fs::perm_options::add, ec);
      if (ec) ADD_FAILURE() << "chmod " << up << ": " << ec.message();
    }
    if (up == up.root_path()) break;
  }
  // The modes are not the whole story (ACLs, a mount's options, an LSM): the user itself tries.
  const std::string blocked = run_unprivileged([&]() -> std::string {
    // Each longer prefix is opened in turn, so the message names the first folder that refuses.
    fs::path reached = absolute.root_path();
    for (const auto& part : absolute.relative_path()) {
      reached /= part;
      // Passing through is enough above; `dir` itself must be listable.
      const int mode = reached == absolute ? O_RDONLY : O_PATH;
      const int fd = ::open(reached.c_str(), mode | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return reached.string() + ": " + std::strerror(errno);
      ::close(fd);
    }
    return "";
  });
  if (!blocked.empty()) ADD_FAILURE() << "the unprivileged user cannot open " << blocked;
}

}  // namespace quelvora::test_support
