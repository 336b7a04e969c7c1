/*
 * Keeps a line-based journal on disk: append adds lines and syncs them, for_each_line streams them
 * back through LineSplitter, and cut_back and remove undo or end it. Each call opens the path or
 * unlinks it afresh, so the file is the only shared state, and nothing here locks it. The offsets
 * append returns are what a caller can later give to cut_back.
 */
#include "debug_tracker/extraction_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable_file.h"
#include "platform/own_file.h"
#include "platform/paths.h"

namespace quelvora::debug_tracker::journal {
namespace {

// Splits what is read into lines; a line that grows past the bound is dropped as it comes, so
// it never takes more than the bound.
class LineSplitter {
 public:
  // Only a reference is kept, so the callback must outlive the splitter.
  explicit LineSplitter(const std::function<bool(std::string_view)>& each) : each_(each) {}
  // False once `each` has answered false.
  bool feed(std::string_view piece) {
    // Pieces need not end at line ends: "ab\ncd" delivers "ab" and keeps "cd" in current_ until a
    // later piece brings its line feed.
    for (std::size_t at = 0; at < piece.size();) {
      const std::size_t end = piece.find('\n', at);
      const std::string_view part =
          piece.substr(at, end == std::string_view::npos ? end : end - at);
      take(part);
      if (end == std::string_view::npos) break;
      at = end + 1;
      if (!end_line()) return false;
    }
    return true;
  }
  std::size_t overlong() const { return overlong_; }

 private:
  void take(std::string_view part) {
    if (skipping_) return;
    // Tested before appending: a line of exactly 1,048,576 bytes passes, and one byte more drops
    // it up to its line feed.
    if (current_.size() + part.size() > kMaxLineBytes) {
      skipping_ = true;
      current_.clear();
      current_.shrink_to_fit();
      return;
    }
    current_.append(part);
  }
  bool end_line() {
    bool more = true;
    if (skipping_) {
      ++overlong_;
    } else if (!current_.empty()) {
      more = each_(current_);
    }
    skipping_ = false;
    current_.clear();
    return more;
  }

  const std::function<bool(std::string_view)>& each_;
  std::string current_;
  bool skipping_ = false;
  std::size_t overlong_ = 0;
};

}  // namespace

Result<Appended> append(const std::string& path, const std::string& lines) {
  struct stat before {};
  // Has to be asked before the open, since O_CREAT would make the file exist either way.
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  auto fd = platform::open_own_file(path, O_RDWR | O_CREAT | O_APPEND);
  if (!fd) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return system_error(platform::os_error_text(errno), errno);
  const auto size = static_cast<std::size_t>(st.st_size);
  char last = '\n';
  if (size > 0 && ::pread(fd->get(), &last, 1, st.st_size - 1) != 1) last = '\n';
  const std::string data = (last == '\n' ? "" : "\n") + lines;
  Status written = platform::write_all(fd->get(), data);
  if (written) written = platform::sync_data(fd->get());
  if (!written) {
    if (::ftruncate(fd->get(), st.st_size) == 0) (void)platform::sync_data(fd->get());
    return written.error();
  }
  if (!existed) (void)platform::sync_folder_of(path);
  // With 100 bytes ending in a torn line and 40 new bytes, a line feed goes first, giving from 101
  // and to 141; after a complete line they are 100 and 140.
  return Appended{size + (data.size() - lines.size()), size + data.size()};
}

// The size must not exceed the journal's, because ftruncate would then lengthen it with zero
// bytes.
bool cut_back(const std::string& path, std::size_t size) {
  auto fd = platform::open_own_file(path, O_WRONLY);
  return fd && ::ftruncate(fd->get(), static_cast<off_t>(size)) == 0 &&
         platform::sync_data(fd->get());
}

Scan for_each_line(const std::string& path, const std::function<bool(std::string_view)>& each) {
  Scan scan;
  auto fd = platform::open_own_file(path);
  if (!fd) {
    if (!platform::is_absent(fd.error())) scan.refused = fd.error().message;
    return scan;
  }
  scan.exists = true;
  LineSplitter lines(each);
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!lines.feed(std::string_view(buf, static_cast<std::size_t>(n)))) break;
  }
  scan.overlong = lines.overlong();
  return scan;
}

// A journal that is already gone counts as removed.
bool remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  (void)platform::sync_folder_of(path);
  return true;
}

}  // namespace quelvora::debug_tracker::journal
