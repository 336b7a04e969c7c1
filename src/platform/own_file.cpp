#include "platform/own_file.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "platform/paths.h"

namespace quelvora::platform {
namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempSuffix = 6;  // mkostemp's XXXXXX
// No errno names "not a regular file"; open(2) itself answers EINVAL for some of them.
constexpr int kNotRegularErrno = EINVAL;

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

Error not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return system_error(os_error_text(EISDIR), EISDIR);
  return system_error(std::string("Not a regular file (") + kind_of(mode) + ")", kNotRegularErrno);
}

// open() refuses a link (ELOOP) or a FIFO without a reader (ENXIO) before there is a descriptor
// to look at, so the entry itself is looked at to say what it is.
Error open_error(const std::string& path, int err) {
  struct stat st {};
  if ((err == ELOOP || err == ENXIO) && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return not_regular(st.st_mode);
  }
  return system_error(os_error_text(err), err);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Error too_large(std::size_t max_bytes) {
  return system_error("Larger than " + std::to_string(max_bytes) + " bytes", EFBIG);
}

}  // namespace

Result<UniqueFd> open_own_file(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | kOwnFileFlags, mode));
  if (fd.get() < 0) return open_error(path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(os_error_text(errno), errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  return fd;
}

bool is_absent(const Error& error) {
  // A file where a folder of the path should be: nothing can be there either.
  return error.system_errno() == ENOENT || error.system_errno() == ENOTDIR;
}

bool is_not_regular(const Error& error) {
  return error.system_errno() == EISDIR || error.system_errno() == kNotRegularErrno;
}

Result<std::string> read_own_file(const std::string& path, std::size_t max_bytes) {
  auto fd = open_own_file(path);
  if (!fd) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return system_error(os_error_text(errno), errno);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large(max_bytes);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(os_error_text(errno), errno);
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return too_large(max_bytes);
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

ReplacingFile::ReplacingFile(std::string path)
    : path_(std::move(path)), temp_(path_ + std::string(kTempInfix) + "XXXXXX") {
  fd_ = UniqueFd(::mkostemp(temp_.data(), O_CLOEXEC));
  made_ = ok_ = fd_.get() >= 0;
}

ReplacingFile::~ReplacingFile() {
  fd_.reset();
  if (made_ && !committed_) ::unlink(temp_.c_str());
}

void ReplacingFile::write(std::string_view bytes) { ok_ = ok_ && write_all(fd_.get(), bytes); }

bool ReplacingFile::commit(bool durable) {
  if (fd_.get() < 0) return false;
  const bool synced = ok_ && (!durable || ::fsync(fd_.get()) == 0);
  // close() reports write-back failures of some file systems, so it is checked.
  const bool closed = ::close(fd_.release()) == 0;
  if (!synced || !closed || ::rename(temp_.c_str(), path_.c_str()) != 0) {
    ok_ = false;
    return false;
  }
  committed_ = true;
  if (durable) sync_folder_of(path_);
  return true;
}

bool replace_own_file(const std::string& path, std::string_view bytes, bool durable) {
  ReplacingFile file(path);
  file.write(bytes);
  return file.commit(durable);
}

bool is_replacing_temp_name(std::string_view name, std::string_view file_name) {
  if (name.size() != file_name.size() + kTempInfix.size() + kTempSuffix) return false;
  if (name.substr(0, file_name.size()) != file_name) return false;
  if (name.substr(file_name.size(), kTempInfix.size()) != kTempInfix) return false;
  for (char c : name.substr(name.size() - kTempSuffix)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::size_t remove_leftovers(const std::string& folder,
                             const std::function<bool(std::string_view)>& is_leftover) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* listing = ::fdopendir(dfd);
  if (listing == nullptr) {
    ::close(dfd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(listing)) {
    if (!is_leftover(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);  // closes dfd too
  return removed;
}

void sync_folder_of(const std::string& file_path) {
  const std::string folder = std::filesystem::path(file_path).parent_path().native();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace quelvora::platform
