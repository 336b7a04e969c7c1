/*
 * Gets text out of a DOCX held in memory, by two separate routes over the same ZIP helpers.
 * docx_body_text walks the entries to the main document part, decompresses it under a size limit,
 * parses it and joins its paragraphs. docx_media_ocr walks the entries under word/media, copies
 * each to a temporary file and collects what the OCR callback returns. Both go through the archive
 * strictly forward, so an entry's name and data must be used before the next header is read. The
 * one state shared between calls is the mutex that lets a single large document expand at a time.
 */
#include "indexer/docx_text.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <pugixml.hpp>

#include "common/log_line.h"
#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "platform/uuid.h"
#include "text/unicode.h"

namespace quelvora::indexer {
namespace {

// Compared byte for byte with the entry name, so a different case or a leading slash does not
// match.
constexpr std::string_view kDocumentPart = "word/document.xml";
constexpr std::string_view kMediaPrefix = "word/media/";
constexpr std::string_view kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",  // strict OOXML
};
// Entry names come from the document and can be long; this bounds what one log line takes from
// them.
constexpr std::size_t kMaxLoggedNameBytes = 200;
// Documents whose text expands past this take the one large-document slot first, so the memory
// of expanded text stays bounded however many files are read side by side.
constexpr std::uint64_t kSmallExpansionBytes = 16ull << 20;

// One mutex for the whole process, created on first use, which the language makes safe across
// threads.
std::mutex& large_document_slot() {
  static std::mutex slot;
  return slot;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// libarchive gives null when it has recorded no error text, and building a string from null is
// undefined.
std::string archive_message(archive* a) {
  const char* msg = archive_error_string(a);
  return msg ? text::to_valid_utf8_lossy(msg) : "unknown archive error";
}

Result<ArchivePtr> open_zip_with(std::string_view bytes, int (*support)(archive*)) {
  ArchivePtr a(archive_read_new());
  if (!a) return make_error("Cannot allocate an archive reader");
  support(a.get());
  // The reader works directly on these bytes without copying them, so they must outlive the
  // returned archive.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return make_error(archive_message(a.get()));
  }
  return a;
}

// Opens ZIP bytes held in memory. The seekable reader trusts the central directory, as Word does;
// a file cut short has none, and then the local headers are read in order instead.
Result<ArchivePtr> open_zip(std::string_view bytes) {
  Result<ArchivePtr> a = open_zip_with(bytes, archive_read_support_format_zip_seekable);
  if (a) return a;
  Result<ArchivePtr> streamed = open_zip_with(bytes, archive_read_support_format_zip_streamable);
  // When both readers fail, the error reported is the seekable reader's, from the first attempt.
  return streamed ? std::move(streamed) : std::move(a);
}

enum class NextEntry { kEntry, kUnreadable, kEnd };

// A warning still leaves a usable entry. A fatal error has to count as the end: the callers skip
// unreadable entries and ask again, so reporting it as unreadable could loop forever.
NextEntry next_entry(archive* a, archive_entry** entry) {
  const int rc = archive_read_next_header(a, entry);
  if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return NextEntry::kEntry;
  if (rc == ARCHIVE_RETRY || rc == ARCHIVE_FAILED) return NextEntry::kUnreadable;
  return NextEntry::kEnd;  // ARCHIVE_EOF or ARCHIVE_FATAL
}

// The view points into the entry and lasts only until the next header is read. A missing name
// becomes empty, which matches neither the document part nor the media prefix.
std::string_view entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name ? std::string_view(name) : std::string_view();
}

void report_oversized(std::string_view name, std::uint64_t max_bytes) {
  LogLine() << "[DOCX] Skipping " << text::truncate_bytes(text::to_valid_utf8_lossy(name), kMaxLoggedNameBytes)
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
    // Counts bytes that really came out, not the size the archive declares. The check precedes the
    // sink, so the sink never receives more than the limit: with a limit of 100000, a first chunk
    // of 65536 passes and a second full one, making 131072, is refused. Exactly the limit is
    // allowed.
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes) return ReadOutcome::kTooLarge;
    if (!sink(buf, static_cast<std::size_t>(n))) return ReadOutcome::kSinkFailed;
  }
}

