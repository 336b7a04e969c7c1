/*
 * Converts between timestamp texts and UtcTime with its own calendar arithmetic. Both parsers run
 * scan_date_time over a Scanner, which checks the fields and turns the date into seconds through
 * days_from_civil; each parser then settles what may follow. The formatters go the other way
 * through format_fields and civil_from_time. The two calendar functions must stay exact inverses,
 * or a time would change when read and written back.
 */
#include "history/conversation_time.h"

#include <chrono>
#include <cstdio>

namespace quelvora::history {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithms).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so a leap day comes last and January and February belong to the
  // year before. 1970-01-01 becomes year 1969, day 306, and the final subtraction brings it to 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first to round down: January of
  // year 0 has y = -1 and must land in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

Civil civil_from_time(UtcTime t) {
  int64_t days = t.seconds / kSecondsPerDay;
  int64_t rest = t.seconds % kSecondsPerDay;
  // A time before 1970 leaves a negative remainder. Second -1 becomes day -1 with 86399 seconds
  // left, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. On the last day of an era, 146096, they
  // give 145999 / 365 = 399, where a plain division would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // `mp` counts months from March, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y,
          m,
          d,
          static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table.
int days_in_month(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A cursor over the text; every read either consumes what it matched or fails.
struct Scanner {
  std::string_view s;
  std::size_t pos = 0;

  // On failure `pos` stays where it was, though `out` may already have been overwritten.
  bool digits(int count, int& out) {
    if (pos + static_cast<std::size_t>(count) > s.size()) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
      char c = s[pos + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(count);
    return true;
  }
  bool literal(char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
  }
  bool at_end() const { return pos == s.size(); }
};

// "YYYY-MM-DD" `sep` "HH:MM:SS" and an optional fraction, checked for range.
bool scan_date_time(Scanner& in, bool rfc_separator, UtcTime& out) {
  int y, mo, d, h, mi, se;
  if (!in.digits(4, y) || !in.literal('-') || !in.digits(2, mo) || !in.literal('-') ||
      !in.digits(2, d)) {
    return false;
  }
  if (rfc_separator) {
    if (!in.literal('T') && !in.literal('t') && !in.literal(' ')) return false;
  } else if (!in.literal(' ')) {
    return false;
  }
  if (!in.digits(2, h) || !in.literal(':') || !in.digits(2, mi) || !in.literal(':') ||
      !in.digits(2, se)) {
    return false;
  }
  // The month test must precede days_in_month, which indexes by it. A leap second written as 60 is
  // refused.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || se > 59) {
    return false;
  }
  int32_t nanos = 0;
  if (in.literal('.')) {
    int scale = 100000000, count = 0, digit;
    // Digits past the ninth are read but do not count.
    while (in.digits(1, digit)) {
      nanos += digit * scale;
      // ".12" adds 100000000 and 20000000. After the ninth digit the scale is 0, so further digits
      // add nothing.
      scale /= 10;
      ++count;
    }
    if (count == 0) return false;
  }
  out.seconds = days_from_civil(y, mo, d) * kSecondsPerDay + h * 3600 + mi * 60 + se;
  out.nanos = nanos;
  return true;
}

// chrono's %Y: four digits within 0..9999, else a sign and at least four digits.
std::string format_year(int64_t year) {
  char buf[32];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
  } else {
    // The width of 5 includes the sign: -1 gives "-0001" and 10000 gives "+10000".
    std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(year));
  }
  return buf;
}

// `rest_fmt` covers what follows the year and must take five ints, or four when `with_seconds` is
// false.
std::string format_fields(UtcTime t, const char* rest_fmt, bool with_seconds = true) {
  const Civil c = civil_from_time(t);
  char buf[64];
  if (with_seconds) {
    std::snprintf(buf, sizeof buf, rest_fmt, c.month, c.day, c.hour, c.minute, c.second);
  } else {
    std::snprintf(buf, sizeof buf, rest_fmt, c.month, c.day, c.hour, c.minute);
  }
  return format_year(c.year) + buf;
}

}  // namespace

UtcTime utc_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Rounding down rather than towards zero keeps `nanos` non-negative even for a clock set before
  // 1970.
  const auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  return {secs.count(), static_cast<int32_t>((ns - secs).count())};
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  Scanner in{text};
  UtcTime t;
  if (!scan_date_time(in, true, t)) return std::nullopt;
  if (in.literal('Z') || in.literal('z')) return in.at_end() ? std::optional(t) : std::nullopt;
  int sign = in.literal('+') ? 1 : in.literal('-') ? -1 : 0;
  int oh, om;
  if (sign == 0 || !in.digits(2, oh) || !in.literal(':') || !in.digits(2, om) || !in.at_end() ||
      oh > 23 || om > 59) {
    return std::nullopt;
  }
  // The text holds local time, so the offset is subtracted: 09:30+02:00 is 07:30 UTC, and a
  // negative offset adds.
  t.seconds -= sign * (oh * 3600 + om * 60);
  return t;
}

std::optional<UtcTime> parse_naive_utc(std::string_view text) {
  Scanner in{text};
  UtcTime t;
  if (!scan_date_time(in, false, t) || !in.at_end()) return std::nullopt;
  return t;
}

// At most one form can match, as the first demands a zone and the second allows none. In
// list_conversations an unreadable time therefore sorts as the present, ahead of past ones.
UtcTime parse_timestamp(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return *t;
  if (auto t = parse_naive_utc(text)) return *t;
  return utc_now();
}

std::string format_rfc3339(UtcTime t) {
  std::string out = format_fields(t, "-%02d-%02dT%02d:%02d:%02d");
  // The shortest width that loses nothing is used: 120000000 gives ".120" and 120500000 gives
  // ".120500".
  if (t.nanos != 0) {
    char frac[16];
    if (t.nanos % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(t.nanos / 1000000));
    } else if (t.nanos % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06d", static_cast<int>(t.nanos / 1000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09d", static_cast<int>(t.nanos));
    }
    out += frac;
  }
  return out + "+00:00";
}

std::string format_heading_time(UtcTime t) {
  return format_fields(t, "-%02d-%02d %02d:%02d:%02d UTC");
}

std::string format_minutes(UtcTime t) { return format_fields(t, "-%02d-%02d %02d:%02d", false); }

std::string format_id_stamp(UtcTime t) { return format_fields(t, "%02d%02d-%02d%02d%02d"); }

}  // namespace quelvora::history
