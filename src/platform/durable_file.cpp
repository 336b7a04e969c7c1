/*
 * Writes files whole and reports system errors as Error values. ReplacingFile makes a temporary in
 * the target's folder, fills it through write and moves it into place in commit; replace_file runs
 * these steps in one go. Its first failure stays in status_, and later steps then only clean up.
 * create_file_at instead writes directly under the final name and removes the file if a step
 * fails.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/paths.h"

namespace quelvora::platform {
namespace {

constexpr std::string_view kTempInfix = ".tmp-";
// Shared by random_suffix and is_replacing_temp_name; a pinned temp_suffix must have this length
// too, or its name is not recognised.
constexpr std::size_t kTempSuffix = 6;
// As many names as mkstemp would try before giving up on a folder full of them.
constexpr int kTempAttempts = 100;
// O_EXCL turns a taken name into EEXIST, which the constructor's retry loop relies on.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

Error os_failure(int err) { return system_error(os_error_text(err), err); }

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

Result<std::string> random_suffix() {
  // Keep this set within what is_alnum accepts, or is_replacing_temp_name would miss temporaries
  // made here.
  constexpr std::string_view kLetters =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char bytes[kTempSuffix];
  for (std::size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    got += static_cast<std::size_t>(n);
  }
  std::string suffix;
  // The remainder keeps the index inside the 62 letters: byte 200 gives 14, the letter e.
  for (unsigned char b : bytes) suffix += kLetters[b % kLetters.size()];
  return suffix;
}

UniqueFd open_folder(const std::string& folder) {
  // A bare file name has an empty parent path, which means the current folder.
  return UniqueFd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    // No progress and no errno: the file takes nothing more, and looping would never end.
    if (n == 0) return os_failure(EIO);
    // After a short write of 4 out of 10 bytes, the next round offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync_data(int fd) {
  if (::fdatasync(fd) != 0) return os_failure(errno);
  return {};
}

Status sync_folder(int dir) {
  // Some file systems (FUSE ones among them) have no sync for a folder and say EINVAL: their
  // entries are as safe as they get.
  if (::fsync(dir) != 0 && errno != EINVAL) return os_failure(errno);
  return {};
}

Status sync_folder_of(const std::string& file_path) {
  const UniqueFd dir = open_folder(std::filesystem::path(file_path).parent_path().native());
  if (dir.get() < 0) return os_failure(errno);
  return sync_folder(dir.get());
}

Status rename_no_replace(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step, so no other process can take `to` in between, as it
  // could after a separate existence test.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return os_failure(errno);
  }
  // The move is done either way: a folder that cannot be synced only leaves it less durable.
  (void)sync_folder_of(to);
  return {};
}

ReplacingFile::ReplacingFile(const std::string& path, ReplaceOptions options)
    : options_(std::move(options)) {
  const std::filesystem::path target(path);
  name_ = target.filename().native();
  if (name_.empty() || name_ == "." || name_ == "..") {
    fail(EISDIR);
    return;
  }
  // The temporary and the rename go through one descriptor, so both land in the same folder.
  dir_ = open_folder(target.parent_path().native());
  if (dir_.get() < 0) {
    fail(errno);
    return;
  }
  // Starts as EEXIST to enter the loop; any other error ends it, since a new name would not help.
  int err = EEXIST;
  for (int attempt = 0; attempt < kTempAttempts && err == EEXIST; ++attempt) {
    Result<std::string> suffix = options_.temp_suffix;
    if (options_.temp_suffix.empty()) suffix = random_suffix();
    if (!suffix) {
      status_ = suffix.error();
      return;
    }
    // For "a.json" and suffix x7Kp2Q this gives "a.json.tmp-x7Kp2Q".
    const std::string temp = name_ + std::string(kTempInfix) + *suffix;
    fd_ = UniqueFd(::openat(dir_.get(), temp.c_str(), kNewFileFlags, options_.mode));
    if (fd_.get() >= 0) {
      temp_ = temp;
      return;
    }
    err = errno;
    // A pinned suffix would only collide again.
    if (!options_.temp_suffix.empty()) break;
  }
  fail(err);
}

ReplacingFile::~ReplacingFile() {
  fd_.reset();
  // dir_ is still open here, as members are destroyed after this body. After a successful rename
  // temp_ is empty and nothing is removed.
  remove_temp();
}

void ReplacingFile::fail(int err) {
  // Keeps the first error, so a later one from cleaning up cannot hide the cause.
  if (ok()) status_ = os_failure(err);
}

void ReplacingFile::remove_temp() {
  if (!temp_.empty()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
  temp_.clear();
}

void ReplacingFile::write(std::string_view bytes) {
  if (!ok()) return;
  if (Status st = write_all(fd_.get(), bytes); !st) status_ = std::move(st);
}

Status ReplacingFile::commit() {
  if (ok() && fd_.get() < 0) fail(EBADF);  // committed already
  // Must come before the rename: otherwise a power loss could leave the final name on a file whose
  // data never reached the disk.
  if (ok() && options_.durable && ::fsync(fd_.get()) != 0) fail(errno);
  // close() reports write-back failures of some file systems, so it is checked.
  if (fd_.get() >= 0 && ::close(fd_.release()) != 0) fail(errno);
  if (ok() && ::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) fail(errno);
  if (!ok()) {
    remove_temp();
    return status_;
  }
  // The temporary's name is gone once renamed, so it must not be unlinked later. If the folder
  // sync below fails, the error is returned although the new file is already in place.
  temp_.clear();
  if (options_.durable) status_ = sync_folder(dir_.get());
  return status_;
}

Status replace_file(const std::string& path, std::string_view bytes,
                    const ReplaceOptions& options) {
  ReplacingFile file(path, options);
  // Needs no check: commit returns a failure from the constructor or from write.
  file.write(bytes);
  return file.commit();
}

Status create_file_at(int dir, const std::string& name, std::string_view bytes, mode_t mode) {
  UniqueFd fd(::openat(dir, name.c_str(), kNewFileFlags, mode));
  // Returns before the unlink below, so an entry that already held the name is not removed.
  if (fd.get() < 0) return os_failure(errno);
  Status st = write_all(fd.get(), bytes);
  // Each step runs only if the ones before it succeeded, so `st` keeps the first error.
  if (st && ::fsync(fd.get()) != 0) st = os_failure(errno);
  if (st && ::close(fd.release()) != 0) st = os_failure(errno);
  if (st) st = sync_folder(dir);
  if (!st) ::unlinkat(dir, name.c_str(), 0);
  return st;
}

bool is_replacing_temp_name(std::string_view name, std::string_view file_name) {
  // The exact length keeps the cuts below in range: "a.json.tmp-x7Kp2Q" has 6 + 5 + 6 = 17
  // characters.
  if (name.size() != file_name.size() + kTempInfix.size() + kTempSuffix) return false;
  if (name.substr(0, file_name.size()) != file_name) return false;
  if (name.substr(file_name.size(), kTempInfix.size()) != kTempInfix) return false;
  for (char c : name.substr(name.size() - kTempSuffix)) {
    if (!is_alnum(c)) return false;
  }
  return true;
}

}  // namespace quelvora::platform