// Splits "prefix:local" and resolves the prefix through the xmlns declarations in scope.
bool is_word_element(const pugi::xml_node& node, std::string_view local) {
  if (node.type() != pugi::node_element) return false;
  const std::string_view name = node.name();
  // For "w:p" the colon is at 1, giving prefix "w", local name "p" and the attribute "xmlns:w"; a
  // plain "p" looks for "xmlns".
  const std::size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
  if (name.substr(colon == std::string_view::npos ? 0 : colon + 1) != local) return false;
  const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) {
      for (std::string_view uri : kWordNamespaces) {
        if (uri == a.value()) return true;
      }
      // The nearest declaration decides, because it hides any outer one for the same prefix.
      return false;
    }
  }
  return false;
}

// Takes only text directly inside the node, not that of nested elements. Text made of spaces alone
// is present because docx_body_text parses with parse_ws_pcdata.
std::string element_text(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

// Follows the fixed path document, body, p, r, t through direct children, so text nested any other
// way is not collected. Runs "Total" and "42" in one paragraph give "Total 42 " and a newline; an
// empty paragraph is still counted and gives just the newline. Only the first body is read, and a
// root that is not a Word document gives an empty result.
DocxBodyText paragraphs_of(const pugi::xml_document& doc) {
  DocxBodyText out;
  const pugi::xml_node root = doc.document_element();
  if (!is_word_element(root, "document")) return out;
  for (pugi::xml_node body : root.children()) {
    if (!is_word_element(body, "body")) continue;
    for (pugi::xml_node p : body.children()) {
      if (!is_word_element(p, "p")) continue;
      ++out.paragraphs;
      for (pugi::xml_node r : p.children()) {
        if (!is_word_element(r, "r")) continue;
        for (pugi::xml_node t : r.children()) {
          if (is_word_element(t, "t")) out.text += element_text(t) + " ";
        }
      }
      out.text += "\n";
    }
    break;
  }
  out.text = text::to_valid_utf8_lossy(out.text);
  return out;
}

// `slot` is taken once the text grows past kSmallExpansionBytes and stays held by the caller.
Result<std::string> read_document_part(std::string_view bytes, std::uint64_t max_bytes,
                                       std::unique_lock<std::mutex>& slot) {
  Result<ArchivePtr> zip = open_zip(bytes);
  if (!zip) return make_error("Invalid DOCX archive: " + zip.error().message);
  archive* a = zip->get();
  archive_entry* entry = nullptr;
  for (;;) {
    const NextEntry next = next_entry(a, &entry);
    if (next == NextEntry::kEnd) break;
    if (next == NextEntry::kUnreadable || entry_name(entry) != kDocumentPart) continue;
    std::string xml;
    const ReadOutcome outcome = read_entry(a, max_bytes, [&](const char* p, std::size_t n) {
      // Locks before the append that would cross 16 MiB (16777216 bytes), so text beyond that size
      // exists only while the slot is held. This may wait for another document to finish. The
      // ownership test matters because locking a unique_lock twice throws.
      if (!slot.owns_lock() && xml.size() + n > kSmallExpansionBytes) slot.lock();
      xml.append(p, n);
      return true;
    });
    if (outcome == ReadOutcome::kDone) return xml;
    if (outcome == ReadOutcome::kTooLarge) {
      report_oversized(kDocumentPart, max_bytes);
      return make_error("word/document.xml is larger than " + std::to_string(max_bytes) + " bytes");
    }
    return make_error("Cannot read word/document.xml: " + archive_message(a));
  }
  return make_error("Invalid DOCX archive: word/document.xml not found");
}

}  // namespace

