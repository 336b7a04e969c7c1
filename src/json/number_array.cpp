#include "json/number_array.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace quelvora::json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when a well-formed number that double cannot hold is too large rather than too small: the
// decimal position of its first significant digit plus its exponent.
bool is_huge(std::string_view number) {
  std::size_t pos = number[0] == '-' ? 1 : 0;
  long long order = 0;  // power of ten of the first significant digit, plus one
  bool seen = false, in_fraction = false;
  for (; pos < number.size() && number[pos] != 'e' && number[pos] != 'E'; ++pos) {
    char c = number[pos];
    if (c == '.') {
      in_fraction = true;
    } else if (!in_fraction) {
      if (seen || c != '0') {
        seen = true;
        ++order;
      }
    } else if (!seen) {
      if (c != '0') {
        seen = true;
      } else {
        --order;
      }
    }
  }
  if (!seen) return false;  // zero
  long long exponent = 0;
  if (pos < number.size()) {
    ++pos;
    bool negative = number[pos] == '-';
    if (number[pos] == '+' || number[pos] == '-') ++pos;
    for (; pos < number.size(); ++pos) {
      // Saturates: a longer exponent cannot change the side.
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (number[pos] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
}

// None for a number beyond double's range, which the strict reader refuses as an overflow.
std::optional<float> to_float(std::string_view number) {
  const char* first = number.data();
  const char* last = first + number.size();
  float f = 0.0f;
  if (std::from_chars(first, last, f).ec == std::errc()) return f;
  // Out of float's range: through double, so that the result is what narrowing the nearest
  // double gives.
  const bool negative = number[0] == '-';
  double d = 0.0;
  if (std::from_chars(first, last, d).ec != std::errc()) {
    if (is_huge(number)) return std::nullopt;
    return negative ? -0.0f : 0.0f;
  }
  if (std::abs(d) <= std::numeric_limits<float>::max()) return static_cast<float>(d);
  return negative ? -std::numeric_limits<float>::infinity()
                  : std::numeric_limits<float>::infinity();
}

// 10^-64 to 10^38, each the nearest double.
constexpr int kLowestPower = -64, kHighestPower = 38;
constexpr double kPowers[] = {
    1e-64, 1e-63, 1e-62, 1e-61, 1e-60, 1e-59, 1e-58, 1e-57, 1e-56, 1e-55, 1e-54, 1e-53, 1e-52,
    1e-51, 1e-50, 1e-49, 1e-48, 1e-47, 1e-46, 1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39,
    1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26,
    1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13,
    1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,
    1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
    1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,
    1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38};
constexpr std::uint64_t kPowersOfTen[] = {1,      10,      100,      1000,     10000,
                                          100000, 1000000, 10000000, 100000000};
constexpr int kMaxDigits = 19;  // below 10^19, so they fit in 64 bits

// The value of eight digits, one a byte (0 to 9), the first in the lowest byte.
std::uint64_t eight_digits_value(std::uint64_t v) {
  v = v * 10 + (v >> 8);  // pairs in bytes 0, 2, 4, 6
  return (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
          (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
         32;
}

// Adds the run of digits at `p` to `m` while at most kMaxDigits have been counted, and counts
// them all; gives the end of the run. Eight bytes at a time while eight remain.
inline const char* read_digits(const char* p, const char* end, std::uint64_t& m, int& count) {
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const std::uint64_t t = v ^ 0x3030303030303030ULL;  // a digit byte becomes 0 to 9
    // The high bit of each byte that is no digit; a carry can only spoil the bytes after the
    // first such byte, which are not used.
    const std::uint64_t other = ((t + 0x7676767676767676ULL) | t) & 0x8080808080808080ULL;
    const int n = other == 0 ? 8 : std::countr_zero(other) / 8;
    if (n > 0) {
      const std::uint64_t digits =
          n == 8 ? t : (t & ((std::uint64_t{1} << (8 * n)) - 1)) << (8 * (8 - n));
      if (count + n <= kMaxDigits) m = m * kPowersOfTen[n] + eight_digits_value(digits);
      count += n;
      p += n;
    }
    if (n < 8) return p;
  }
  for (; p < end && is_digit(*p); ++p) {
    if (count < kMaxDigits) m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    ++count;
  }
  return p;
}

// digits x 10^exponent as the nearest float, from one double product. The digits, the power and
// the product each round once, so the double lies within 4 units in its last place of the exact
// value, and narrowing it to float gives the float nearest to the exact value unless a point
// halfway between two floats lies that close. Those, and results outside float's normal range,
// are left to the exact reader.
bool fast_float(std::uint64_t digits, long long exponent, bool negative, float& out) {
  if (exponent < kLowestPower || exponent > kHighestPower) return false;
  const double d = static_cast<double>(digits) * kPowers[exponent - kLowestPower];
  if (!(d >= 0x1p-126 && d < 0x1p127)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // The 29 bits a float drops from a double's 52-bit fraction; 0x10000000 is a half.
  const std::uint64_t dropped = bits & 0x1FFFFFFFULL;
  constexpr std::uint64_t kHalf = 0x10000000ULL, kMargin = 16;
  if (dropped + kMargin >= kHalf && dropped <= kHalf + kMargin) return false;
  const float f = static_cast<float>(d);
  out = negative ? -f : f;
  return true;
}

// Reads the RFC 8259 number at `p` into `out` and moves `p` past it; false when none starts
// there or it lies beyond double's range. The common short forms take the fast road, the rest
// to_float, which gives the same floats for the fast road's numbers.
bool read_number(const char*& p, const char* end, float& out) {
  const char* const start = p;
  const bool negative = p < end && *p == '-';
  p += negative;  // no branch: signs come in no order
  if (p >= end || !is_digit(*p)) return false;
  std::uint64_t digits = 0;
  int count = 0;
  long long exponent = 0;
  if (*p == '0') {
    ++p;
  } else {
    p = read_digits(p, end, digits, count);
  }
  if (p < end && *p == '.') {
    ++p;
    const int before = count;
    p = read_digits(p, end, digits, count);
    if (count == before) return false;
    exponent = before - count;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool down = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return false;
    long long written = 0;
    for (; p < end && is_digit(*p); ++p) {
      // Saturates far beyond any exponent the fast road takes.
      if (written < 1'000'000) written = written * 10 + (*p - '0');
    }
    exponent += down ? -written : written;
  }
  if (count <= kMaxDigits) {
    if (digits == 0) {
      out = negative ? -0.0f : 0.0f;
      return true;
    }
    if (fast_float(digits, exponent, negative, out)) return true;
  }
  auto value = to_float(std::string_view(start, static_cast<std::size_t>(p - start)));
  if (!value) return false;
  out = *value;
  return true;
}

void skip_space(const char*& p, const char* end) {
  while (p < end && is_space(*p)) ++p;
}

}  // namespace

bool read_number_array_f32(std::string_view text, std::vector<float>& out) {
  out.clear();
  const char* p = text.data();
  const char* const end = p + text.size();
  skip_space(p, end);
  if (p >= end || *p != '[') return false;
  ++p;
  // A stored component takes about ten bytes.
  out.reserve(text.size() / 10 + 1);
  skip_space(p, end);
  if (p < end && *p == ']') {
    ++p;
  } else {
    while (true) {
      float value;
      if (!read_number(p, end, value)) return false;
      out.push_back(value);
      skip_space(p, end);
      if (p >= end) return false;
      if (*p == ']') {
        ++p;
        break;
      }
      if (*p != ',') return false;
      ++p;
      skip_space(p, end);
    }
  }
  skip_space(p, end);
  return p == end;
}

std::optional<std::vector<float>> read_number_array_f32(std::string_view text) {
  std::vector<float> out;
  if (!read_number_array_f32(text, out)) return std::nullopt;
  return out;
}

}  // namespace quelvora::json
