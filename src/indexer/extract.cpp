/*
 * Turns a file into plain text by a method picked from its extension, with OCR standing in when a
 * PDF or DOCX gives too little text of its own. extract_text logs and times run_method, which
 * hands over to one method per type; those open the file through open_source and stay on that one
 * descriptor, so a later OCR step reads the same open file. A failure to open or parse travels
 * back as the Result's error, while OCR that finds nothing shows up as empty text.
 * make_extraction_data then turns the outcome into a record.
 */
#include "indexer/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "common/log_line.h"
#include "indexer/media_ocr.h"
#include "indexer/ocr.h"
#include "platform/paths.h"
#include "text/unicode.h"

namespace quelvora::indexer {
namespace {

constexpr std::size_t kMaxPdfPages = 20;
constexpr std::size_t kMinOcrBytes = 100;  // an OCR result must be longer to replace the page text
constexpr std::size_t kMinDocxBytes = 50;  // shorter DOCX text sends its images to OCR

// The file's descriptor and size: its own, or opened here from its path.
struct OpenSource {
  // Holds what readable_fd opened, if anything, so `fd` may be used only while this struct lives.
  platform::UniqueFd owned;
  int fd = -1;
  std::uint64_t size = 0;
};

Result<OpenSource> open_source(const SourceFile& file) {
  OpenSource src;
  auto fd = readable_fd(file, src.owned);
  if (!fd) return fd.error();
  src.fd = *fd;
  struct stat st {};
  // The text and the code are both taken from errno right after the failed call, before another
  // call can change it.
  if (::fstat(src.fd, &st) != 0) return system_error(platform::os_error_text(errno), errno);
  src.size = static_cast<std::uint64_t>(st.st_size);
  return src;
}

// The limit counts characters, not bytes: 8,000 characters of UTF-8 can take up to 32,000 bytes.
std::string cut(std::string_view s, std::size_t max_chars) {
  return std::string(text::truncate_chars(s, max_chars));
}

std::string fixed(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

// The blank test trims, but the length test counts the bytes of the untrimmed text: 100 bytes are
// refused, 101 are accepted.
bool ocr_accepted(const std::string& t) {
  return !text::trim_white_space(t).empty() && t.size() > kMinOcrBytes;
}

std::string collect_pages(const extract::PdfPages& pages) {
  LogLine() << "[PDF] Found " << pages.page_count << " pages\n";
  std::string collected;
  for (const auto& [number, text] : pages.pages) {
    LogLine() << "[PDF] Page " << number << ": extracted " << text.size() << " chars\n";
    collected += text;
    // Ends each page with a newline, so the last line of one page cannot fuse with the first line
    // of the next when clean_pdf_lines drops whole lines.
    collected += '\n';
  }
  return collected;
}

// The OCR fallbacks of a garbage PDF; nothing when neither gives enough text.
std::optional<std::string> ocr_garbage_pdf(const SourceFile& path, const OcrEngine& ocr) {
  LogLine() << "[PDF] Detected corrupted/encoded PDF, attempting OCR directly\n";
  std::string t = ocr.pdf_via_images(path);
  if (ocr_accepted(t)) {
    LogLine() << "[PDF] OCR via images succeeded: " << t.size() << " chars\n";
    return cut(t, kOcrMaxChars);
  }
  // Tried only after the image road gave too little; its text must pass the same test.
  t = ocr.tesseract(path);
  if (ocr_accepted(t)) {
    LogLine() << "[PDF] Direct Tesseract OCR succeeded: " << t.size() << " chars\n";
    return cut(t, kOcrMaxChars);
  }
  LogLine() << "[PDF] OCR methods failed, trying text cleaning\n";
  // Nothing here is not an error: extract_pdf goes on with the cleaned page text.
  return std::nullopt;
}

Result<std::string> extract_pdf(const SourceFile& path, const OcrEngine& ocr) {
  LogLine() << "[PDF] Attempting to extract text from PDF: " << path.path << "\n";
  Result<OpenSource> file = open_source(path);
  // A file that could not be opened counts as size 0, so it passes the size test below and its
  // error is returned after it. This also means that `file->fd` in the large-file branch belongs
  // to an opened file.
  const std::uint64_t size = file ? file->size : 0;
  if (size > pdf_max_size_for_parse_bytes()) {
    LogLine() << "[PDF] File is large (" << fixed(static_cast<double>(size) / 1048576.0, 1)
              << " MB > " << pdf_max_size_for_parse_mb() << " MB), using OCR fallback\n";
    // Returned whatever OCR gives, so a large PDF without readable text ends as a success with
    // empty text; the page parser is not run on it.
    return cut(ocr.pdf_via_images(SourceFile(path.path, file->fd)), kOcrMaxChars);
  }
  if (!file) return file.error();
  // The lambda bounds the life of `reading`: it is destroyed once the pages are in hand, before
  // any OCR below starts.
  Result<extract::PdfPages> pages = [&] {
    extract::FileReading reading(ocr.reader);
    return reading.pdf_pages(file->fd, kMaxPdfPages);
  }();
  if (!pages) return pages.error();
  const std::string collected = collect_pages(*pages);
  // Measured on the raw pages, since clean_pdf_lines removes the very markers that are counted.
  const double ratio = garbage_ratio(collected);
  const bool garbage = is_garbage(collected, ratio);
  LogLine() << "[PDF] Garbage ratio: " << fixed(ratio * 100.0, 2)
            << "%, mostly garbage: " << (garbage ? "true" : "false") << "\n";
  if (garbage) {
    // Passes the open descriptor on, so OCR works on the file that was just parsed and not on
    // whatever the path names by now.
    if (auto t = ocr_garbage_pdf(SourceFile(path.path, file->fd), ocr)) return std::move(*t);
  }
  // Cleaning comes before the cut, so dropped lines do not use up the character limit. A garbage
  // PDF whose OCR failed also ends here, possibly with empty text.
  std::string cleaned = cut(clean_pdf_lines(collected), kTextMaxChars);
  LogLine() << "[PDF] Total extracted text: " << cleaned.size() << " chars (after truncation)\n";
  // Pages without a text layer are a scan: read them as the large-PDF road does. A garbage PDF
  // has had its OCR already.
  if (!garbage && text::trim_white_space(cleaned).empty()) {
    LogLine() << "[PDF] No text layer found, using OCR fallback\n";
    std::string t = ocr.pdf_via_images(SourceFile(path.path, file->fd));
    // Any text that is not blank will do, without the minimum of ocr_accepted: the page text is
    // blank, so there is nothing better to keep.
    if (!text::trim_white_space(t).empty()) {
      LogLine() << "[PDF] OCR via images succeeded: " << t.size() << " chars\n";
      return cut(t, kOcrMaxChars);
    }
  }
  return cleaned;
}

Result<std::string> read_file(const SourceFile& path) {
  Result<OpenSource> file = open_source(path);
  if (!file) return file.error();
  return read_whole(file->fd, file->size);
}

Result<std::string> extract_docx(const SourceFile& path, const OcrEngine& ocr) {
  LogLine() << "[DOCX] Attempting to extract text from DOCX: " << path.path << "\n";
  // Read through the descriptor as it is decompressed, never whole.
  Result<OpenSource> file = open_source(path);
  if (!file) return file.error();
  // Unlike in extract_pdf, this stays alive to the end, because the pictures and the deadline
  // check below use it again.
  extract::FileReading reading(ocr.reader);
  Result<extract::DocxBodyText> body = reading.docx_body(file->fd);
  if (!body) return body.error();
  LogLine() << "[DOCX] Extracted " << body->paragraphs << " paragraphs, " << body->text_bytes
            << " chars total\n";
  std::string text = cut(body->text_start, kTextMaxChars);
  LogLine() << "[DOCX] After truncation: " << text.size() << " chars\n";
  // Counts bytes without the surrounding white space, so a body of mostly blank paragraphs still
  // goes to OCR. At 50 bytes the text is returned as it is, at 49 the pictures are read.
  const std::size_t trimmed = text::trim_white_space(text).size();
  if (trimmed >= kMinDocxBytes) return text;
  LogLine() << "[DOCX] Text too short (" << trimmed << "), attempting to OCR embedded images\n";
  // The pictures are read only while the file's time lasts; what they gave by then is kept.
  bool told = false;
  // Handed to docx_media_ocr as its stop signal. `told` keeps the log to one message however often
  // it is asked after the deadline.
  const std::function<bool()> keep_going = [&] {
    if (!reading.past_deadline()) return true;
    if (!told) {
      LogLine() << "[DOCX] Time limit reached, no further embedded images read\n";
      told = true;
    }
    return false;
  };
  Result<std::string> images =
      docx_media_ocr([&](extract::MediaSink& sink) { return reading.docx_media(file->fd, sink); },
                     ocr.tesseract, keep_going);
  // Failed or blank picture OCR is not an error here: the short body text, even an empty one, is
  // still the answer.
  if (!images || text::trim_white_space(*images).empty()) return text;
  LogLine() << "[DOCX] OCR from embedded images succeeded: " << images->size() << " chars\n";
  // Only the body text was cut to kTextMaxChars; the picture text is added after it without
  // another cut here.
  return text + "\n" + *images;
}

// Where a chunk's last, possibly incomplete, UTF-8 sequence starts (the chunk's size when it ends
// on a character boundary).
std::size_t complete_prefix(std::string_view data) {
  // Steps back over at most three bytes to find the last lead byte. With the ending E2 82, k=2
  // meets E2, which announces 3 bytes, so the prefix stops 2 bytes early; with E2 82 AC, k=3 is
  // enough and the whole chunk counts as complete.
  for (std::size_t k = 1; k <= std::min<std::size_t>(3, data.size()); ++k) {
    const auto b = static_cast<unsigned char>(data[data.size() - k]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    return len > k ? data.size() - k : data.size();
  }
  // Reached for empty data or when the last three bytes are all continuation bytes, as in a
  // complete four-byte character. A malformed run also lands here and is left to the UTF-8 check.
  return data.size();
}

// The whole file must be valid UTF-8, but only its first characters are kept: it is checked
// piece by piece, so a file of gigabytes never sits in memory.
Result<std::string> extract_plain_text(const SourceFile& path) {
  Result<OpenSource> file = open_source(path);
  if (!file) return file.error();
  std::uint64_t offset = 0;
  // A UTF-8 character takes at most 4 bytes, so these 32,000 bytes hold at least the 8,000
  // characters that the final cut may keep.
  constexpr std::size_t kKeepBytes = kTextMaxChars * 4;
  std::string kept;
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::pread(file->fd, buf, sizeof buf, static_cast<off_t>(offset));
    // A signal interrupted the read before any data came; `offset` has not moved, so the same
    // piece is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(platform::os_error_text(errno), errno);
    if (n == 0) break;
    offset += static_cast<std::uint64_t>(n);
    // `data` may still begin with up to three bytes of a character split by the previous read; the
    // new bytes complete it.
    data.append(buf, static_cast<std::size_t>(n));
    const std::size_t whole = complete_prefix(data);
    const std::string_view checked(data.data(), whole);
    if (!text::is_valid_utf8(checked)) return make_error("stream did not contain valid UTF-8");
    // Checking goes on after the keep limit is reached, so a bad byte far into the file still
    // fails the extraction.
    if (kept.size() < kKeepBytes) kept.append(checked.substr(0, kKeepBytes - kept.size()));
    // Leaves just the incomplete tail, which keeps `data` to one buffer plus at most three bytes.
    data.erase(0, whole);
  }
  // Bytes left at the end of the file are a character that was never finished, for example a last
  // E2 82. An empty file leaves none and gives empty text.
  if (!data.empty()) return make_error("stream did not contain valid UTF-8");
  // The kept bytes may end inside a character; 8,000 characters never reach that far.
  return cut(kept, kTextMaxChars);
}

// Cannot report an error: an image that cannot be opened gives the same empty text as one without
// words.
std::string extract_image(const SourceFile& path, const OcrEngine& ocr) {
  LogLine() << "[IMAGE-OCR] Starting OCR on image: " << path.path << "\n";
  // Only a regular file is worth reading: a FIFO would hold tesseract until its time limit.
  Result<OpenSource> file = open_source(path);
  const std::string t = file ? ocr.tesseract(SourceFile(path.path, file->fd)) : std::string();
  if (!t.empty()) {
    LogLine() << "[IMAGE-OCR] Successfully extracted " << t.size() << " chars from image\n";
  } else {
    LogLine() << "[IMAGE-OCR] WARNING: No text extracted from image\n";
  }
  return cut(t, kOcrMaxChars);
}

bool is_image_extension(const std::string& ext) {
  return ext == "png" || ext == "jpg" || ext == "jpeg";
}

// The comparisons are exact, so `ext` must already be lower-case. An unsupported one is a success
// with empty text, not an error.
Result<std::string> run_method(const SourceFile& path, const std::string& ext,
                               const OcrEngine& ocr) {
  if (ext == "pdf") return extract_pdf(path, ocr);
  if (ext == "docx") return extract_docx(path, ocr);
  if (ext == "txt") return extract_plain_text(path);
  if (is_image_extension(ext)) return extract_image(path, ocr);
  return std::string();
}

}  // namespace

// Sets just the two OCR functions; the ImageMagick choice and the reader settings keep the
// defaults of OcrEngine.
OcrEngine default_ocr_engine() {
  return OcrEngine{[](const SourceFile& p) { return ocr_pdf_via_images(p); },
                   [](const SourceFile& p) { return run_tesseract(p); }};
}

Result<std::string> extract_text(const SourceFile& path, const std::string& extension,
                                 const OcrEngine& ocr, std::uint64_t* method_time_ms) {
  LogLine() << "[EXTRACTOR] Extracting text from: " << path.path << " (type: " << extension
            << ")\n";
  const auto start = std::chrono::steady_clock::now();
  Result<std::string> result = run_method(path, extension, ocr);
  // Written for failures too, and rounded down: 1.9 ms is stored as 1.
  if (method_time_ms) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    *method_time_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }
  if (result) {
    LogLine() << "[EXTRACTOR] Successfully extracted " << result->size() << " chars from "
              << path.path << "\n";
  } else {
    LogLine() << "[EXTRACTOR] ERROR extracting from " << path.path << ": " << result.error().message
              << "\n";
  }
  return result;
}

Result<std::string> extract_text(const SourceFile& path, const std::string& extension) {
  return extract_text(path, extension, default_ocr_engine());
}

ExtractionData make_extraction_data(const std::string& extension, const Result<std::string>& text,
                                    std::uint64_t method_time_ms) {
  ExtractionData data;
  data.method_used = extension;
  // The failure form: the extension is recorded and the other fields keep their defaults, the time
  // included.
  if (!text) return data;
  // A length in bytes, whereas the preview below is limited in characters.
  data.text_length = text->size();
  data.text_preview = cut(*text, kPreviewMaxChars);
  data.extraction_time_ms = method_time_ms;
  data.ocr_used = is_image_extension(extension);
  data.ocr_success = !text->empty();
  return data;
}

Result<std::string> read_regular_file(const std::string& path) { return read_file(path); }

double garbage_ratio(std::string_view collected) {
  constexpr std::string_view kMarker = "Identity-H";
  std::size_t count = 0;
  for (std::size_t pos = collected.find(kMarker); pos != std::string_view::npos;
       pos = collected.find(kMarker, pos + kMarker.size())) {
    ++count;
  }
  // One unit for each 20 bytes, and at least one, so empty or very short text does not divide by
  // zero. With 4,000 bytes there are 200 units, and 30 markers give 0.15.
  const std::size_t per_20 = std::max<std::size_t>(collected.size() / 20, 1);
  return static_cast<double>(count) / static_cast<double>(per_20);
}

// The limit itself still passes: 2,000 bytes make 100 units, so 10 markers are accepted and 11 are
// garbage. The longer phrase is enough on its own, whatever the ratio.
bool is_garbage(std::string_view collected, double ratio) {
  return ratio > 0.1 || collected.find("Identity-H Unimplemented") != std::string_view::npos;
}

std::string clean_pdf_lines(std::string_view collected) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start < collected.size()) {
    std::size_t end = collected.find('\n', start);
    // Worked out before `end` is clamped, since npos is what tells a last line without a newline
    // from the others.
    const std::size_t next = end == std::string_view::npos ? collected.size() : end + 1;
    if (end == std::string_view::npos) end = collected.size();
    std::string_view line = collected.substr(start, end - start);
    // Strips the '\r' of a CRLF ending only; a last line without '\n' keeps its own.
    if (end < collected.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    if (line.find("Identity-H") != std::string_view::npos) continue;
    if (line.find("Unimplemented") != std::string_view::npos) continue;
    if (text::trim_white_space(line).empty()) continue;
    // The separator goes before each kept line but the first, so dropped lines leave no gap and
    // the result has no final newline: "a\r\n\nIdentity-H\nb" becomes "a\nb".
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

}  // namespace quelvora::indexer
