/*
 * Checks the direct reader of JSON float arrays against hand-written results and against a slower
 * path that parses the whole tree and converts number by number. Both must accept the same texts
 * and give the same floats. The cases run from a fixed table through generated syntax and numbers
 * that are hard to round to the form the Writer stores. The generators have fixed seeds, so a
 * failing text comes up again on the next run, and SCOPED_TRACE or the assertion message shows it.
 */
#include "json/number_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/node.h"
#include "json/writer.h"

namespace quelvora::json {
namespace {

using Floats = std::optional<std::vector<float>>;
const float kInf = std::numeric_limits<float>::infinity();

// Two limits apply to size. A number beyond float but within double becomes an infinity, as 1e39
// does; one beyond double refuses the whole array, as 1e400 does. Too small a number becomes a
// zero that keeps its sign. 16777217 lies halfway between the floats 16777216 and 16777218 and
// goes to the one with the even mantissa, 16777216.
TEST(NumberArray, ReadsOnlyOneFlatArrayOfJsonNumbers) {
  // In `want`, nullopt means the text is refused, while an empty vector means an array without
  // elements was read.
  struct Case {
    const char* text;
    Floats want;
  } cases[] = {
      {"[]", std::vector<float>{}},
      {" \t\r\n[ ]\n", std::vector<float>{}},
      {"[1,0.1,-2e0,3E+1,4e-1,-0]", std::vector<float>{1, 0.1f, -2, 30, 0.4f, -0.0f}},
      {" [1, 0.1 ,\n-2e0]\r\n", std::vector<float>{1, 0.1f, -2}},
      {"[16777217]", std::vector<float>{16777216.0f}},
      {"[0.100000001490116119384765625]", std::vector<float>{0.1f}},
      {"[3.4028235e38]", std::vector<float>{3.4028235e38f}},
      {"[1e39,-1e39,1e308]", std::vector<float>{kInf, -kInf, kInf}},
      {"[1e400]", std::nullopt},  // beyond double: an overflow the strict reader refuses
      {"[-1e99999999999999999999]", std::nullopt},
      {"[100000000000000000000000000000000000e-10000000000000000000000000]",
       std::vector<float>{0.0f}},
      {"[0.00000000000000000000000000000000001e+400]", std::nullopt},
      {"[1e-60,-1e-400,0.0000e999999]", std::vector<float>{0.0f, -0.0f, 0.0f}},
      {"[1.4e-45]", std::vector<float>{1.4e-45f}},
      // Not JSON numbers, or not one flat array.
      {"[1,null]", std::nullopt},
      {"[\"1\"]", std::nullopt},
      {"[[1]]", std::nullopt},
      {"[true]", std::nullopt},
      {"[{}]", std::nullopt},
      {"[1] x", std::nullopt},
      {"[1][2]", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {"[1 2]", std::nullopt},
      {"[1", std::nullopt},
      {"[01]", std::nullopt},
      {"[+1]", std::nullopt},
      {"[.5]", std::nullopt},
      {"[1.]", std::nullopt},
      {"[1e]", std::nullopt},
      {"[-]", std::nullopt},
      {"[NaN]", std::nullopt},
      {"[inf]", std::nullopt},
      {"[0x10]", std::nullopt},
      {"[1\v]", std::nullopt},  // vertical tab is no JSON white space
      {"\xEF\xBB\xBF[1]", std::nullopt},
      {"{}", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Floats got = read_number_array_f32(c.text);
    // Once both sides are known to agree, testing `got` alone is enough to skip the refused texts.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    ASSERT_EQ(got->size(), c.want->size());
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i], (*c.want)[i]) << i;
      // `==` takes 0 and -0 as equal, so the sign needs its own check.
      EXPECT_EQ(std::signbit((*got)[i]), std::signbit((*c.want)[i])) << i;
    }
  }
}

// The reference: the strict tree reader, element by element.
Floats read_through_tree(const std::string& text) {
  auto tree = parse(text);
  if (!tree || tree->kind() != Kind::kArray) return std::nullopt;
  std::vector<float> out;
  for (const Node& n : tree->items()) {
    if (!n.is_number()) return std::nullopt;
    const std::string& s = n.text();
    float f = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), f);
    // On a range error from_chars leaves `f` unchanged, so the value is taken from the double
    // instead. For 1e-60 the narrowing gives 0. For 1e39 the double is above float's maximum,
    // where a cast would be undefined, so the infinity is chosen by hand from the sign.
    if (res.ec != std::errc()) {
      double d = n.as_double();
      f = std::abs(d) <= std::numeric_limits<float>::max() ? static_cast<float>(d)
          : d < 0                                          ? -kInf
                                                           : kInf;
    }
    out.push_back(f);
  }
  return out;
}

