// What one text extraction produced; written to the extraction log and kept by the debug tracker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quelvora {

struct ExtractionData {
  std::string method_used;      // the lower-cased extension, possibly empty
  std::size_t text_length = 0;  // bytes of the extracted text
  std::string text_preview;     // its first 200 characters
  std::uint64_t extraction_time_ms = 0;
  bool garbage_detected = false;
  double garbage_ratio = 0.0;
  bool ocr_used = false;     // png, jpg and jpeg only
  bool ocr_success = false;  // the text is not empty
  // Why the file has no text when the confined reader had to be stopped on it, now or in an
  // earlier run (logged as "extraction_error"); none otherwise.
  std::optional<std::string> extraction_error;
};

}  // namespace quelvora
