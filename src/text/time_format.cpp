#include "text/time_format.h"

#include <cstdio>
#include <ctime>

namespace quelvora::text {
namespace {

struct Split {
  std::tm tm{};
  std::int64_t nanos = 0;  // 0..999,999,999
};

// Whole seconds rounded towards the past, so times before 1970 keep a positive fraction.
Split split(SystemTime time) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  Split out;
  out.nanos = (ns - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  gmtime_r(&t, &out.tm);
  return out;
}

// Fields in the order year, month, day, hours, minutes, seconds; the year zero-padded to four
// digits (strftime's %Y does not pad years before 1000).
std::string format(const std::tm& tm, const char* fmt) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

std::string format_db_time(SystemTime time) {
  return format(split(time).tm, "%04d-%02d-%02d %02d:%02d:%02d");
}

std::string format_compact_stamp(SystemTime time) {
  return format(split(time).tm, "%04d%02d%02d%02d%02d%02d");
}

std::string format_rfc3339(SystemTime time) {
  Split s = split(time);
  std::string out = format(s.tm, "%04d-%02d-%02dT%02d:%02d:%02d");
  char frac[32] = "";
  if (s.nanos != 0) {
    if (s.nanos % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(s.nanos / 1000000));
    } else if (s.nanos % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(s.nanos / 1000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(s.nanos));
    }
  }
  return out + frac + "+00:00";
}

}  // namespace quelvora::text