TEST(NumberArray, AgreesWithTheTreeReaderOnGeneratedTexts) {
  std::mt19937 rng(7);
  // The first eight pieces must stay valid numbers, since the loop draws its usual elements from
  // `rng() % 8`. Among them 7e38 is too large for a float and 3e-50 too small. The others are
  // broken numbers, other values, separators and numbers at the edge of double.
  const std::vector<std::string> pieces = {
      "0",  "1",  "-1",   "0.5",   "1e3",  "-2.5E-3", "7e38",    "3e-50", "01",
      "1.", ".1", "null", "\"x\"", "[",    "1e400",   "-1e-400", "2e308", "0.001e310",
      "]",  ",",  " ",    "\n",    "1e+2", "-0",      "x"};
  for (int round = 0; round < 4000; ++round) {
    std::string text = "[";
    int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      // About one separator in ten is a random piece instead of a comma, which can fuse two
      // numbers into one, leave two values without a comma or open a nested array.
      if (i > 0) text += rng() % 10 == 0 ? pieces[rng() % pieces.size()] : ",";
      text += rng() % 8 == 0 ? pieces[rng() % pieces.size()] : pieces[rng() % 8];
    }
    // Some texts stay open and some get a piece after the end, so the handling of the closing
    // bracket is compared too.
    if (rng() % 12 != 0) text += "]";
    if (rng() % 12 == 0) text += pieces[rng() % pieces.size()];
    SCOPED_TRACE(text);
    Floats fast = read_number_array_f32(text);
    Floats tree = read_through_tree(text);
    ASSERT_EQ(fast.has_value(), tree.has_value());
    if (fast) {
      // This compares by value, so a lost sign of zero passes here; the tests that use same_floats
      // catch it.
      EXPECT_EQ(*fast, *tree);
    }
  }
}

// Bit for bit, sign of zero included.
bool same_floats(const Floats& a, const Floats& b) {
  // Two refusals count as the same result, so callers can pass texts that neither reader accepts.
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  // The sizes must match before memcmp runs over both buffers. Empty vectors are left out because
  // their data() may be null, which memcmp must not be given even for zero bytes.
  return a->size() == b->size() &&
         (a->empty() || std::memcmp(a->data(), b->data(), a->size() * sizeof(float)) == 0);
}

