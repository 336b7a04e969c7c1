/*
 * Walks the ZIP entries of a DOCX with libarchive, either to parse the body part or to hand out
 * the pictures. The public functions wrap an open file or a byte range in a Source; open_zip makes
 * a Zip from it, next_entry steps through the headers, and read_entry pushes the current entry's
 * data in blocks to a callback under a byte limit. For the body that callback is
 * DocxBodyReader::feed, followed by finish and take_result; for pictures it is the sink's write,
 * between begin and end. libarchive has one current entry, so its name and data must be used
 * before the next header is read.
 */
#include "extract/docx_text.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "common/log_line.h"
#include "platform/paths.h"
#include "text/unicode.h"

namespace quelvora::extract {
namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";
constexpr std::string_view kMediaPrefix = "word/media/";
constexpr std::size_t kMaxLoggedNameBytes = 200;
constexpr std::size_t kReadBlock = 64u << 10;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Where the archive's bytes come from: an open file, read with pread from an offset of our own,
// or bytes in memory.
struct Source {
  // 0 or more selects the file; a negative value means that `bytes` is the source.
  int fd = -1;
  std::string_view bytes;
};

// Callback data for libarchive. The archive holds its address, so Zip keeps it on the heap, where
// it stays put when the Zip itself is moved.
struct FileReader {
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t offset = 0;
  char block[kReadBlock];
};

la_ssize_t read_block(archive* a, void* data, const void** out) {
  auto* r = static_cast<FileReader*>(data);
  for (;;) {
    const ssize_t n = ::pread(r->fd, r->block, sizeof r->block, r->offset);
    // A signal came before any byte did; the same offset is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      archive_set_error(a, errno, "%s", platform::os_error_text(errno).c_str());
      return -1;
    }
    // Read, skip and seek share this offset. It advances by what really arrived, so a short read
    // is continued at the right byte.
    r->offset += n;
    *out = r->block;
    return n;
  }
}

la_int64_t skip_bytes(archive*, void* data, la_int64_t request) {
  auto* r = static_cast<FileReader*>(data);
  // Clamped to what is left of the size taken at opening: with size 1000 and offset 900, a request
  // for 500 moves 100 and returns 100.
  const la_int64_t n = std::max<la_int64_t>(0, std::min<la_int64_t>(request, r->size - r->offset));
  r->offset += n;
  return n;
}

la_int64_t seek_to(archive*, void* data, la_int64_t offset, int whence) {
  auto* r = static_cast<FileReader*>(data);
  // Offsets from the end are negative: -22 in a 1000-byte file lands on 978. A position before the
  // first byte is refused and leaves the offset as it was.
  const la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->offset : r->size;
  if (base + offset < 0) return ARCHIVE_FATAL;
  r->offset = base + offset;
  return r->offset;
}

// The reader outlives the archive that reads through it.
struct Zip {
  // Declared before the archive because members are destroyed in reverse order, so
  // archive_read_free runs while the reader still exists. Null when the source is in memory.
  std::unique_ptr<FileReader> reader;
  ArchivePtr archive;
  ::archive* get() const { return archive.get(); }
};

std::string archive_message(archive* a) {
  const char* msg = archive_error_string(a);
  return msg ? text::to_valid_utf8_lossy(msg) : "unknown archive error";
}

// Opens the source with just the format that `support` registers. On failure the local Zip frees
// the archive, so the error text is copied into the result first.
Result<Zip> open_zip_with(const Source& source, int (*support)(archive*)) {
  Zip zip;
  zip.archive.reset(archive_read_new());
  archive* a = zip.get();
  if (!a) return make_error("Cannot allocate an archive reader");
  support(a);
  int rc;
  if (source.fd >= 0) {
    struct stat st {};
    if (::fstat(source.fd, &st) != 0) return system_error(platform::os_error_text(errno), errno);
    zip.reader = std::make_unique<FileReader>();
    zip.reader->fd = source.fd;
    zip.reader->size = st.st_size;
    archive_read_set_callback_data(a, zip.reader.get());
    archive_read_set_read_callback(a, read_block);
    archive_read_set_skip_callback(a, skip_bytes);
    archive_read_set_seek_callback(a, seek_to);
    rc = archive_read_open1(a);
  } else {
    rc = archive_read_open_memory(a, source.bytes.data(), source.bytes.size());
  }
  if (rc != ARCHIVE_OK) return make_error(archive_message(a));
  return zip;
}

