#include "text/dates.h"

#include <gtest/gtest.h>

#include <string>

namespace quelvora::text {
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

}  // namespace
}  // namespace quelvora::text