// The numbers a shortcut through double arithmetic could get wrong: points halfway between two
// floats written exactly and cut short, long mantissas, the ends of float's range, exponents and
// zeros in every spelling, white space around them.
std::vector<std::string> awkward_numbers() {
  // Rounding to double first and to float second can go wrong. 1.000000059604644775390625 is
  // exactly halfway between 1 and the next float, and goes to 1. With a few zeros and a 1 appended
  // it lies just above and must go up, yet its nearest double is still the halfway point, which
  // would go down to 1. Ties also go both ways: 16777217 goes down to 16777216, 16777219 up to
  // 16777220.
  std::vector<std::string> out = {"-0",
                                  "0",
                                  "-0.0",
                                  "0.0e0",
                                  "-0e-999",
                                  "0e999",
                                  "0.000000000000000000000000",
                                  "-0.00000000000000000000000000000000000000000000001",
                                  "1",
                                  "-1",
                                  "16777216",
                                  "16777217",
                                  "16777218",
                                  "16777219",
                                  "33554435",
                                  "9007199254740993",
                                  "18446744073709551615",
                                  "18446744073709551616",
                                  "9999999999999999999",
                                  "99999999999999999999",
                                  "0.1",
                                  "0.30000001192092896",
                                  "0.3000000119209289550781249999",
                                  "0.30000001192092895507812500001",
                                  "1.00000005960464477539062500",
                                  "1.0000000596046447753906249999999999",
                                  "1.00000005960464477539062500000000001",
                                  "3.4028235e38",
                                  "3.4028234663852886e38",
                                  "3.40282356779733661637539395458142568448e38",
                                  "3.4028236e38",
                                  "1e38",
                                  "1.7014118e38",
                                  "1.1754944e-38",
                                  "1.17549435e-38",
                                  "1.1754942e-38",
                                  "1.401298464324817e-45",
                                  "7.006492321624085e-46",
                                  "7.1e-46",
                                  "1e-45",
                                  "2.5e-45",
                                  "1e-46",
                                  "123456789012345678901234567890e-40",
                                  "0.000000000000000000000000000000000000011754943508222875",
                                  "1e22",
                                  "1e23",
                                  "4.5e15",
                                  "1E+10",
                                  "1e-10",
                                  "1.5E-7",
                                  "-2.5e+0",
                                  "12345678.9e-3",
                                  "0.0123456789012345678901",
                                  "-0.0116049550",
                                  "5.960464477539063e-8",
                                  "5.9604644775390625e-8",
                                  "5.960464477539062e-8",
                                  "1e-64",
                                  "1e-65",
                                  "123e-66",
                                  "1e38",
                                  "1e39",
                                  "2e308",
                                  "1e309",
                                  "1e-400",
                                  "0.1e-307"};
  // Every float near a few spots, written as halves between neighbours (exactly and cut to 9,
  // 12 and 17 digits) and in its own shortest form.
  const float seeds[] = {1.0f, 0.1f, 0.0116f, 3.0e-5f, 7.5f, 1.0e10f, 2.0e-38f, 1.0e38f};
  char buf[96];
  for (float seed : seeds) {
    float f = seed;
    for (int i = 0; i < 40; ++i, f = std::nextafter(f, kInf)) {
      // The sum is taken in double, where it is exact: two neighbouring floats have 24-bit
      // mantissas, and their sum fits easily in 53 bits. In float it would round to one of the
      // neighbours and the halfway point would be lost.
      const double half = (static_cast<double>(f) + std::nextafter(f, kInf)) / 2;
      for (const char* format : {"%.60g", "%.9g", "%.12g", "%.17g", "%.9e"}) {
        std::snprintf(buf, sizeof buf, format, half);
        out.push_back(buf);
      }
      auto res = std::to_chars(buf, buf + sizeof buf, f);
      // to_chars writes no terminating zero, so the string is built from the returned end pointer.
      out.emplace_back(buf, res.ptr);
    }
  }
  return out;
}

TEST(NumberArray, KeepsTheExactReadersFloatsOnAwkwardNumbers) {
  const auto numbers = awkward_numbers();
  std::string all = "[";
  for (const auto& n : numbers) {
    SCOPED_TRACE(n);
    // The second text adds white space of each JSON kind and a minus sign. Where `n` already has a
    // sign this makes `--`, which both readers must refuse.
    for (const std::string& text : {"[" + n + "]", " [\t-" + n + " ,\r\n" + n + "\n] "}) {
      EXPECT_TRUE(same_floats(read_number_array_f32(text), read_through_tree(text))) << text;
    }
    // `all` starts as the single character `[`, so a size above one means a number already stands
    // there and a separator is due.
    all += (all.size() > 1 ? ", " : "") + n;
  }
  all += "]";
  EXPECT_TRUE(same_floats(read_number_array_f32(all), read_through_tree(all)));

  // Shortest forms of random floats of every exponent, and random decimal texts.
  std::mt19937 rng(11);
  char buf[64];
  for (int round = 0; round < 20000; ++round) {
    std::string text = "[";
    for (int i = 0; i < 8; ++i) {
      if (i > 0) text += ",";
      // Random bits, not random values, spread the floats over all exponents. They can also form a
      // NaN or an infinity, which JSON cannot spell; those fall through to the decimal text below.
      std::uint32_t bits = static_cast<std::uint32_t>(rng());
      float f;
      std::memcpy(&f, &bits, sizeof f);
      if (std::isfinite(f) && rng() % 2 == 0) {
        auto res = std::to_chars(buf, buf + sizeof buf, f);
        text.append(buf, res.ptr);
        continue;
      }
      if (rng() % 2) text += "-";
      text += std::to_string(rng() % 1000000000);
      // Up to nine digits before the point and thirteen after it give mantissas of up to 22
      // digits, more than a 64-bit integer can hold.
      if (rng() % 2) text += "." + std::to_string(rng()) + std::to_string(rng() % 1000);
      // The exponent runs from -70 to 49, so some numbers leave float's range at either end but
      // none leaves double's at the top. The cast comes before the subtraction, which would wrap
      // around in unsigned arithmetic.
      if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 120) - 70);
    }
    text += "]";
    SCOPED_TRACE(text);
    ASSERT_TRUE(same_floats(read_number_array_f32(text), read_through_tree(text)));
  }
}