// The seekable reader trusts the central directory, as Word does; a file cut short has none, and
// then the local headers are read in order instead.
Result<Zip> open_zip(const Source& source) {
  // Each try builds its own FileReader at offset 0, so the second starts at the first byte
  // whatever the first one read. When both fail, the seekable reader's error is reported.
  Result<Zip> a = open_zip_with(source, archive_read_support_format_zip_seekable);
  if (a) return a;
  Result<Zip> streamed = open_zip_with(source, archive_read_support_format_zip_streamable);
  return streamed ? std::move(streamed) : std::move(a);
}

enum class NextEntry { kEntry, kUnreadable, kEnd };

NextEntry next_entry(archive* a, archive_entry** entry) {
  const int rc = archive_read_next_header(a, entry);
  if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return NextEntry::kEntry;
  // These results concern one entry, and the next header can still be asked for. ARCHIVE_FATAL
  // must not be among them, or the callers' loops would go on with an archive that gives nothing
  // more.
  if (rc == ARCHIVE_RETRY || rc == ARCHIVE_FAILED) return NextEntry::kUnreadable;
  return NextEntry::kEnd;  // ARCHIVE_EOF or ARCHIVE_FATAL
}

// A missing name becomes the empty one, which matches neither the body part nor the media prefix.
// The view points into the entry and is good until the next header is read.
std::string_view entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name ? std::string_view(name) : std::string_view();
}

// The name comes from the archive, so it is made valid UTF-8 and cut to 200 bytes before it is
// logged.
void report_oversized(std::string_view name, std::uint64_t max_bytes) {
  LogLine() << "[DOCX] Skipping "
            << text::truncate_bytes(text::to_valid_utf8_lossy(name), kMaxLoggedNameBytes)
            << ": more than " << max_bytes << " bytes when decompressed\n";
}

enum class ReadOutcome { kDone, kTooLarge, kUnreadable, kSinkFailed };

// Streams the current entry's data to `sink`, stopping once more than `max_bytes` came out.
template <class Sink>
ReadOutcome read_entry(archive* a, std::uint64_t max_bytes, Sink&& sink) {
  char buf[64 * 1024];
  std::uint64_t total = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) return ReadOutcome::kDone;
    if (n < 0) return ReadOutcome::kUnreadable;
    total += static_cast<std::uint64_t>(n);
    // Checked before the block is passed on, so the sink gets no byte past the limit. With a limit
    // of 100000 and two reads of 65536, it gets the first block and the second ends the loop.
    if (total > max_bytes) return ReadOutcome::kTooLarge;
    if (!sink(buf, static_cast<std::size_t>(n))) return ReadOutcome::kSinkFailed;
  }
}

Result<DocxBodyText> read_body(const Source& source, std::uint64_t max_bytes) {
  Result<Zip> zip = open_zip(source);
  if (!zip) return make_error("Invalid DOCX archive: " + zip.error().message);
  archive* a = zip->get();
  archive_entry* entry = nullptr;
  for (;;) {
    const NextEntry next = next_entry(a, &entry);
    if (next == NextEntry::kEnd) break;
    // The first readable entry with exactly this name settles the result; a later duplicate is not
    // looked at.
    if (next == NextEntry::kUnreadable || entry_name(entry) != kDocumentPart) continue;
    DocxBodyReader reader;
    const ReadOutcome outcome = read_entry(a, max_bytes, [&](const char* p, std::size_t n) {
      return reader.feed(std::string_view(p, n));
    });
    if (outcome == ReadOutcome::kTooLarge) {
      report_oversized(kDocumentPart, max_bytes);
      return make_error("word/document.xml is larger than " + std::to_string(max_bytes) + " bytes");
    }
    if (outcome == ReadOutcome::kUnreadable) {
      return make_error("Cannot read word/document.xml: " + archive_message(a));
    }
    // finish runs only after all the data was fed, since a failed feed short-circuits it. Either
    // way the message is the reader's.
    if (outcome == ReadOutcome::kSinkFailed || !reader.finish()) {
      return make_error("Failed to parse word/document.xml: " + reader.message());
    }
    return reader.take_result();
  }
  return make_error("Invalid DOCX archive: word/document.xml not found");
}

}  // namespace

