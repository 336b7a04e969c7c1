// A file's document date: from its text, its picture EXIF capture date (through ImageMagick) or
// its name. Nothing here fails or logs.
#pragma once

#include <optional>
#include <string>

#include "db/backfill.h"
#include "extract/reader.h"
#include "indexer/imagemagick.h"
#include "indexer/source_file.h"

namespace quelvora::indexer {

// Both present or both absent; date_source is "content", "filename" or "exif".
struct DocumentDate {
  std::optional<std::string> document_date;
  std::optional<std::string> date_source;
};

// A picture (jpg, jpeg, png in any case) is dated by its EXIF capture date, other files by their
// text; the file name's date is the last resort. A JPEG's date is asked of "magick identify -ping",
// then "identify -ping" (3 s each); a PNG's is read from its eXIf chunk by the confined reader,
// without decoding the picture.
DocumentDate detect_document_date(const SourceFile& file, const std::string& filename,
                                  const std::string& extension, const std::string& text);
// The same with the ImageMagick programs to ask and the reader to read PNG dates with.
DocumentDate detect_document_date(const SourceFile& file, const std::string& filename,
                                  const std::string& extension, const std::string& text,
                                  const ImageMagickPrograms& imagemagick,
                                  const extract::ReaderSettings& reader = {});

// detect_document_date in the form the data store's start-up backfill takes.
db::DateDetector document_date_detector();

}  // namespace quelvora::indexer
