/*
 * Character-level helpers for reading WordprocessingML: classifying bytes, encoding UTF-8,
 * decoding references, normalising attribute values and recognising the Word namespaces. They keep
 * no state, and the matching functions tell a mismatch from input that ends too early, so a caller
 * can wait for more bytes.
 */
#include "extract/docx_chars.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quelvora::extract::docx_chars {
namespace {

constexpr std::string_view kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",  // strict OOXML
};

}  // namespace

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Every byte from 0x80 up counts as a name character, so multi-byte UTF-8 names pass without being
// decoded.
bool is_start_symbol(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c >= 0x80 || c == ':' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_symbol(char c) {
  return is_start_symbol(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first byte carries the length and top bits, each later one six more bits: 0x20AC becomes E2
// 82 AC.
void put_code_point(std::string& out, std::uint32_t ch) {
  auto byte = [&](std::uint32_t b) { out += static_cast<char>(static_cast<unsigned char>(b)); };
  if (ch < 0x80) {
    byte(ch);
  } else if (ch < 0x800) {
    byte(0xC0 | (ch >> 6));
    byte(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    byte(0xE0 | (ch >> 12));
    byte(0x80 | ((ch >> 6) & 0x3F));
    byte(0x80 | (ch & 0x3F));
  } else {
    byte(0xF0 | (ch >> 18));
    byte(0x80 | ((ch >> 12) & 0x3F));
    byte(0x80 | ((ch >> 6) & 0x3F));
    byte(0x80 | (ch & 0x3F));
  }
}

// Gives 1 for a full match, 0 for a mismatch and -1 when `s` ends while still matching: against
// "&amp;", "&am" gives -1 and "&ax" gives 0.
int starts(std::string_view s, std::string_view lit) {
  const std::size_t n = std::min(s.size(), lit.size());
  if (s.substr(0, n) != lit.substr(0, n)) return 0;
  return n == lit.size() ? 1 : -1;
}

// Expects `s` to start at the "&". Returns the bytes consumed, 0 when this is no reference, or -1
// when `s` ends too early. "&#x41;" appends "A" and returns 6. `nul` is written only for numeric
// references, so the caller sets it to false first.
int decode_reference(std::string_view s, std::string& out, bool& nul) {
  if (s.size() < 2) return -1;
  if (s[1] == '#') {
    if (s.size() < 3) return -1;
    const bool hex = s[2] == 'x';
    std::size_t j = hex ? 3 : 2;
    if (j >= s.size()) return -1;
    if (s[j] == ';') return 0;
    std::uint32_t value = 0;
    for (;; ++j) {
      if (j >= s.size()) return -1;
      const char ch = s[j];
      // A character below '0' wraps to a huge unsigned number, so one comparison checks both ends
      // of the range.
      if (static_cast<unsigned>(ch - '0') <= 9) {
        value = (hex ? 16 : 10) * value + static_cast<std::uint32_t>(ch - '0');
      } else if (hex && static_cast<unsigned>((ch | ' ') - 'a') <= 5) {
        value = 16 * value + static_cast<std::uint32_t>((ch | ' ') - 'a' + 10);
      } else if (ch == ';') {
        break;
      } else {
        return 0;
      }
    }
    nul = value == 0;
    if (!nul) put_code_point(out, value);
    return static_cast<int>(j + 1);
  }
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&apos;", '\''}, {"&gt;", '>'}, {"&lt;", '<'}, {"&quot;", '"'}};
  bool more = false;
  for (const auto& [lit, ch] : kNamed) {
    const int m = starts(s, lit);
    if (m == 1) {
      out += ch;
      return static_cast<int>(lit.size());
    }
    // "&a" could still become "&amp;" or "&apos;", so a partial match with any name asks for more
    // input.
    more = more || m < 0;
  }
  return more ? -1 : 0;
}

std::string attribute_value(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '&') {
      bool nul = false;
      const int n = decode_reference(raw.substr(i), out, nul);
      // A reference to character zero ends the value; the text before it is kept.
      if (nul) return out;
      if (n > 0) {
        i += static_cast<std::size_t>(n);
        continue;
      }
      // The value is complete here, so a malformed or cut-off reference stays as text: "a&b" comes
      // out unchanged.
      out += c;
    } else if (c == '\r') {
      // A literal CR LF pair becomes one space, whereas a line break written as "&#10;" is kept,
      // since decoded characters bypass this step.
      out += ' ';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out += (c == '\n' || c == '\t') ? ' ' : c;
    }
    ++i;
  }
  return out;
}

bool is_word_uri(std::string_view uri) {
  return std::find(std::begin(kWordNamespaces), std::end(kWordNamespaces), uri) !=
         std::end(kWordNamespaces);
}

}  // namespace quelvora::extract::docx_chars
