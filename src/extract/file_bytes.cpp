/*
 * Reads an open descriptor with pread, either a bounded range or everything up to end of file.
 * Both loops retry a read interrupted by a signal and carry on after a short one, taking the next
 * offset from the bytes gathered so far.
 */
#include "extract/file_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/paths.h"

namespace quelvora::extract {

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
  // The hint only sizes the first allocation, at most 1 GiB; the loop runs to end of file whatever
  // it says.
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

}  // namespace quelvora::extract
