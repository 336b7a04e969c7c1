/*
 * Formats fixed instants in three textual forms and compares each result with a literal. Each row
 * gives whole seconds and nanoseconds, which are joined into one time point that all three
 * formatters receive, so the rows also show where the forms differ: only the RFC 3339 one keeps a
 * fraction.
 */
#include "text/time_format.h"

#include <gtest/gtest.h>

namespace quelvora::text {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// The sum is in nanoseconds, and the explicit cast is needed where the system clock ticks more
// coarsely. For -1 and 500000000 it yields half a second before the epoch.
SystemTime at(std::int64_t secs, std::int64_t nanos = 0) {
  return SystemTime(
      std::chrono::duration_cast<SystemTime::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(TimeFormat, Table) {
  struct Case {
    std::int64_t secs;
    std::int64_t nanos;
    const char* db;
    const char* rfc3339;
    const char* compact;
  };
  // The fraction is left out when zero, otherwise padded to three, six or nine digits, the fewest
  // that lose nothing: 1000 ns gives .000001.
  const Case cases[] = {
      {0, 0, "1970-01-01 00:00:00", "1970-01-01T00:00:00+00:00", "19700101000000"},
      {1714555800, 0, "2024-05-01 09:30:00", "2024-05-01T09:30:00+00:00", "20240501093000"},
      {1714555800, 120000000, "2024-05-01 09:30:00", "2024-05-01T09:30:00.120+00:00",
       "20240501093000"},
      {1714555800, 500000000, "2024-05-01 09:30:00", "2024-05-01T09:30:00.500+00:00",
       "20240501093000"},
      {1714555800, 1000, "2024-05-01 09:30:00", "2024-05-01T09:30:00.000001+00:00",
       "20240501093000"},
      {1714555800, 1, "2024-05-01 09:30:00", "2024-05-01T09:30:00.000000001+00:00",
       "20240501093000"},
      {1714555800, 999999999, "2024-05-01 09:30:00", "2024-05-01T09:30:00.999999999+00:00",
       "20240501093000"},
      // Before 1970 the fraction still counts forward from the whole second below.
      {-1, 500000000, "1969-12-31 23:59:59", "1969-12-31T23:59:59.500+00:00", "19691231235959"},
      {951782400, 0, "2000-02-29 00:00:00", "2000-02-29T00:00:00+00:00", "20000229000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rfc3339);
    SystemTime t = at(c.secs, c.nanos);
    EXPECT_EQ(format_db_time(t), c.db);
    EXPECT_EQ(format_rfc3339(t), c.rfc3339);
    EXPECT_EQ(format_compact_stamp(t), c.compact);
  }
}

}  // namespace
}  // namespace quelvora::text
