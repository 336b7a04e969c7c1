/*
 * Pins down the exact text the JSON writer produces, first for single numbers and strings through
 * free functions, then for whole documents through Writer. Tables fix the spelling of chosen
 * values, and a random round trip shows that the short spellings lose nothing. The layout tests
 * hand a Writer a string to append to, make balanced begin and end calls, and read the string
 * after the last end.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace quelvora::json {
namespace {

// A whole number keeps ".0" so that readers still see a floating-point value. Once an exponent
// appears it does that job, so 1e21 has no fraction. NaN and the infinities have no JSON spelling
// and become null.
TEST(JsonWriter, DoublesAreShortestAndKeepAFraction) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456789.0, "123456789.0"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_double(c.value), c.text);
  }
}

TEST(JsonWriter, DoublesReadBackExactly) {
  // The fixed seed repeats the same 20000 values on each run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random values reach all magnitudes, subnormals included. An exponent
    // of all ones gives NaN or infinity, about one draw in 2048, and is skipped.
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string s = format_double(v);
    // Equality treats -0.0 and 0.0 as the same, so the sign of zero is held by the table in the
    // test above.
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    ASSERT_NE(s.find_first_of(".e"), std::string::npos) << s;
  }
}

// Digits must be chosen for the float itself. Widened to double, 0.1f is 0.10000000149011612, and
// a formatter working on that value would print the long form.
TEST(JsonWriter, FloatsAreShortestAs32Bit) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {-0.0123f, "-0.0123"},
      {16777216.0f, "16777216.0"},
      {FLT_MAX, "3.4028235e+38"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_float(c.value), c.text);
  }
}

TEST(JsonWriter, StringsUseTheShortestEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x0b\x1b", "\"\\u000b\\u001b\""},
      {"\x7f/<\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80",
       "\"\x7f/<\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      // Invalid UTF-8 never fails a writer: each bad sequence becomes U+FFFD.
      {"a\xFF"
       "b\xC3",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Shared by both layouts. It puts a value after a nested container, nests empty containers and
// chains values onto key(), the places where a comma or line break is easily misplaced.
void write_sample(Writer& w) {
  w.begin_object();
  w.key("a").integer(-3);
  w.key("list").begin_array();
  w.string("x");
  w.begin_object();
  w.key("n").null();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("empty").begin_object();
  w.end_object();
  w.key("f").number(2.0);
  w.key("ok").boolean(true);
  w.end_object();
}

TEST(JsonWriter, LaysOutCompactAndIndented) {
  std::string compact;
  Writer c(compact, Layout::kCompact);
  write_sample(c);
  EXPECT_EQ(compact, R"({"a":-3,"list":["x",{"n":null},[]],"empty":{},"f":2.0,"ok":true})");

  std::string indented;
  Writer i(indented, Layout::kIndented);
  write_sample(i);
  // Each level adds two spaces, empty containers stay on one line, and no newline follows the last
  // brace.
  EXPECT_EQ(indented,
            "{\n"
            "  \"a\": -3,\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    {\n"
            "      \"n\": null\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"f\": 2.0,\n"
            "  \"ok\": true\n"
            "}");
}

TEST(JsonWriter, TopLevelArraysAndScalars) {
  std::string out;
  Writer w(out, Layout::kIndented);
  w.begin_array();
  w.integer(1);
  // This is 2^64 - 1, beyond the range of a signed 64-bit integer.
  w.unsigned_integer(18446744073709551615u);
  w.end_array();
  EXPECT_EQ(out, "[\n  1,\n  18446744073709551615\n]");
}

}  // namespace
}  // namespace quelvora::json
