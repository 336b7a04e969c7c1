// UTC time texts: the database form, RFC 3339 as the system writes it, and a compact stamp.
// Thread-safe (no shared buffers).
#pragma once

#include <chrono>
#include <string>

namespace quelvora::text {

using SystemTime = std::chrono::system_clock::time_point;

// "%Y-%m-%d %H:%M:%S", UTC; the fraction of a second is dropped.
std::string format_db_time(SystemTime time);

// "%Y-%m-%dT%H:%M:%S" with a fraction only when there is one (3, 6 or 9 digits, the fewest that
// show it exactly) and the offset "+00:00", never "Z".
std::string format_rfc3339(SystemTime time);

// "%Y%m%d%H%M%S", UTC.
std::string format_compact_stamp(SystemTime time);

}  // namespace quelvora::text