Result<DocxBodyText> docx_body_text(std::string_view docx_bytes, std::uint64_t max_entry_bytes) {
  // Held through the parse too: the parsed tree is larger than the text.
  std::unique_lock<std::mutex> slot(large_document_slot(), std::defer_lock);
  // The slot is declared before the text and the tree, so it is destroyed last and released only
  // once both are freed.
  Result<std::string> xml = read_document_part(docx_bytes, max_entry_bytes, slot);
  if (!xml) return xml.error();
  pugi::xml_document doc;
  // No DOCTYPE handling: pugixml then knows only the five predefined entities and character
  // references, so no entity can be expanded.
  const pugi::xml_parse_result parsed = doc.load_buffer(
      xml->data(), xml->size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
  if (!parsed) {
    return make_error(std::string("Failed to parse word/document.xml: ") + parsed.description());
  }
  return paragraphs_of(doc);
}

// The case is kept, so "word/media/image1.PNG" gives "PNG". Only the part after the last slash is
// searched, so a dot in a folder name is not taken for an extension, and a name such as ".png"
// gives "img".
std::string media_copy_extension(std::string_view entry_name) {
  const std::size_t slash = entry_name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "img";
  const std::string_view ext = last.substr(dot + 1);
  if (ext.empty() || ext.size() > 16) return "img";
  for (char c : ext) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return "img";
  }
  return std::string(ext);
}

namespace {

// Closes the descriptor on every early return; -1 means there is nothing left to close.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// A write may take fewer bytes than asked, so it goes on from where the last one stopped, and a
// call interrupted by a signal is repeated.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Copies the current entry to a new private file and reads it; fails only when the copy cannot be
// created or written.
Status ocr_media_entry(archive* a, std::string_view name, const std::filesystem::path& dir,
                       std::uint64_t max_bytes, const ImageOcr& ocr, std::string& out) {
  Result<std::string> uuid = platform::new_uuid_v4();
  if (!uuid) return uuid.error();
  const std::filesystem::path path = dir / ("ostrevane_ocr_" + *uuid + "." + media_copy_extension(name));
  // O_EXCL makes the open fail if the name already exists, so nothing is overwritten, and mode
  // 0600 keeps the copy to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(platform::os_error_text(errno), errno);
  platform::TempFileGuard copy(path);  // declared before `file`, so removed after it is closed
  FdCloser file{fd};
  int write_errno = 0;
  const ReadOutcome outcome = read_entry(a, max_bytes, [&](const char* p, std::size_t n) {
    if (write_all(file.fd, p, n)) return true;
    write_errno = errno;
    return false;
  });
  // A failed write is a problem of this machine and ends the step, while an oversized or
  // unreadable entry is a problem of the document and is passed over as success.
  if (outcome == ReadOutcome::kSinkFailed) return make_error(platform::os_error_text(write_errno), write_errno);
  if (outcome == ReadOutcome::kTooLarge) report_oversized(name, max_bytes);
  // A partial copy never reaches the OCR callback.
  if (outcome != ReadOutcome::kDone) return {};
  // Closed by hand before OCR, since some write errors are reported only on close.
  if (::close(file.fd) != 0) {
    // Cleared on failure too: Linux frees the descriptor even then, and a second close could hit
    // one that another thread has just opened.
    file.fd = -1;
    return make_error(platform::os_error_text(errno), errno);
  }
  file.fd = -1;
  const std::string text = ocr(copy.path().string());
  if (!text::trim_white_space(text).empty()) out += text + "\n";
  return {};
}

}  // namespace

Result<std::string> docx_media_ocr(std::string_view docx_bytes, const ImageOcr& ocr,
                                   std::uint64_t max_entry_bytes) {
  Result<ArchivePtr> zip = open_zip(docx_bytes);
  if (!zip) return std::string();
  Result<std::filesystem::path> dir = platform::process_temp_dir();
  if (!dir) return dir.error();
  archive* a = zip->get();
  archive_entry* entry = nullptr;
  std::string out;
  for (;;) {
    const NextEntry next = next_entry(a, &entry);
    if (next == NextEntry::kEnd) break;
    if (next == NextEntry::kUnreadable) continue;
    const std::string_view name = entry_name(entry);
    // substr stops at the end of a shorter name, so no length check is needed.
    if (name.substr(0, kMediaPrefix.size()) != kMediaPrefix) continue;
    // Leaves out directory entries, such as one for "word/media/" itself.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    // An error here discards the text gathered from earlier images.
    if (Status s = ocr_media_entry(a, name, *dir, max_entry_bytes, ocr, out); !s) return s.error();
  }
  return out;
}

}  // namespace quelvora::indexer
