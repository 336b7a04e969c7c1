// The outside OCR programs: finding tesseract and pdftoppm, reading an image with tesseract, and
// reading a PDF's first pages rendered to PNG images (pdftoppm, else ImageMagick). The OCR entry
// points never fail: every failure gives the empty text, with a line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "indexer/imagemagick.h"
#include "indexer/source_file.h"
#include "platform/process.h"

namespace quelvora::indexer {

// Defaults of the environment settings below.
inline constexpr std::uint64_t kDefaultOcrMaxPages = 5;
inline constexpr std::uint32_t kDefaultOcrDpi = 200;
inline constexpr std::uint64_t kDefaultPdfMaxSizeForParseMb = 30;

// Limits of the outside programs, in whole seconds.
inline constexpr std::uint64_t kPdftoppmLimitSeconds = 30;
inline constexpr std::uint64_t kImageMagickLimitSeconds = 45;
inline constexpr std::uint64_t kTesseractLimitSeconds = 30;
inline constexpr std::uint64_t kIdentifyLimitSeconds = 3;

// Pictures with more pixels than this are not read: tesseract would need gigabytes for them.
inline constexpr std::uint64_t kMaxOcrPixels = 100'000'000;

// The picture's pixel count, from its header (PNG, JPEG, GIF, BMP) or from ImageMagick's
// "-ping" for the other kinds; nothing when it cannot be told.
std::optional<std::uint64_t> picture_pixels(const SourceFile& file);

// True when the picture's header (or ImageMagick) says it holds more than kMaxOcrPixels pixels.
bool picture_too_large(const SourceFile& file);

// Reads an unsigned setting: decimal digits with at most one leading "+", nothing else. An absent
// value (nullptr), an empty or malformed value, or one above `max` gives nothing; "0" is 0.
std::optional<std::uint64_t> parse_unsigned_setting(const char* value, std::uint64_t max);

// The settings, read from the environment on every call.
std::uint64_t ocr_max_pages();  // OCR_MAX_PAGES, default 5
std::uint32_t ocr_dpi();        // OCR_DPI, default 200
std::string ocr_langs();        // OCR_LANGS exactly as set (empty too); unset or not UTF-8: "eng"
std::uint64_t pdf_max_size_for_parse_mb();  // PDF_MAX_SIZE_FOR_PARSE_MB, default 30
// The same limit in bytes (MiB times 1,048,576), saturating at the largest 64-bit value.
std::uint64_t pdf_max_size_for_parse_bytes();

// The first of <exe dir>/<tool_folder>/<program>, <exe dir>/resources/<tool_folder>/<program> and
// <exe dir>/../resources/<tool_folder>/<program> that exists, joined as written; nothing if none
// does.
std::optional<std::string> find_bundled_tool(std::string_view tool_folder,
                                             std::string_view program);

// The program to run: bundled, else /usr/bin or /usr/local/bin, else the one PATH names (or the
// bare name when PATH has none). Looked up once per process; the choice is written to standard
// error on every call.
std::string find_tesseract();
std::string find_pdftoppm();

// Looks up tesseract, pdftoppm and ImageMagick (without writing anything), so that start-up fixes
// the programs every later call runs.
void resolve_outside_programs();

// `run_with_timeout` with a 3-second limit; a time-out's text is "identify timed out".
Result<platform::ProcessOutput> run_identify(const platform::Command& command);

// Text tesseract recognises in the file (an image; anything else is refused), unchanged; empty on
// any failure (missing program, time-out after 30 s, non-zero exit).
std::string run_tesseract(const SourceFile& file);
// The same with an already chosen program (path or bare name); no lookup.
std::string run_tesseract_with(const std::string& program, const SourceFile& file);

// Programs for ocr_pdf_via_images; an empty text, or no ImageMagick, means the installed one.
struct OcrPrograms {
  std::string pdftoppm;
  std::string tesseract;
  std::optional<ImageMagickPrograms> imagemagick;
};

// The text tesseract finds on the PDF's first OCR_MAX_PAGES pages rendered at OCR_DPI, each
// productive page followed by "\n", stopping once 10,000 bytes are collected; empty on any failure.
// pdftoppm renders the pages; ImageMagick only when pdftoppm failed, the file begins as a PDF and
// ImageMagick's policies allow PDF. The page images live in the process's private temporary folder
// and are always removed.
std::string ocr_pdf_via_images(const SourceFile& pdf, const OcrPrograms& programs = {});

}  // namespace quelvora::indexer
