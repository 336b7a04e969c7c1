// Text extraction by file type: PDF (with the garbage test and its OCR fallbacks), DOCX (with OCR
// of its images when its own text is too short), plain UTF-8 text and PNG/JPEG images through OCR.
// Progress and failures are written to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "debug_tracker/extraction_data.h"
#include "extract/reader.h"
#include "indexer/imagemagick.h"
#include "indexer/source_file.h"

namespace quelvora::indexer {

inline constexpr std::size_t kTextMaxChars = 8000;  // plain text, DOCX paragraphs, cleaned PDF text
inline constexpr std::size_t kOcrMaxChars = 12000;
inline constexpr std::size_t kPreviewMaxChars = 200;

// The OCR entry points extraction calls, the ImageMagick that dates pictures (none: the
// installed one) and the confined reader that parses PDF and DOCX files; tests may replace them.
struct OcrEngine {
  std::function<std::string(const SourceFile& pdf)> pdf_via_images;
  std::function<std::string(const SourceFile& file)> tesseract;
  std::optional<ImageMagickPrograms> imagemagick = std::nullopt;
  extract::ReaderSettings reader = {};
};

// ocr_pdf_via_images and run_tesseract.
OcrEngine default_ocr_engine();

// The text of the file by its lower-cased `extension`; an unsupported extension gives the empty
// text. Fails with the reading component's message when a PDF cannot be loaded or a DOCX or text
// file cannot be read, and with an error of kind kStopped when the confined reader had to be
// stopped (time or memory limit, a crash); OCR never fails. PDF and DOCX bytes are parsed only by
// the confined reader; the whole extraction, OCR of DOCX pictures included, keeps to the reader's
// deadline (a started OCR program keeps its own limit). Everything is read through the file's
// descriptor (opened here, as a regular file only, when it has none). `method_time_ms`, when given,
// receives the whole milliseconds the type's method took.
Result<std::string> extract_text(const SourceFile& file, const std::string& extension,
                                 const OcrEngine& ocr, std::uint64_t* method_time_ms = nullptr);
Result<std::string> extract_text(const SourceFile& file, const std::string& extension);

// The record of one extraction: the success form from the text, or the failure form.
ExtractionData make_extraction_data(const std::string& extension, const Result<std::string>& text,
                                    std::uint64_t method_time_ms);

// Reads a whole regular file. The file is opened without blocking and without becoming a
// controlling terminal, so a FIFO or device swapped in under the name is refused, not waited on.
Result<std::string> read_regular_file(const std::string& path);

// Steps of the PDF method, on the text collected from the pages.
// Occurrences of "Identity-H" per 20 bytes of text.
double garbage_ratio(std::string_view collected);
bool is_garbage(std::string_view collected, double ratio);
// Drops the lines that are blank or carry an undecoded-text marker; the rest joined by "\n".
std::string clean_pdf_lines(std::string_view collected);

}  // namespace quelvora::indexer
