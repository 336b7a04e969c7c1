#include "indexer/ocr.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "common/log_line.h"
#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "platform/uuid.h"
#include "text/unicode.h"

namespace quelvora::indexer {
namespace fs = std::filesystem;
using platform::Command;
using platform::ProcessOutput;

namespace {

constexpr std::size_t kPdfOcrByteBudget = 10000;
constexpr const char* kPagePrefix = "ostrevane_pdf_";
// A failing tool's standard error as its line shows it.
constexpr std::size_t kLoggedStderrBytes = 64 * 1024;

// One write per line, so lines of concurrent calls do not interleave.
void log_line(const std::string& line) { write_log(line + "\n"); }

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

struct ToolSpec {
  const char* display;    // as the lines name it
  const char* not_found;  // the line when only PATH is left
  const char* folder;     // bundled tool folder
  const char* program;
};

constexpr ToolSpec kTesseract{"tesseract",
                              "[OCR-Helper] Tesseract not found in common paths, using PATH",
                              "tesseract", "tesseract"};
constexpr ToolSpec kPdftoppm{"pdftoppm",
                             "[OCR-Helper] pdftoppm not found in common paths, using PATH",
                             "poppler", "pdftoppm"};

struct FoundTool {
  std::string program;
  std::string line;  // what the choice is reported as
};

FoundTool look_up_tool(const ToolSpec& tool) {
  if (auto bundled = find_bundled_tool(tool.folder, tool.program)) {
    return {*bundled,
            std::string("[OCR-Helper] Using bundled ") + tool.display + " at: " + *bundled};
  }
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    std::string candidate = std::string(dir) + tool.program;
    if (path_exists(candidate)) {
      return {candidate, std::string("[OCR-Helper] Found ") + tool.display + " at: " + candidate};
    }
  }
  auto on_path = platform::find_program(tool.program);
  return {on_path ? *on_path : std::string(tool.program), tool.not_found};
}

std::string lossy(std::string_view bytes) { return text::to_valid_utf8_lossy(bytes); }

// A tool's standard error in its line: bounded, as a tool may write without end.
std::string stderr_excerpt(std::string_view bytes) {
  return lossy(text::line_excerpt(bytes, kLoggedStderrBytes));
}

// Removes every page image of one run (a name starting with `name` and ending in ".png") on every
// way out, also those a renderer left behind after a failure or a kill.
class PageImages {
 public:
  PageImages(fs::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  PageImages(const PageImages&) = delete;
  PageImages& operator=(const PageImages&) = delete;
  ~PageImages() {
    for (const auto& p : list()) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }

  // The page images now present, in ascending byte order of their names.
  std::vector<std::string> list() const {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string file = it->path().filename().native();
      if (!text::is_valid_utf8(file)) continue;
      if (file.size() >= name_.size() + 4 && file.compare(0, name_.size(), name_) == 0 &&
          file.compare(file.size() - 4, 4, ".png") == 0) {
        out.push_back(it->path().native());
      }
    }
    std::stable_sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path dir_;
  std::string name_;
};

// One page-rendering job: the PDF's descriptor, the output prefix and the settings.
struct RenderJob {
  int fd;
  std::string prefix;
  std::uint64_t pages;
  std::uint32_t dpi;
};

void render_with_pdftoppm(const std::string& program, const RenderJob& job, bool& ok) {
  Command cmd{program,
              {"-png", "-r", std::to_string(job.dpi), "-f", "1", "-l", std::to_string(job.pages),
               platform::fd_path(job.fd), job.prefix},
              {}};
  cmd.inherited_fds = {job.fd};
  auto run = platform::run_with_timeout(cmd, kPdftoppmLimitSeconds);
  if (!run) {
    log_line("[OCR] pdftoppm error: " + run.error().message);
  } else if (run->exit_code != 0) {
    log_line("[OCR] pdftoppm failed: " + stderr_excerpt(run->stderr_text));
  } else {
    log_line("[OCR] pdftoppm succeeded");
    ok = true;
  }
}

// ImageMagick picks its reader by the bytes, not the name: a file named .pdf that is an SVG would
// be drawn as one, with whatever files the SVG names. So only a file that begins as a PDF goes to
// it, as "pdf:" explicitly, and only where the policies allow PDF at all.
void render_with_imagemagick(const ImageMagickPrograms& im, const RenderJob& job) {
  log_line("[OCR] Attempting ImageMagick fallback...");
  if (!begins_as_pdf(read_at(job.fd, 0, 5))) {
    log_line("[OCR] ImageMagick fallback skipped: the file does not begin as a PDF");
    return;
  }
  if (!imagemagick_reads_pdf(im)) {
    log_line("[OCR] ImageMagick fallback skipped: ImageMagick's policy does not allow PDF");
    return;
  }
  const std::uint64_t last = job.pages == 0 ? 0 : job.pages - 1;
  auto cmd =
      imagemagick_command(im, "convert",
                          {"-density", std::to_string(job.dpi),
                           "pdf:" + platform::fd_path(job.fd) + "[0-" + std::to_string(last) + "]",
                           job.prefix + "-page-%03d.png"});
  if (!cmd) {
    log_line("[OCR] ImageMagick error: " + cmd.error().message);
    return;
  }
  cmd->inherited_fds = {job.fd};
  auto run = platform::run_with_timeout(*cmd, kImageMagickLimitSeconds);
  if (!run) {
    log_line("[OCR] ImageMagick error: " + run.error().message);
  } else if (run->exit_code != 0) {
    log_line("[OCR] ImageMagick failed: " + stderr_excerpt(run->stderr_text));
  } else {
    log_line("[OCR] ImageMagick succeeded");
  }
}

// Reads the page images in order until the byte budget or the page limit is reached.
std::string read_pages(const std::vector<std::string>& images, std::uint64_t page_limit,
                       const std::string& tesseract) {
  std::string result;
  std::uint64_t productive = 0;
  for (const auto& image : images) {
    log_line("[OCR] Processing image: " + image);
    std::string t = tesseract.empty() ? run_tesseract(image) : run_tesseract_with(tesseract, image);
    if (text::trim_white_space(t).empty()) {
      log_line("[OCR] Image produced no text");
      continue;
    }
    log_line("[OCR] Extracted " + std::to_string(t.size()) + " chars from image");
    result += t;
    result += '\n';
    if (result.size() >= kPdfOcrByteBudget) {
      log_line("[OCR] Reached char budget (" + std::to_string(kPdfOcrByteBudget) +
               "), stopping further OCR");
      break;
    }
    if (++productive >= page_limit) {
      log_line("[OCR] Reached page limit (" + std::to_string(page_limit) +
               "), stopping further OCR");
      break;
    }
  }
  return result;
}

const FoundTool& installed_tesseract() {
  static const FoundTool found = look_up_tool(kTesseract);
  return found;
}

const FoundTool& installed_pdftoppm() {
  static const FoundTool found = look_up_tool(kPdftoppm);
  return found;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_setting(const char* value, std::uint64_t max) {
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::uint64_t ocr_max_pages() {
  return parse_unsigned_setting(std::getenv("OCR_MAX_PAGES"),
                                std::numeric_limits<std::uint64_t>::max())
      .value_or(kDefaultOcrMaxPages);
}

std::uint32_t ocr_dpi() {
  auto v =
      parse_unsigned_setting(std::getenv("OCR_DPI"), std::numeric_limits<std::uint32_t>::max());
  return v ? static_cast<std::uint32_t>(*v) : kDefaultOcrDpi;
}

std::string ocr_langs() {
  const char* v = std::getenv("OCR_LANGS");
  if (v == nullptr || !text::is_valid_utf8(v)) return "eng";
  return v;
}

std::uint64_t pdf_max_size_for_parse_mb() {
  return parse_unsigned_setting(std::getenv("PDF_MAX_SIZE_FOR_PARSE_MB"),
                                std::numeric_limits<std::uint64_t>::max())
      .value_or(kDefaultPdfMaxSizeForParseMb);
}

std::uint64_t pdf_max_size_for_parse_bytes() {
  constexpr std::uint64_t kMiB = 1048576;
  std::uint64_t mb = pdf_max_size_for_parse_mb();
  if (mb > std::numeric_limits<std::uint64_t>::max() / kMiB) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return mb * kMiB;
}

std::optional<std::string> find_bundled_tool(std::string_view tool_folder,
                                             std::string_view program) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  fs::path dir = exe.parent_path();
  const fs::path candidates[] = {
      dir / tool_folder / program,
      dir / "resources" / tool_folder / program,
      dir / ".." / "resources" / tool_folder / program,
  };
  for (const auto& c : candidates) {
    if (path_exists(c)) return platform::path_to_text(c);
  }
  return std::nullopt;
}

std::string find_tesseract() {
  log_line(installed_tesseract().line);
  return installed_tesseract().program;
}

std::string find_pdftoppm() {
  log_line(installed_pdftoppm().line);
  return installed_pdftoppm().program;
}

void resolve_outside_programs() {
  (void)installed_tesseract();
  (void)installed_pdftoppm();
  (void)installed_imagemagick();
}

Result<ProcessOutput> run_identify(const Command& command) {
  auto run = platform::run_with_timeout(command, kIdentifyLimitSeconds);
  if (!run && platform::run_error_kind(run.error()) == platform::RunErrorKind::kTimedOut) {
    return make_error("identify timed out", Error::Kind::kTimedOut);
  }
  return run;
}

namespace {

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}

// Width and height from the JPEG frame header (SOFn) that follows the leading segments.
std::optional<std::uint64_t> jpeg_pixels(int fd) {
  std::uint64_t at = 2;
  for (;;) {
    const std::string m = read_at(fd, at, 4);
    if (m.size() < 4 || std::uint8_t(m[0]) != 0xFF) return std::nullopt;
    const std::uint8_t kind = std::uint8_t(m[1]);
    const std::uint32_t length = be16(m, 2);
    const bool frame = kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
    if (frame) {
      const std::string d = read_at(fd, at + 4, 5);
      if (d.size() < 5) return std::nullopt;
      return std::uint64_t(be16(d, 1)) * be16(d, 3);
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
}

// Asks ImageMagick for the size without decoding the picture, naming its coder.
std::optional<std::uint64_t> identify_pixels(int fd, const std::string& coder) {
  if (coder.empty()) return std::nullopt;
  auto cmd = imagemagick_command(
      installed_imagemagick(), "identify",
      {"-ping", "-format", "%w %h\n", coder + ":" + platform::fd_path(fd) + "[0]"});
  if (!cmd) return std::nullopt;
  cmd->inherited_fds = {fd};
  auto run = platform::run_with_timeout(*cmd, kIdentifyLimitSeconds);
  if (!run || run->exit_code != 0) return std::nullopt;
  unsigned long long w = 0, h = 0;
  if (std::sscanf(run->stdout_text.c_str(), "%llu %llu", &w, &h) != 2) return std::nullopt;
  return std::uint64_t(w) * h;
}

// The picture's pixel count from its header: PNG, JPEG, GIF and BMP are read here, other kinds
// through ImageMagick. Nothing when it cannot be told.
std::optional<std::uint64_t> pixels_at(int fd) {
  const std::string head = read_at(fd, 0, 32);
  const std::string_view h(head);
  const std::string coder = picture_coder(h);
  if (coder == "png" && h.size() >= 24) return std::uint64_t(be32(h, 16)) * be32(h, 20);
  if (coder == "jpeg") return jpeg_pixels(fd);
  if (coder == "gif" && h.size() >= 10) return std::uint64_t(le16(h, 6)) * le16(h, 8);
  if (coder == "bmp" && h.size() >= 26) {
    const std::uint64_t w = le16(h, 18) | (std::uint64_t(le16(h, 20)) << 16);
    std::int32_t height = std::int32_t(le16(h, 22) | (std::uint32_t(le16(h, 24)) << 16));
    return w * std::uint64_t(height < 0 ? -std::int64_t(height) : height);
  }
  return identify_pixels(fd, coder);
}

}  // namespace

std::optional<std::uint64_t> picture_pixels(const SourceFile& file) {
  platform::UniqueFd owned;
  auto fd = readable_fd(file, owned);
  if (!fd) return std::nullopt;
  return pixels_at(*fd);
}

bool picture_too_large(const SourceFile& file) {
  auto pixels = picture_pixels(file);
  return pixels && *pixels > kMaxOcrPixels;
}

std::string run_tesseract(const SourceFile& file) {
  return run_tesseract_with(find_tesseract(), file);
}

std::string run_tesseract_with(const std::string& program, const SourceFile& file) {
  log_line("[OCR-Tesseract] Running tesseract on: " + file.path + " (exe: " + program + ")");
  std::string langs = ocr_langs();
  log_line("[OCR-Tesseract] Using language: " + langs);
  platform::UniqueFd owned;
  auto fd = readable_fd(file, owned);
  if (!fd) {
    log_line("[OCR-Tesseract] Failed: " + fd.error().message);
    return {};
  }
  // Tesseract reads any input that is not an image as a list of image paths to open, so a text file
  // named like a picture would pull other files into the library.
  if (picture_coder(read_at(*fd, 0, 12)).empty()) {
    log_line("[OCR-Tesseract] Failed: not an image file");
    return {};
  }
  // A small file can declare billions of pixels, and tesseract would hold them all in memory.
  if (picture_too_large(SourceFile(file.path, *fd))) {
    log_line("[OCR-Tesseract] Skipping picture of more than 100 megapixels");
    return {};
  }
  Command cmd{program, {platform::fd_path(*fd), "stdout", "-l", langs}, {}};
  cmd.inherited_fds = {*fd};
  // Only a tesseract of our own choosing, found at an absolute path, gets its data folder named;
  // a relative "tessdata" would depend on the working directory.
  fs::path prog(program);
  if (prog.is_absolute()) {
    std::error_code ec;
    fs::path data = prog.parent_path() / "tessdata";
    if (fs::is_directory(data, ec)) cmd.env.emplace_back("TESSDATA_PREFIX", data.native());
  }
  // Tesseract's OpenMP threads slow it down many times over on a busy machine.
  if (std::getenv("OMP_THREAD_LIMIT") == nullptr) cmd.env.emplace_back("OMP_THREAD_LIMIT", "1");
  auto run = platform::run_with_timeout(cmd, kTesseractLimitSeconds);
  if (!run) {
    log_line("[OCR-Tesseract] Error running command: " + run.error().message);
    return {};
  }
  if (run->exit_code != 0) {
    log_line("[OCR-Tesseract] Failed: " + stderr_excerpt(run->stderr_text));
    return {};
  }
  std::string out = lossy(run->stdout_text);
  log_line("[OCR-Tesseract] Success, extracted " + std::to_string(out.size()) + " chars");
  return out;
}

std::string ocr_pdf_via_images(const SourceFile& pdf, const OcrPrograms& programs) {
  log_line("[OCR] Starting image-based OCR for: " + pdf.path);
  platform::UniqueFd owned;
  auto fd = readable_fd(pdf, owned);
  if (!fd) {
    log_line("[OCR] Cannot open the file: " + fd.error().message);
    return {};
  }
  auto dir = platform::process_temp_dir();
  if (!dir) {
    log_line("[OCR] Cannot create temporary folder: " + dir.error().message);
    return {};
  }
  auto uuid = platform::new_uuid_v4();
  if (!uuid) {
    log_line("[OCR] Cannot create temporary name: " + uuid.error().message);
    return {};
  }
  const std::string name = kPagePrefix + *uuid;
  const std::string prefix = (*dir / name).native();
  if (!text::is_valid_utf8(prefix)) return {};
  log_line("[OCR] Using temp prefix: " + prefix);
  std::string result;
  {
    PageImages images(*dir, name);
    const std::string pdftoppm = programs.pdftoppm.empty() ? find_pdftoppm() : programs.pdftoppm;
    const RenderJob job{*fd, prefix, ocr_max_pages(), ocr_dpi()};
    log_line("[OCR] Attempting pdftoppm conversion using: " + pdftoppm + " (first " +
             std::to_string(job.pages) + " pages @ " + std::to_string(job.dpi) + " DPI)");
    bool rendered = false;
    render_with_pdftoppm(pdftoppm, job, rendered);
    if (!rendered)
      render_with_imagemagick(programs.imagemagick.value_or(installed_imagemagick()), job);

    const auto found = images.list();
    log_line("[OCR] Found " + std::to_string(found.size()) + " image files to process");
    result = read_pages(found, job.pages, programs.tesseract);
  }  // every page image is removed here
  log_line("[OCR] Total extracted from all images: " + std::to_string(result.size()) + " chars");
  return result;
}

}  // namespace quelvora::indexer
