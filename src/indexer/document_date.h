// A file's document date: from its text, its picture EXIF capture date (through ImageMagick) or
// its name. Nothing here fails or logs.
#pragma once

#include <optional>
#include <string>

#include "db/backfill.h"
#include "indexer/imagemagick.h"
#include "indexer/source_file.h"

namespace quelvora::indexer {

// Both present or both absent; date_source is "content", "filename" or "exif".
struct DocumentDate {
  std::optional<std::string> document_date;
  std::optional<std::string> date_source;
};

// A picture (jpg, jpeg, png in any case) is dated by its EXIF capture date ("magick identify",
// then "identify", 3 s each, on a file whose bytes are PNG or JPEG), other files by their text; the
// file name's date is the last resort.
DocumentDate detect_document_date(const SourceFile& file, const std::string& filename,
                                  const std::string& extension, const std::string& text);
// The same with the ImageMagick programs to ask.
DocumentDate detect_document_date(const SourceFile& file, const std::string& filename,
                                  const std::string& extension, const std::string& text,
                                  const ImageMagickPrograms& imagemagick);

// detect_document_date in the form the data store's start-up backfill takes.
db::DateDetector document_date_detector();

}  // namespace quelvora::indexer
