// Reading message timestamps and writing conversation times.
#include "history/conversation_time.h"

#include <gtest/gtest.h>

#include <string>

namespace quelvora::history {
namespace {

// Every readable time is written in UTC. 00:15 at -01:30 becomes 01:45, and 00:30 at +01:00 on New
// Year's Day falls in the year before. The fraction is written with no digits or with 3, 6 or 9,
// so ".5" becomes ".500", and digits past the ninth are cut, not rounded.
TEST(ConversationTime, ReadsBothFormsAndWritesRfc3339) {
  struct Case {
    const char* in;
    const char* rfc3339;  // nullptr: unreadable
  } cases[] = {
      {"2024-05-01T09:30:00.000Z", "2024-05-01T09:30:00+00:00"},
      {"2024-05-01T11:30:00+02:00", "2024-05-01T09:30:00+00:00"},
      {"2024-05-01T09:30:00.120Z", "2024-05-01T09:30:00.120+00:00"},
      {"2024-05-01T09:30:00.000001Z", "2024-05-01T09:30:00.000001+00:00"},
      {"2024-05-01T09:30:00.000000001Z", "2024-05-01T09:30:00.000000001+00:00"},
      {"2024-05-01T09:30:00.1234567891234Z", "2024-05-01T09:30:00.123456789+00:00"},
      {"2024-05-01T09:30:00.5Z", "2024-05-01T09:30:00.500+00:00"},
      {"2024-05-01t09:30:00z", "2024-05-01T09:30:00+00:00"},
      {"2024-05-01T00:15:00-01:30", "2024-05-01T01:45:00+00:00"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00+00:00"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00+00:00"},
      {"1969-12-31T23:59:59.250Z", "1969-12-31T23:59:59.250+00:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00+00:00"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59+00:00"},
      {"2300-06-01T00:00:00Z", "2300-06-01T00:00:00+00:00"},  // past the system clock's range
      {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00+00:00"},
      {"2024-05-01 09:30:00", "2024-05-01T09:30:00+00:00"},
      {"2024-05-01 09:30:00.5", "2024-05-01T09:30:00.500+00:00"},
      {"2024-05-01 09:30:00Z", "2024-05-01T09:30:00+00:00"},
      {"2024-05-01T09:30:00", nullptr},  // RFC 3339 needs an offset
      {"2024-05-01 09:30", nullptr},
      {"2024-05-01 09:30:00.", nullptr},
      {"2024-05-01 09:30:00 UTC", nullptr},  // the heading form is not read
      {"2024-02-30T00:00:00Z", nullptr},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-13-01T00:00:00Z", nullptr},
      {"2024-05-01T24:00:00Z", nullptr},
      {"2024-05-01T09:30:00+24:00", nullptr},
      {"2024-05-01T09:30:00+0200", nullptr},
      {" 2024-05-01T09:30:00Z", nullptr},
      {"2024-05-01T09:30:00Z ", nullptr},
      {"24-05-01T09:30:00Z", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The RFC 3339 reader goes first and the form without an offset is the fallback, so a row with
    // nullptr means that both readers refuse the text.
    auto t = parse_rfc3339(c.in);
    if (!t) t = parse_naive_utc(c.in);
    if (c.rfc3339 == nullptr) {
      EXPECT_FALSE(t.has_value());
      continue;
    }
    // The check has to end the test on failure, because the next line dereferences t.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(format_rfc3339(*t), c.rfc3339);
    // What is written reads back to the same instant (years outside 0000-9999 have no RFC 3339
    // form to read).
    if (c.rfc3339[0] != '-') {
      // Two optionals are compared, and t holds a value here, so a text that cannot be read back
      // fails as well.
      EXPECT_EQ(parse_rfc3339(format_rfc3339(*t)), t);
    }
  }
}

// The current time cannot be known in advance, so it is enclosed between two clock readings. The
// last check shows that a readable text without an offset is not replaced by the current time.
TEST(ConversationTime, UnreadableTimestampsAreTheCurrentTime) {
  const UtcTime before = utc_now();
  const UtcTime t = parse_timestamp("not a time");
  const UtcTime after = utc_now();
  EXPECT_LE(before, t);
  EXPECT_LE(t, after);
  EXPECT_EQ(format_rfc3339(parse_timestamp("2024-05-01 09:30:00")), "2024-05-01T09:30:00+00:00");
}

TEST(ConversationTime, OtherWrittenForms) {
  // The half second must vanish from all three forms: they stop at the second or the minute and do
  // not round up to 08.
  const UtcTime t = *parse_rfc3339("2024-05-01T09:30:07.5Z");
  EXPECT_EQ(format_heading_time(t), "2024-05-01 09:30:07 UTC");
  EXPECT_EQ(format_minutes(t), "2024-05-01 09:30");
  EXPECT_EQ(format_id_stamp(t), "20240501-093007");
  // A year below 1000 keeps its leading zero, so the stamp stays 15 characters wide.
  const UtcTime early = *parse_rfc3339("0999-01-02T03:04:05Z");
  EXPECT_EQ(format_id_stamp(early), "09990102-030405");
  // The fraction takes part in the ordering, although the forms above leave it out.
  EXPECT_LT(*parse_rfc3339("2024-05-01T09:30:00Z"), *parse_rfc3339("2024-05-01T09:30:00.1Z"));
}

}  // namespace
}  // namespace quelvora::history
