// Calendar dates in text: the first date a text holds, in the forms documents and file names
// write, and EXIF's date and time. Nothing here fails or logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelvora::text {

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

// "%Y:%m:%d %H:%M:%S" over the whole text, as EXIF writes DateTimeOriginal.
std::optional<CalendarDate> parse_exif_date_time(std::string_view s);

// "%Y-%m-%d".
std::string format_iso_date(const CalendarDate& date);

}  // namespace quelvora::text
