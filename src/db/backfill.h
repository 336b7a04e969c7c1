// Start-up fix that gives a document date to every file row that has none, using an injected
// date detector (the indexer's detection; the data store does not depend on the indexer).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "db/connection.h"

namespace quelvora::db {

// What a detector found: a "%Y-%m-%d" date and where it came from ("content", "filename",
// "exif"); either may be absent.
struct DetectedDate {
  std::optional<std::string> date;
  std::optional<std::string> source;
};

// (path, filename, extension, extracted text) -> the detected date. An empty function finds
// nothing.
using DateDetector =
    std::function<DetectedDate(const std::string& path, const std::string& filename,
                               const std::string& extension, const std::string& text)>;

// Visits every row whose document_date is NULL or empty and stores what `detect` finds. A failed
// row read or update ends it with SQLite's error; earlier updates stay.
Status backfill_document_dates(Connection& conn, const DateDetector& detect);

}  // namespace quelvora::db
