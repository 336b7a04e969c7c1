#include "indexer/dates.h"

#include <gtest/gtest.h>

#include <string>

namespace quelvora::indexer {
namespace {

std::string found(std::string_view text) {
  auto d = find_date_in_text(text);
  return d ? format_iso_date(*d) : "none";
}

TEST(FindDateInText, Table) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // The marker first, whatever else the text holds; any four-digit year.
      {"2022-01-01 report__2021-03-04__final", "2021-03-04"},
      {"__1899-12-31__", "1899-12-31"},
      {"1899-12-31", "none"},
      {"__2023-02-30__", "none"},  // the marker is not real and the copy gives 30 February
      // Only the first match of each pattern counts.
      {"__2023-02-30__ then 2020-01-02", "none"},
      {"__2023-02-30__ then 02.01.2020", "2020-01-02"},
      // Separators, which need not match; "_" counts as "-".
      {"2023/05/14", "2023-05-14"},
      {"2023.05-14", "2023-05-14"},
      {"invoice_2023_05_14", "2023-05-14"},
      // Day first, then month first.
      {"05/06/2023", "2023-06-05"},
      {"12/25/2023", "2023-12-25"},
      {"14.05.2022", "2022-05-14"},
      // Pattern order beats position.
      {"14.05.2022 and later 2023-01-31", "2023-01-31"},
      // The day-first pattern gives up after its first match.
      {"31.04.2023 then 05.06.2023", "2023-05-06"},
      // Eight digits.
      {"IMG_20230514_123456", "2023-05-14"},
      {"scan20231301", "none"},
      // A year-month-day that is not a real day falls to the next pattern, not its next match.
      {"2023-02-29 and 2023-03-01", "none"},
      {"2024-02-29", "2024-02-29"},
      {"2023-04-31 or 01.02.2020", "2020-02-01"},
      // Digits may not touch the date; letters may.
      {"2023-5-14", "none"},
      {"2100-01-01", "none"},
      {"12023-05-14", "none"},
      {"2023-05-140", "none"},
      {"2023-05-14T10:00", "2023-05-14"},
      {"", "none"},
      // "$" is the very end only; a final line break is a non-digit of its own.
      {"2023-05-14\n", "2023-05-14"},
      // Bytes that are not UTF-8 are searched like any others.
      {"\xff\xfe 2023-05-14 \xc3", "2023-05-14"},
      // Non-ASCII digits are not digits.
      {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa3-05-14", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(found(c.text), c.expected);
  }
}

TEST(IsRealDate, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(is_real_date(2000, 2, 29));
  EXPECT_FALSE(is_real_date(1900, 2, 29));
  EXPECT_TRUE(is_real_date(2024, 2, 29));
  EXPECT_FALSE(is_real_date(2023, 4, 31));
  EXPECT_TRUE(is_real_date(0, 1, 1));
  EXPECT_FALSE(is_real_date(2023, 13, 1));
  EXPECT_FALSE(is_real_date(2023, 0, 1));
  EXPECT_FALSE(is_real_date(2023, 1, 0));
}

TEST(FormatIsoDate, ZeroPadded) {
  EXPECT_EQ(format_iso_date({2023, 5, 4}), "2023-05-04");
  EXPECT_EQ(format_iso_date({33, 1, 1}), "0033-01-01");
}

// Documents run no outside program: their text decides, the file name is the last resort.
TEST(DetectDocumentDate, DocumentsTable) {
  struct Case {
    const char* filename;
    const char* extension;
    const char* text;
    const char* date;  // nullptr: none
    const char* source;
  };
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
