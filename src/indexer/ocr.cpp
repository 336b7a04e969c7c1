#include "indexer/ocr.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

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

// One write per line, so lines of concurrent calls do not interleave.
void log_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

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

std::string find_tool(const ToolSpec& tool) {
  if (auto bundled = find_bundled_tool(tool.folder, tool.program)) {
    log_line(std::string("[OCR-Helper] Using bundled ") + tool.display + " at: " + *bundled);
    return *bundled;
  }
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    std::string candidate = std::string(dir) + tool.program;
    if (path_exists(candidate)) {
      log_line(std::string("[OCR-Helper] Found ") + tool.display + " at: " + candidate);
      return candidate;
    }
  }
  log_line(tool.not_found);
  return tool.program;
}

std::string lossy(std::string_view bytes) { return text::to_valid_utf8_lossy(bytes); }

// A path that does not start with "/" gets "./" in front, so a name starting with "-" can never
// be read as an option.
std::string as_operand(const std::string& path) {
  if (path.empty() || path[0] == '/' || path.rfind("./", 0) == 0) return path;
  return "./" + path;
}

}  // namespace

ImageMagickInput imagemagick_input(const std::string& path) {
  ImageMagickInput input{as_operand(path), {}};
  if (path.find_first_of("*?[]{}") == std::string::npos) return input;
  auto dir = platform::process_temp_dir();
  auto uuid = platform::new_uuid_v4();
  if (!dir || !uuid) return input;
  const fs::path link = *dir / ("ostrevane_im_" + *uuid);
  std::error_code ec;
  fs::create_symlink(fs::absolute(path, ec), link, ec);
  if (ec) return input;
  input.operand = link.native();
  input.link = platform::TempFileGuard(link);
  return input;
}

