#include "indexer/document_date.h"

#include <string>
#include <vector>

#include "indexer/ocr.h"
#include "text/dates.h"
#include "text/unicode.h"

namespace quelvora::indexer {
namespace {

using text::CalendarDate;
using text::find_date_in_text;
using text::format_iso_date;
using text::parse_exif_date_time;

std::string file_stem(const std::string& name) {
  if (name == "..") return name;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// One EXIF query; nothing when it cannot run, times out or prints nothing usable.
std::optional<CalendarDate> parse_exif_output(std::string_view out);

// One EXIF query; nothing when it cannot run, times out or prints nothing usable.
std::optional<CalendarDate> exif_query(const Result<platform::Command>& cmd) {
  if (!cmd) return std::nullopt;
  auto run = run_identify(*cmd);
  if (!run) return std::nullopt;
  return parse_exif_output(run->stdout_text);
}

std::optional<CalendarDate> parse_exif_output(std::string_view out) {
  std::string text = text::to_valid_utf8_lossy(out);
  std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto d = parse_exif_date_time(trimmed)) return d;
  return find_date_in_text(trimmed);
}

// The query names the picture's coder from its first bytes, so ImageMagick never picks another
// reader; what is neither PNG nor JPEG is not asked about.
std::optional<CalendarDate> exif_date(const SourceFile& file, const ImageMagickPrograms& im,
                                      const extract::ReaderSettings& reader) {
  platform::UniqueFd owned;
  auto fd = readable_fd(file, owned);
  if (!fd) return std::nullopt;
  const std::string coder = picture_coder(read_at(*fd, 0, 12));
  if (coder == "png") {
    // A PNG's date is often a chunk after the pixels, which ImageMagick reaches only by decoding
    // them all; the reader walks the chunks instead.
    extract::FileReading reading(reader);
    auto date = reading.png_date_time(*fd).value_or(std::nullopt);
    if (!date) return std::nullopt;
    return parse_exif_output(*date);
  }
  if (coder != "jpeg") return std::nullopt;
  const std::string input = coder + ":" + platform::fd_path(*fd);
  // A JPEG's EXIF segment comes before its pixels, so "-ping" reads the date without decoding them.
  const std::vector<std::string> args = {"-ping", "-format", "%[EXIF:DateTimeOriginal]", input};
  auto query = [&](const ImageMagickPrograms& programs) {
    auto cmd = imagemagick_command(programs, "identify", args);
    if (cmd) cmd->inherited_fds = {*fd};
    return exif_query(cmd);
  };
  if (!im.magick.empty()) {
    if (auto d = query(im)) return d;
  }
  if (im.identify.empty()) return std::nullopt;
  return query(ImageMagickPrograms{"", "", im.identify});
}

DocumentDate dated(const CalendarDate& d, const char* source) {
  return DocumentDate{format_iso_date(d), std::string(source)};
}

}  // namespace

DocumentDate detect_document_date(const SourceFile& file, const std::string& filename,
                                  const std::string& extension, const std::string& text) {
  return detect_document_date(file, filename, extension, text, installed_imagemagick());
}

DocumentDate detect_document_date(const SourceFile& file, const std::string& filename,
                                  const std::string& extension, const std::string& text,
                                  const ImageMagickPrograms& imagemagick,
                                  const extract::ReaderSettings& reader) {
  const std::string ext = text::ascii_lower(extension);
  const std::optional<CalendarDate> from_name = find_date_in_text(file_stem(filename));
  if (ext == "jpg" || ext == "jpeg" || ext == "png") {
    if (auto d = exif_date(file, imagemagick, reader)) return dated(*d, "exif");
  } else if (auto d = find_date_in_text(text)) {
    return dated(*d, "content");
  }
  if (from_name) return dated(*from_name, "filename");
  return {};
}

db::DateDetector document_date_detector() {
  return [](const std::string& path, const std::string& filename, const std::string& extension,
            const std::string& text) {
    DocumentDate d = detect_document_date(path, filename, extension, text);
    return db::DetectedDate{std::move(d.document_date), std::move(d.date_source)};
  };
}

}  // namespace quelvora::indexer
