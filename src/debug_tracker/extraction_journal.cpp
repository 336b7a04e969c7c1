#include "debug_tracker/extraction_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/paths.h"

namespace quelvora::debug_tracker::journal {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void sync_folder_of(const std::string& file_path) {
  const std::string folder = std::filesystem::path(file_path).parent_path().native();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<Appended> append(const std::string& path, const std::string& lines) {
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return system_error(platform::os_error_text(errno), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return make_error("not a regular file");
  const auto size = static_cast<std::size_t>(st.st_size);
  char last = '\n';
  if (size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) != 1) last = '\n';
  const std::string data = (last == '\n' ? "" : "\n") + lines;
  if (!write_all(fd.get(), data) || ::fdatasync(fd.get()) != 0) {
    const int err = errno;
    if (::ftruncate(fd.get(), st.st_size) == 0) ::fdatasync(fd.get());
    return system_error(platform::os_error_text(err), err);
  }
  if (!existed) sync_folder_of(path);
  return Appended{size + (data.size() - lines.size()), size + data.size()};
}

bool cut_back(const std::string& path, std::size_t size) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  return fd.get() >= 0 && ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0 &&
         ::fdatasync(fd.get()) == 0;
}

bool for_each_line(const std::string& path, const std::function<bool(std::string_view)>& each) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  std::string current;  // a line that runs on past the piece read
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view piece(buf, static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < piece.size();) {
      const std::size_t end = piece.find('\n', at);
      if (end == std::string_view::npos) {
        current.append(piece.substr(at));
        break;
      }
      std::string_view line = piece.substr(at, end - at);
      if (!current.empty()) {
        current.append(line);
        line = current;
      }
      if (!line.empty() && !each(line)) return true;
      current.clear();
      at = end + 1;
    }
  }
  return true;
}

bool remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  sync_folder_of(path);
  return true;
}

}  // namespace quelvora::debug_tracker::journal
