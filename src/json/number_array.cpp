#include "json/number_array.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace quelvora::json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_space(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
}

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

// The end of the RFC 8259 number starting at `pos`, or npos when none starts there:
// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
std::size_t scan_number(std::string_view text, std::size_t pos) {
  constexpr std::size_t kNone = std::string_view::npos;
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (pos >= text.size() || !is_digit(text[pos])) return kNone;
  pos = text[pos] == '0' ? pos + 1 : skip_digits(text, pos);
  if (pos < text.size() && text[pos] == '.') {
    std::size_t end = skip_digits(text, pos + 1);
    if (end == pos + 1) return kNone;
    pos = end;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    std::size_t end = skip_digits(text, pos);
    if (end == pos) return kNone;
    pos = end;
  }
  return pos;
}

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

}  // namespace

std::optional<std::vector<float>> read_number_array_f32(std::string_view text) {
  std::size_t pos = 0;
  skip_space(text, pos);
  if (pos >= text.size() || text[pos] != '[') return std::nullopt;
  ++pos;
  std::vector<float> out;
  // A stored component takes about ten bytes.
  out.reserve(text.size() / 10 + 1);
  skip_space(text, pos);
  if (pos < text.size() && text[pos] == ']') {
    ++pos;
  } else {
    while (true) {
      std::size_t end = scan_number(text, pos);
      if (end == std::string_view::npos) return std::nullopt;
      auto value = to_float(text.substr(pos, end - pos));
      if (!value) return std::nullopt;
      out.push_back(*value);
      pos = end;
      skip_space(text, pos);
      if (pos >= text.size()) return std::nullopt;
      if (text[pos] == ']') {
        ++pos;
        break;
      }
      if (text[pos] != ',') return std::nullopt;
      ++pos;
      skip_space(text, pos);
    }
  }
  skip_space(text, pos);
  if (pos != text.size()) return std::nullopt;
  return out;
}

}  // namespace quelvora::json
