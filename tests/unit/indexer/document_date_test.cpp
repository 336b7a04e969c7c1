/*
 * Feeds file names, extensions and texts to detect_document_date and compares the date and the
 * source it reports. The detector from document_date_detector is then called with a path and the
 * same three inputs, and must give its answer as a db::DetectedDate.
 */
#include "indexer/document_date.h"

#include <gtest/gtest.h>

#include <string>

namespace quelvora::indexer {
namespace {

// Documents run no outside program: their text decides, the file name is the last resort.
TEST(DetectDocumentDate, DocumentsTable) {
  struct Case {
    const char* filename;
    const char* extension;
    const char* text;
    const char* date;  // nullptr: none
    const char* source;
  };
  // "01.02.2021" is read day first, as 1 February. "report.2021-03-04" has no date because the
  // part after its last dot is cut off, which leaves "report".
  const Case cases[] = {
      {"invoice_2023_05_14.pdf", "pdf", "no date here", "2023-05-14", "filename"},
      {"scan_2019-12-31.pdf", "PDF", "issued 2020-01-15", "2020-01-15", "content"},
      {"notes.txt", "txt", "", nullptr, nullptr},
      {"notes.txt", "txt", "due 01.02.2021", "2021-02-01", "content"},
      // Only the last extension goes; a leading-dot name and ".." stay whole.
      {"2021-03-04.tar.gz", "gz", "", "2021-03-04", "filename"},
      {"report.2021-03-04", "txt", "", nullptr, nullptr},
      {".2021-03-04", "", "", "2021-03-04", "filename"},
      {"..", "", "", nullptr, nullptr},
      {"20211231", "", "", "2021-12-31", "filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // The expected dates come from the name and the text passed in, so no file has to exist at
    // this path.
    DocumentDate d = detect_document_date(std::string("/nowhere/") + c.filename, c.filename,
                                          c.extension, c.text);
    EXPECT_EQ(d.document_date.value_or("none"), c.date ? c.date : "none");
    EXPECT_EQ(d.date_source.value_or("none"), c.source ? c.source : "none");
  }
}

TEST(DetectDocumentDate, BackfillDetectorGivesTheSameResult) {
  auto detect = document_date_detector();
  db::DetectedDate d = detect("/x/a.pdf", "a.pdf", "pdf", "on 2020-01-15");
  EXPECT_EQ(d.date, "2020-01-15");
  EXPECT_EQ(d.source, "content");
}

}  // namespace
}  // namespace quelvora::indexer
