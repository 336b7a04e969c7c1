/*
 * Finds calendar dates in free text by regular expressions and reads EXIF's fixed form by hand. In
 * free text a double-underscore marker is tried before the four general patterns, and the patterns
 * only narrow the digits to plausible ranges. The digits then pass through read_number and
 * make_date, where is_real_date has the last word, so a date returned from here names a day that
 * exists. The compiled patterns are shared, built on first use and not changed afterwards.
 */
#include "text/dates.h"

#include <array>
#include <cstdio>
#include <string>

#include "text/regex.h"

namespace quelvora::text {
namespace {

// Which group holds which field.
struct DatePattern {
  const char* pattern;
  // Capture group numbers, counted from 1 because group 0 is the whole match.
  int year, month, day;
};

// The order settles ambiguous texts: 03/04/2021 fits the second and third patterns and is read as
// 3 April, while 12/25/2020 fits only the third, as 25 cannot be a month. The non-digit or text
// edge required on both sides keeps a date from being cut out of a longer run of digits.
constexpr std::array<DatePattern, 4> kDatePatterns = {{
    {R"((?i)(?:^|[^0-9])(19\d{2}|20\d{2})[-/.](0[1-9]|1[0-2])[-/.](0[1-9]|[12]\d|3[01])(?:$|[^0-9]))",
     1, 2, 3},
    {R"((?:^|[^0-9])(0[1-9]|[12]\d|3[01])[-/.](0[1-9]|1[0-2])[-/.](19\d{2}|20\d{2})(?:$|[^0-9]))",
     3, 2, 1},
    {R"((?:^|[^0-9])(0[1-9]|1[0-2])[-/.](0[1-9]|[12]\d|3[01])[-/.](19\d{2}|20\d{2})(?:$|[^0-9]))",
     3, 1, 2},
    {R"((?:^|[^0-9])(19\d{2}|20\d{2})(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])(?:$|[^0-9]))", 1, 2, 3},
}};

constexpr const char* kMarkerPattern = R"(__(\d{4}-\d{2}-\d{2})__)";

// Compiled once for the process; matching is thread-safe. Byte mode without UCP: \d is ASCII
// only, and text that is not valid UTF-8 is still searched.
struct Patterns {
  std::optional<text::Regex> marker;
  std::array<std::optional<text::Regex>, 4> dates;
};

std::optional<text::Regex> compile(const char* pattern) {
  auto r = text::Regex::compile(pattern, text::RegexOptions{});
  if (!r) return std::nullopt;
  return std::move(*r);
}

const Patterns& patterns() {
  static const Patterns p = [] {
    Patterns out;
    out.marker = compile(kMarkerPattern);
    for (std::size_t i = 0; i < kDatePatterns.size(); ++i)
      out.dates[i] = compile(kDatePatterns[i].pattern);
    return out;
  }();
  return p;
}

// A run of ASCII digits as a number; nothing for an empty, overlong or non-digit run.
std::optional<std::int64_t> read_number(std::string_view digits) {
  // Nine digits give at most 999,999,999, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<CalendarDate> make_date(std::int64_t y, std::int64_t m, std::int64_t d) {
  // The check also bounds the year to 32 bits and month and day to small positive numbers, so the
  // casts below lose nothing.
  if (!is_real_date(y, m, d)) return std::nullopt;
  return CalendarDate{static_cast<std::int32_t>(y), static_cast<unsigned>(m),
                      static_cast<unsigned>(d)};
}

std::optional<CalendarDate> marker_date(std::string_view text) {
  const auto& marker = patterns().marker;
  if (!marker) return std::nullopt;
  auto m = marker->find(text);
  if (!m) return std::nullopt;
  // Group 1 is not optional in the pattern, so it is present whenever the marker matches.
  std::string_view g = *m->group(1);  // dddd-dd-dd
  auto y = read_number(g.substr(0, 4));
  auto mo = read_number(g.substr(5, 2));
  auto d = read_number(g.substr(8, 2));
  if (!y || !mo || !d) return std::nullopt;
  return make_date(*y, *mo, *d);
}

}  // namespace

bool is_real_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The month must be checked before it indexes kDays.
  if (year < INT32_MIN || year > INT32_MAX || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

std::optional<CalendarDate> find_date_in_text(std::string_view text) {
  if (auto d = marker_date(text)) return d;
  // The matches below hold views into `copy`, so it has to live until their groups are read.
  std::string copy(text);
  for (char& c : copy) {
    if (c == '_') c = '-';
  }
  for (std::size_t i = 0; i < kDatePatterns.size(); ++i) {
    const auto& re = patterns().dates[i];
    if (!re) continue;
    auto m = re->find(copy);
    if (!m) continue;
    auto y = read_number(*m->group(kDatePatterns[i].year));
    auto mo = read_number(*m->group(kDatePatterns[i].month));
    auto d = read_number(*m->group(kDatePatterns[i].day));
    if (!y || !mo || !d) return std::nullopt;
    // 2021-02-30 fits the first pattern but fails here; the search then goes on to the next
    // pattern, not to a later match of the same one.
    if (auto date = make_date(*y, *mo, *d)) return date;
  }
  return std::nullopt;
}

std::optional<CalendarDate> parse_exif_date_time(std::string_view s) {
  std::int64_t f[6];
  const char seps[] = {':', ':', ' ', ':', ':'};
  for (int i = 0; i < 6; ++i) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    // These length limits stay within what read_number accepts, so its result can be dereferenced
    // unchecked below.
    if (n == 0 || n > (i == 0 ? 9u : 2u)) return std::nullopt;
    f[i] = *read_number(s.substr(0, n));
    s.remove_prefix(n);
    if (i < 5) {
      if (s.empty() || s[0] != seps[i]) return std::nullopt;
      s.remove_prefix(1);
    }
  }
  // Leftover text fails the parse. The time is checked and then dropped; second 60 is allowed, as
  // in a leap second.
  if (!s.empty() || f[3] > 23 || f[4] > 59 || f[5] > 60) return std::nullopt;
  return make_date(f[0], f[1], f[2]);
}

std::string format_iso_date(const CalendarDate& date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year), date.month,
                date.day);
  return buf;
}

}  // namespace quelvora::text
