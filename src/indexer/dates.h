// Document dates: the first calendar date a text holds, and a file's date from its text, its
// picture EXIF capture date (through ImageMagick) or its name. Nothing here fails or logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/backfill.h"
#include "indexer/imagemagick.h"
#include "indexer/source_file.h"

namespace quelvora::indexer {

// Always a real day of the proleptic Gregorian calendar.
struct CalendarDate {
  std::int32_t year = 0;
  unsigned month = 0;  // 1..12
  unsigned day = 0;    // 1..31
  bool operator==(const CalendarDate&) const = default;
};

// True when year/month/day name a real day (29 February only in leap years).
bool is_real_date(std::int64_t year, std::int64_t month, std::int64_t day);

// The first date of a "__YYYY-MM-DD__" marker, else the first match of the year-month-day,
// day-month-year, month-day-year and eight-digit patterns, tried in that order ("_" counts as
// "-"). Bytes need not be valid UTF-8.
std::optional<CalendarDate> find_date_in_text(std::string_view text);

// "%Y-%m-%d".
std::string format_iso_date(const CalendarDate& date);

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
