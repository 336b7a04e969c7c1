#include "platform/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/paths.h"

namespace quelvora::platform {
namespace {

constexpr std::string_view kPrefix = "quelvora-";
// Held locked by the owning process; the kernel drops the lock however the process ends.
constexpr const char* kLockName = kTempDirLockName;

std::filesystem::path temp_base() {
  const char* base = std::getenv("TMPDIR");
  return (base != nullptr && base[0] == '/') ? base : "/tmp";
}

// Removes `dir` and what is in it; a few tries, as a writer may add a file while it goes.
void remove_tree(const std::filesystem::path& dir) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return;
  }
}

// The process's folder; removed with what is left in it at normal exit.
class ProcessTempRoot {
 public:
  ProcessTempRoot() = default;
  ProcessTempRoot(const ProcessTempRoot&) = delete;
  ProcessTempRoot& operator=(const ProcessTempRoot&) = delete;

  Result<std::filesystem::path> get() {
    std::lock_guard lock(mu_);
    if (closed_) return make_error("the process is exiting");
    std::error_code ec;
    // Recreated if something removed it while the process runs.
    if (!dir_.empty() && owner_ == ::getpid() && std::filesystem::is_directory(dir_, ec)) {
      return dir_;
    }
    close_lock();
    std::string tmpl = temp_base().native();
    if (tmpl.back() != '/') tmpl.push_back('/');
    tmpl += std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp creates the folder with mode 0700.
    if (::mkdtemp(tmpl.data()) == nullptr) return system_error(os_error_text(errno), errno);
    const std::string lock_path = tmpl + "/" + kLockName;
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close_lock();
      remove_tree(tmpl);
      return system_error(os_error_text(err), err);
    }
    dir_ = tmpl;
    owner_ = ::getpid();
    return dir_;
  }

  void remove(bool close_for_good) {
    std::lock_guard lock(mu_);
    if (close_for_good) closed_ = true;
    if (!dir_.empty() && owner_ == ::getpid()) remove_tree(dir_);
    dir_.clear();
    close_lock();
  }

 private:
  void close_lock() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  }

  std::mutex mu_;
  std::filesystem::path dir_;
  pid_t owner_ = 0;
  int lock_fd_ = -1;
  bool closed_ = false;
};

ProcessTempRoot& temp_root() {
  // Never destroyed: a thread that lives as long as the process (the text reader's starter) may
  // still ask for it while exit runs, and then hears that the process is exiting.
  static ProcessTempRoot* root = [] {
    auto* made = new ProcessTempRoot();
    std::atexit([] { temp_root().remove(true); });
    return made;
  }();
  return *root;
}

// The pid in a name "quelvora-<pid>-XXXXXX", or 0 when the name is not one of ours.
pid_t owner_pid(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  name.remove_prefix(kPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || name.size() - dash - 1 != 6) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  return ec == std::errc() && end == name.data() + dash && pid > 0 ? pid : 0;
}

// Whether the folder's owner is gone: its lock is free and its pid no longer runs (or runs a
// later program: the lock file is not brand new, so its owner is past the moment between making
// the file and locking it). Before the lock file exists, only a pid that no longer runs counts.
bool owner_is_gone(const std::filesystem::path& dir, pid_t pid) {
  const bool pid_gone = ::kill(pid, 0) != 0 && errno == ESRCH;
  const std::string lock_path = (dir / kLockName).native();
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT && pid_gone;
  struct stat st {};
  const bool old = ::fstat(fd, &st) == 0 && st.st_mtime + 60 < ::time(nullptr);
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free && (pid_gone || old);
}

}  // namespace

Result<std::filesystem::path> process_temp_dir() { return temp_root().get(); }

void remove_process_temp_dir() { temp_root().remove(true); }

int remove_stale_temp_dirs(const std::filesystem::path& base_dir) {
  const std::filesystem::path base = base_dir.empty() ? temp_base() : base_dir;
  std::error_code ec;
  std::filesystem::directory_iterator it(base, ec), end;
  int removed = 0;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path dir = it->path();
    const pid_t pid = owner_pid(dir.filename().native());
    if (pid == 0 || pid == ::getpid()) continue;
    struct stat st {};
    // Only real folders of this user; a link is never followed.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (!owner_is_gone(dir, pid)) continue;
    remove_tree(dir);
    ++removed;
  }
  return removed;
}

TempFileGuard& TempFileGuard::operator=(TempFileGuard&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void TempFileGuard::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  path_.clear();
}

}  // namespace quelvora::platform