// The stored form of a vector is each float's shortest text: for floats of every exponent, and
// a run of every float where the components of real vectors lie, the reader gives strtof's.
TEST(NumberArray, ReadsTheStoredFormAsStrtofDoes) {
  std::vector<float> floats;
  // The counter has 64 bits because a 32-bit one would wrap before reaching 2^32 and the loop
  // would not end. The odd step changes the low mantissa bits from one value to the next, and
  // gives about 262,000 patterns over both signs and all exponents.
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 16381) {
    float f;
    const auto b = static_cast<std::uint32_t>(bits);
    std::memcpy(&f, &b, sizeof f);
    if (std::isfinite(f)) floats.push_back(f);
  }
  for (const float low : {0.015625f, -0.0078125f}) {
    float f = low;
    // Stepping toward `2 * low` moves away from zero for either sign. There are 2^23 floats
    // between `low` and its double, so 2^19 steps cover the first sixteenth: from 0.015625 up to
    // about 0.0166.
    for (std::uint32_t i = 0; i < (1u << 19); ++i, f = std::nextafter(f, 2 * low)) {
      floats.push_back(f);
    }
  }
  constexpr std::size_t kPerText = 4096;
  // One vector takes the results of all the texts, so each read must replace what the last one
  // left. The size check below would notice leftovers.
  std::vector<float> got;
  for (std::size_t first = 0; first < floats.size(); first += kPerText) {
    const std::size_t end = std::min(floats.size(), first + kPerText);
    std::string text;
    Writer w(text, Layout::kCompact);
    w.begin_array();
    for (std::size_t i = first; i < end; ++i) w.number32(floats[i]);
    w.end_array();
    ASSERT_TRUE(read_number_array_f32(text, got));
    ASSERT_EQ(got.size(), end - first);
    for (std::size_t i = first; i < end; ++i) {
      const std::string stored = format_float(floats[i]);
      const float want = std::strtof(stored.c_str(), nullptr);
      // The bytes are compared with what strtof makes of the stored text, not with the float that
      // was written, so this tests the reading alone. Comparing bytes also covers the sign of
      // zero.
      ASSERT_EQ(std::memcmp(&got[i - first], &want, sizeof want), 0) << stored;
    }
  }
}

TEST(NumberArray, OneBufferServesManyTexts) {
  // The buffer starts longer than any array below, so values that a read fails to clear show up as
  // a wrong size. After the refused `[1,null]` its content is not looked at, but the next text
  // must still read correctly.
  std::vector<float> buffer = {9, 9, 9, 9, 9, 9, 9, 9};
  const char* texts[] = {"[1.5,-0,2e-3]", "[]", "[1,null]", "[0.25]", " [ 3 , 4 ] "};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Floats want = read_through_tree(text);
    const bool read = read_number_array_f32(text, buffer);
    ASSERT_EQ(read, want.has_value());
    if (read) {
      EXPECT_TRUE(same_floats(buffer, want));
    }
  }
}

}  // namespace
}  // namespace quelvora::json
