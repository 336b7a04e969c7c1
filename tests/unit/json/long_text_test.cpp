// The eight-bytes-at-a-time paths of the string writer and of the UTF-8 check, against the
// byte-by-byte rules, with the bytes that matter at every offset of long texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "json/writer.h"
#include "text/unicode.h"

namespace quelvora::json {
namespace {

std::string escaped_byte_by_byte(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

TEST(LongTexts, EveryEscapedByteIsFoundAtEveryOffset) {
  // Next to the bytes that need an escape stand their neighbours in value, which must pass
  // unchanged: space after 0x1f, `!` and `#` around the quote, `[` and `]` around the backslash.
  const std::string specials[] = {
      "\"", "\\", "\n", "\x01", "\x1f", "\x7f",         " ",
      "!",  "#",  "[",  "]",    "é",    "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (const auto& special : specials) {
    // Offsets 0 to 23 put the special at each place of three eight-byte blocks, and 17 bytes
    // follow it.
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text(at, 'a');
      text += special;
      text += std::string(17, 'b');
      SCOPED_TRACE(text);
      std::string out;
      append_string(out, text);
      EXPECT_EQ(out, escaped_byte_by_byte(text));
    }
  }
}

TEST(LongTexts, RandomTextsMatchTheByteByByteRules) {
  std::mt19937 rng(11);
  const char alphabet[] = "abc \"\\\n\t\x01\x1f{}[],.0123456789";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
    // Now and then a multi-byte character, a stray continuation byte or a cut sequence.
    if (rng() % 3 == 0) text.insert(rng() % (text.size() + 1), "\xC3\xA9");
    // The position may fall inside the two-byte character inserted before, which splits it.
    if (rng() % 7 == 0) text.insert(rng() % (text.size() + 1), "\x80");
    if (rng() % 7 == 0) text.insert(rng() % (text.size() + 1), "\xE2\x82");
    SCOPED_TRACE(text);
    // The lossy conversion leaves a text as it is when there is nothing to replace, so equality
    // serves as the reference for validity. Lookup before `::` ignores variables, so `text::`
    // still means the namespace.
    const bool valid = text::to_valid_utf8_lossy(text) == text;
    EXPECT_EQ(text::is_valid_utf8(text), valid);
    if (valid) {
      std::string out;
      append_string(out, text);
      EXPECT_EQ(out, escaped_byte_by_byte(text));
    }
  }
}

}  // namespace
}  // namespace quelvora::json
