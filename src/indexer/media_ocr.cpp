/*
 * Collects OCR text from pictures that arrive as a stream of chunks. For each picture the reader
 * calls begin, then write for its bytes, then end, which closes the copy before OCR opens it by
 * path. One picture is held at a time, while the text gathers in a single string that is handed
 * out after the stream succeeds.
 */
#include "indexer/media_ocr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/durable_file.h"
#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"
#include "text/unicode.h"

namespace quelvora::indexer {
namespace {

class MediaCopies final : public extract::MediaSink {
 public:
  MediaCopies(std::filesystem::path dir, const ImageOcr& ocr,
              const std::function<bool()>& keep_going)
      : dir_(std::move(dir)), ocr_(ocr), keep_going_(keep_going) {}

  Status begin(std::string_view extension) override {
    Result<std::string> uuid = platform::new_uuid_v4();
    if (!uuid) return uuid.error();
    const std::filesystem::path path =
        dir_ / ("ostrevane_ocr_" + *uuid + "." + std::string(extension));
    platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return system_error(platform::os_error_text(errno), errno);
    // Guarded only once the exclusive open has succeeded, so a name that already existed is never
    // removed.
    copy_.emplace(path);
    fd_ = std::move(fd);
    return {};
  }

  Status write(std::string_view bytes) override { return platform::write_all(fd_.get(), bytes); }

  Result<bool> end(bool whole) override {
    // Released first, so that the descriptor is not closed a second time by its owner.
    const int fd = fd_.release();
    const bool closed = ::close(fd) == 0;
    // Saved before the copy is removed, which may change errno.
    const int close_errno = errno;
    if (!closed) {
      copy_.reset();
      return system_error(platform::os_error_text(close_errno), close_errno);
    }
    if (whole) {
      const std::string text = ocr_(copy_->path().string());
      // Texts "A", " " and "B" give "A\nB\n".
      if (!text::trim_white_space(text).empty()) out_ += text + "\n";
    }
    copy_.reset();
    // Asked after a picture cut short too; false tells the reader to stop without an error.
    return !keep_going_ || keep_going_();
  }

  std::string take() { return std::move(out_); }

 private:
  std::filesystem::path dir_;
  // References: both callables must outlive this object.
  const ImageOcr& ocr_;
  const std::function<bool()>& keep_going_;
  std::optional<platform::TempFileGuard> copy_;  // removed once read, and on every way out
  platform::UniqueFd fd_;
  std::string out_;
};

}  // namespace

Result<std::string> docx_media_ocr(const MediaEntries& entries, const ImageOcr& ocr,
                                   const std::function<bool()>& keep_going) {
  Result<std::filesystem::path> dir = platform::process_temp_dir();
  if (!dir) return dir.error();
  MediaCopies copies(*dir, ocr, keep_going);
  if (Status s = entries(copies); !s) return s.error();
  return copies.take();
}

}  // namespace quelvora::indexer
