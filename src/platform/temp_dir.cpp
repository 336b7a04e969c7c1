#include "platform/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/paths.h"

namespace quelvora::platform {
namespace {

// The process's folder; its destructor runs at normal exit and removes what is left in it.
class ProcessTempRoot {
 public:
  ProcessTempRoot() = default;
  ProcessTempRoot(const ProcessTempRoot&) = delete;
  ProcessTempRoot& operator=(const ProcessTempRoot&) = delete;
  ~ProcessTempRoot() {
    std::lock_guard lock(mu_);
    if (!dir_.empty() && owner_ == ::getpid()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  Result<std::filesystem::path> get() {
    std::lock_guard lock(mu_);
    std::error_code ec;
    // Recreated if something removed it while the process runs.
    if (!dir_.empty() && std::filesystem::is_directory(dir_, ec)) return dir_;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = (base != nullptr && base[0] == '/') ? base : "/tmp";
    if (tmpl.back() != '/') tmpl.push_back('/');
    tmpl += "quelvora-XXXXXX";
    // mkdtemp creates the folder with mode 0700.
    if (::mkdtemp(tmpl.data()) == nullptr) return make_error(os_error_text(errno), errno);
    dir_ = tmpl;
    owner_ = ::getpid();
    return dir_;
  }

 private:
  std::mutex mu_;
  std::filesystem::path dir_;
  pid_t owner_ = 0;
};

ProcessTempRoot& temp_root() {
  static ProcessTempRoot root;
  return root;
}

}  // namespace

Result<std::filesystem::path> process_temp_dir() { return temp_root().get(); }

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
