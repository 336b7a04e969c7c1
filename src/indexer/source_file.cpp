#include "indexer/source_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/paths.h"

namespace quelvora::indexer {

Result<platform::UniqueFd> open_regular_file(const std::string& path, struct stat* st) {
  platform::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return system_error(platform::os_error_text(errno), errno);
  struct stat own {};
  struct stat& s = st != nullptr ? *st : own;
  if (::fstat(fd.get(), &s) != 0) return system_error(platform::os_error_text(errno), errno);
  if (!S_ISREG(s.st_mode)) return make_error("Not a regular file");
  return fd;
}

Result<int> readable_fd(const SourceFile& file, platform::UniqueFd& owned) {
  if (file.fd >= 0) return file.fd;
  auto opened = open_regular_file(file.path);
  if (!opened) return opened.error();
  owned = std::move(*opened);
  return owned.get();
}

std::string read_at(int fd, std::uint64_t offset, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<std::string> read_whole(int fd, std::uint64_t size_hint) {
  std::string data;
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint, 1u << 30)));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(platform::os_error_text(errno), errno);
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace quelvora::indexer
