// Conversation times: UTC instants with nanoseconds, read from message timestamps and written in
// the forms the conversation files use. The range is wider than the system clock's, so any
// four-digit year reads and writes back unchanged.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelvora::history {

struct UtcTime {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0..999,999,999

  auto operator<=>(const UtcTime&) const = default;
};

UtcTime utc_now();

// An RFC 3339 date-time with "Z" or a numeric offset, converted to UTC; or none.
std::optional<UtcTime> parse_rfc3339(std::string_view text);
// "%Y-%m-%d %H:%M:%S" with an optional fraction of one or more digits, taken as UTC; or none.
std::optional<UtcTime> parse_naive_utc(std::string_view text);
// The first of the two forms that reads the whole text, else the current time.
UtcTime parse_timestamp(std::string_view text);

// "2024-05-01T09:30:00.120+00:00": a fraction only when there is one, with 3, 6 or 9 digits.
std::string format_rfc3339(UtcTime t);
// "%Y-%m-%d %H:%M:%S UTC" (markdown message headings).
std::string format_heading_time(UtcTime t);
// "%Y-%m-%d %H:%M" (the fallback title).
std::string format_minutes(UtcTime t);
// "%Y%m%d-%H%M%S" (the id stamp).
std::string format_id_stamp(UtcTime t);

}  // namespace quelvora::history
