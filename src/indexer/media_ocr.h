// The OCR of the pictures stored in a DOCX file: each, as the reader streams it, copied to
// "ostrevane_ocr_<uuid>.<ext>" in the process's private temporary folder, read by OCR and removed.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "extract/media_sink.h"

namespace quelvora::indexer {

// Reads one image file and gives its text (empty when none).
using ImageOcr = std::function<std::string(const std::string& image_path)>;

// What streams the pictures into a sink: the confined reader, or the parsers in tests.
using MediaEntries = std::function<Status(extract::MediaSink& sink)>;

// The texts of the pictures that are not blank, each followed by "\n". Failing to create or write a
// copy fails the whole step; a picture cut short is not read. Once `keep_going` (when given) says
// no, no further picture is read and what was read is kept.
Result<std::string> docx_media_ocr(const MediaEntries& entries, const ImageOcr& ocr,
                                   const std::function<bool()>& keep_going = {});

}  // namespace quelvora::indexer
