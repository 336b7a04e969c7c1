/*
 * Opens files for reading so that the file type is judged on the same descriptor the bytes later
 * come from.
 */
#include "indexer/source_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace quelvora::indexer {

Result<platform::UniqueFd> open_regular_file(const std::string& path, struct stat* st) {
  platform::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return system_error(platform::os_error_text(errno), errno);
  struct stat own {};
  struct stat& s = st != nullptr ? *st : own;
  // Asks about the open descriptor, not the path, so a rename after the open cannot change what is
  // judged.
  if (::fstat(fd.get(), &s) != 0) return system_error(platform::os_error_text(errno), errno);
  if (!S_ISREG(s.st_mode)) return make_error("Not a regular file");
  return fd;
}

Result<int> readable_fd(const SourceFile& file, platform::UniqueFd& owned) {
  // A borrowed descriptor leaves `owned` untouched; one opened below is valid only while `owned`
  // holds it.
  if (file.fd >= 0) return file.fd;
  auto opened = open_regular_file(file.path);
  if (!opened) return opened.error();
  owned = std::move(*opened);
  return owned.get();
}

}  // namespace quelvora::indexer