namespace {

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

void render_with_pdftoppm(const std::string& program, const std::string& pdf,
                          const std::string& prefix, std::uint64_t pages, std::uint32_t dpi,
                          bool& ok) {
  Command cmd{program,
              {"-png", "-r", std::to_string(dpi), "-f", "1", "-l", std::to_string(pages),
               as_operand(pdf), prefix},
              {}};
  auto run = platform::run_with_timeout(cmd, kPdftoppmLimitSeconds);
  if (!run) {
    log_line("[OCR] pdftoppm error: " + run.error().message);
  } else if (run->exit_code != 0) {
    log_line("[OCR] pdftoppm failed: " + lossy(run->stderr_text));
  } else {
    log_line("[OCR] pdftoppm succeeded");
    ok = true;
  }
}

// ImageMagick 7 answers to "magick"; version 6 (Debian's) has only "convert" for the same task.
void render_with_imagemagick(const std::string& pdf, const std::string& prefix, std::uint64_t pages,
                             std::uint32_t dpi) {
  log_line("[OCR] Attempting ImageMagick fallback...");
  std::uint64_t last = pages == 0 ? 0 : pages - 1;
  const ImageMagickInput input = imagemagick_input(pdf);
  Command cmd{"magick",
              {"convert", "-density", std::to_string(dpi),
               input.operand + "[0-" + std::to_string(last) + "]", prefix + "-page-%03d.png"},
              {}};
  auto run = platform::run_with_timeout(cmd, kImageMagickLimitSeconds);
  if (!run && platform::run_error_kind(run.error()) == platform::RunErrorKind::kCannotStart) {
    cmd.program = "convert";
    cmd.args.erase(cmd.args.begin());
    run = platform::run_with_timeout(cmd, kImageMagickLimitSeconds);
  }
  if (!run) {
    log_line("[OCR] ImageMagick error: " + run.error().message);
  } else if (run->exit_code != 0) {
    log_line("[OCR] ImageMagick failed: " + lossy(run->stderr_text));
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

std::string find_tesseract() { return find_tool(kTesseract); }
std::string find_pdftoppm() { return find_tool(kPdftoppm); }

Result<ProcessOutput> run_identify(const Command& command) {
  auto run = platform::run_with_timeout(command, kIdentifyLimitSeconds);
  if (!run && platform::run_error_kind(run.error()) == platform::RunErrorKind::kTimedOut) {
    return make_error("identify timed out", run.error().code);
  }
  return run;
}

namespace {

// The leading bytes of the picture formats tesseract reads (PNG, JPEG, GIF, TIFF, BMP, WebP, PNM,
// JPEG 2000).
bool starts_like_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  const std::string_view h(head, static_cast<std::size_t>(in.gcount()));
  const auto starts = [&](std::string_view sig) { return h.substr(0, sig.size()) == sig; };
  return starts("\x89PNG") || starts("\xFF\xD8\xFF") || starts("GIF8") || starts("II*\0") ||
         starts("MM\0*") || starts("BM") ||
         (starts("RIFF") && h.size() >= 12 && h.substr(8, 4) == "WEBP") ||
         (h.size() >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') ||
         starts(std::string_view("\0\0\0\x0CjP  ", 8)) || starts("\xFF\x4F\xFF\x51");
}

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}

// Width and height from the JPEG frame header (SOFn) that follows the leading segments.
std::optional<std::uint64_t> jpeg_pixels(std::ifstream& in) {
  in.clear();
  in.seekg(2);
  char marker[4];
  while (in.read(marker, 4)) {
    const std::string_view m(marker, 4);
    if (std::uint8_t(m[0]) != 0xFF) return std::nullopt;
    const std::uint8_t kind = std::uint8_t(m[1]);
    const std::uint32_t length = be16(m, 2);
    const bool frame = kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
    if (frame) {
      char dims[5];
      if (!in.read(dims, 5)) return std::nullopt;
      const std::string_view d(dims, 5);
      return std::uint64_t(be16(d, 1)) * be16(d, 3);
    }
    if (length < 2) return std::nullopt;
    in.seekg(length - 2, std::ios::cur);
  }
  return std::nullopt;
}

// Asks ImageMagick for the size without decoding the picture.
std::optional<std::uint64_t> identify_pixels(const std::string& path) {
  const ImageMagickInput input = imagemagick_input(path);
  auto run = platform::run_with_timeout(
      Command{"identify", {"-ping", "-format", "%w %h\n", input.operand + "[0]"}, {}},
      kIdentifyLimitSeconds);
  if (!run || run->exit_code != 0) return std::nullopt;
  unsigned long long w = 0, h = 0;
  if (std::sscanf(run->stdout_text.c_str(), "%llu %llu", &w, &h) != 2) return std::nullopt;
  return std::uint64_t(w) * h;
}

// The picture's pixel count from its header: PNG, JPEG, GIF and BMP are read here, other kinds
// through ImageMagick. Nothing when it cannot be told.
std::optional<std::uint64_t> picture_pixels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[32] = {};
  in.read(head, sizeof head);
  const std::string_view h(head, static_cast<std::size_t>(in.gcount()));
  if (h.size() >= 24 && h.substr(0, 4) == "\x89PNG") return std::uint64_t(be32(h, 16)) * be32(h, 20);
  if (h.substr(0, 3) == "\xFF\xD8\xFF") return jpeg_pixels(in);
  if (h.size() >= 10 && h.substr(0, 4) == "GIF8") return std::uint64_t(le16(h, 6)) * le16(h, 8);
  if (h.size() >= 26 && h.substr(0, 2) == "BM") {
    const std::uint64_t w = le16(h, 18) | (std::uint64_t(le16(h, 20)) << 16);
    std::int32_t height = std::int32_t(le16(h, 22) | (std::uint32_t(le16(h, 24)) << 16));
    return w * std::uint64_t(height < 0 ? -std::int64_t(height) : height);
  }
  return identify_pixels(path);
}

}  // namespace

bool picture_too_large(const std::string& path) {
  auto pixels = picture_pixels(path);
  return pixels && *pixels > kMaxOcrPixels;
}

std::string run_tesseract(const std::string& path) {
  return run_tesseract_with(find_tesseract(), path);
}

std::string run_tesseract_with(const std::string& program, const std::string& path) {
  log_line("[OCR-Tesseract] Running tesseract on: " + path + " (exe: " + program + ")");
  std::string langs = ocr_langs();
  log_line("[OCR-Tesseract] Using language: " + langs);
  // Tesseract reads any input that is not an image as a list of image paths to open, so a text file
  // named like a picture would pull other files into the library.
  if (!starts_like_image(path)) {
    log_line("[OCR-Tesseract] Failed: not an image file");
    return {};
  }
  // A small file can declare billions of pixels, and tesseract would hold them all in memory.
  if (picture_too_large(path)) {
    log_line("[OCR-Tesseract] Skipping picture of more than 100 megapixels");
    return {};
  }
  Command cmd{program, {as_operand(path), "stdout", "-l", langs}, {}};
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
    log_line("[OCR-Tesseract] Failed: " + lossy(run->stderr_text));
    return {};
  }
  std::string out = lossy(run->stdout_text);
  log_line("[OCR-Tesseract] Success, extracted " + std::to_string(out.size()) + " chars");
  return out;
}

std::string ocr_pdf_via_images(const std::string& pdf_path, const OcrPrograms& programs) {
  log_line("[OCR] Starting image-based OCR for: " + pdf_path);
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
    const std::uint64_t pages = ocr_max_pages();
    const std::uint32_t dpi = ocr_dpi();
    log_line("[OCR] Attempting pdftoppm conversion using: " + pdftoppm + " (first " +
             std::to_string(pages) + " pages @ " + std::to_string(dpi) + " DPI)");
    bool rendered = false;
    render_with_pdftoppm(pdftoppm, pdf_path, prefix, pages, dpi, rendered);
    if (!rendered) render_with_imagemagick(pdf_path, prefix, pages, dpi);

    const auto found = images.list();
    log_line("[OCR] Found " + std::to_string(found.size()) + " image files to process");
    result = read_pages(found, pages, programs.tesseract);
  }  // every page image is removed here
  log_line("[OCR] Total extracted from all images: " + std::to_string(result.size()) + " chars");
  return result;
}

}  // namespace quelvora::indexer