Result<DocxBodyText> docx_body_text(int fd, std::uint64_t max_entry_bytes) {
  return read_body(Source{fd, {}}, max_entry_bytes);
}

Result<DocxBodyText> docx_body_text(std::string_view docx_bytes, std::uint64_t max_entry_bytes) {
  return read_body(Source{-1, docx_bytes}, max_entry_bytes);
}

std::string media_copy_extension(std::string_view entry_name) {
  const std::size_t slash = entry_name.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  // "word/media/a.tar.gz" gives "gz". A name such as ".png" has its only dot in front and counts
  // as having no extension.
  if (dot == std::string_view::npos || dot == 0) return "img";
  const std::string_view ext = last.substr(dot + 1);
  if (ext.empty() || ext.size() > 16) return "img";
  for (char c : ext) {
    // Written out as ranges, so the locale has no say and bytes over 0x7F are refused.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return "img";
  }
  return std::string(ext);
}

namespace {

// Streams the current entry to the sink; the sink's failure is the only one that counts.
Result<bool> stream_media_entry(archive* a, std::string_view name, std::uint64_t max_bytes,
                                MediaSink& sink) {
  // begin comes before any data is read; when it fails, neither write nor end is called.
  if (Status s = sink.begin(media_copy_extension(name)); !s) return s.error();
  // read_entry reports only that the sink failed, so the error itself is kept here.
  std::optional<Error> failed;
  const ReadOutcome outcome = read_entry(a, max_bytes, [&](const char* p, std::size_t n) {
    Status s = sink.write(std::string_view(p, n));
    if (!s) failed = s.error();
    return static_cast<bool>(s);
  });
  if (failed) return *failed;
  if (outcome == ReadOutcome::kTooLarge) report_oversized(name, max_bytes);
  // end learns whether the entry came whole: false after a read error or the size limit. Its value
  // tells media_entries whether to go on. After a failed write it is not called.
  return sink.end(outcome == ReadOutcome::kDone);
}

Status media_entries(const Source& source, MediaSink& sink, std::uint64_t max_bytes) {
  Result<Zip> zip = open_zip(source);
  if (!zip) return {};
  archive* a = zip->get();
  archive_entry* entry = nullptr;
  for (;;) {
    const NextEntry next = next_entry(a, &entry);
    if (next == NextEntry::kEnd) break;
    if (next == NextEntry::kUnreadable) continue;
    const std::string_view name = entry_name(entry);
    // substr stops at the end of a shorter name, which then simply compares unequal.
    if (name.substr(0, kMediaPrefix.size()) != kMediaPrefix) continue;
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    Result<bool> more = stream_media_entry(a, name, max_bytes, sink);
    if (!more) return more.error();
    // The sink wants no more entries, which counts as success.
    if (!*more) break;
  }
  return {};
}

}  // namespace

Status docx_media_entries(int fd, MediaSink& sink, std::uint64_t max_entry_bytes) {
  return media_entries(Source{fd, {}}, sink, max_entry_bytes);
}

Status docx_media_entries(std::string_view docx_bytes, MediaSink& sink,
                          std::uint64_t max_entry_bytes) {
  return media_entries(Source{-1, docx_bytes}, sink, max_entry_bytes);
}

}  // namespace quelvora::extract
