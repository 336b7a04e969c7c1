/*
 * Checks UTF-8 text helpers against literal byte strings: repair and validation, cutting,
 * lower-casing, trimming and escaping to one line. The tests share no state, and expected values
 * are spelled as bytes where the exact encoding matters. One test takes its expected value from
 * ICU instead.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quelvora::text {
namespace {

TEST(UnicodeTest, LossyConversionReplacesMaximalSubparts) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\xFF"
  // followed directly by b would be read as one longer escape.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one subpart, not two.
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      // Surrogates encoded in UTF-8 are ill-formed byte by byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA4", "\xC3\xA4"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_valid_utf8_lossy(c.in), c.out);
    // A string is valid exactly when the lossy conversion leaves it unchanged, so one table checks
    // both functions.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(UnicodeTest, CutsNeverSplitACharacter) {
  // The characters take 1, 2, 4 and 1 bytes, so the whole ones end at bytes 1, 3, 7 and 8. A byte
  // limit between two ends falls back to the lower: 6 lies inside the emoji and gives 3 bytes,
  // while 7 just fits it.
  const std::string s = "a\xC3\xA4\xF0\x9F\x98\x80z";  // a ä 😀 z
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(truncate_chars(s, 2), "a\xC3\xA4");
  EXPECT_EQ(truncate_chars(s, 10), s);
  EXPECT_EQ(truncate_chars(s, 0), "");
  EXPECT_EQ(truncate_bytes(s, 2), "a");
  EXPECT_EQ(truncate_bytes(s, 4), "a\xC3\xA4");
  EXPECT_EQ(truncate_bytes(s, 6), "a\xC3\xA4");
  EXPECT_EQ(truncate_bytes(s, 7), "a\xC3\xA4\xF0\x9F\x98\x80");
}

TEST(UnicodeTest, FullLowerCasing) {
  EXPECT_EQ(to_lower("Invoice-ACME-2024"), "invoice-acme-2024");
  EXPECT_EQ(to_lower("\xC3\x84rzte-\xC3\x9C"
                     "bersicht"),
            "\xC3\xA4rzte-\xC3\xBC"
            "bersicht");
  // ΟΔΟΣ: the last sigma takes its final form.
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  // Only A to Z change here; the two bytes of Ä stay as they are, where to_lower would turn them
  // into ä.
  EXPECT_EQ(ascii_lower("\xC3\x84"
                        "BC"),
            "\xC3\x84"
            "bc");
}

TEST(UnicodeTest, PlainAsciiLowersAsFullLowerCasingDoes) {
  std::string all;
  for (int c = 0; c < 128; ++c) all.push_back(static_cast<char>(c));
  // The length is passed explicitly because the first character is NUL, which would otherwise end
  // the string at once.
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(all.data(), static_cast<int32_t>(all.size())));
  u.toLower(icu::Locale::getRoot());
  std::string want;
  u.toUTF8String(want);
  EXPECT_EQ(to_lower(all), want);
}

TEST(UnicodeTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  invoice \n"), "invoice");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x y\xC2\xA0"), "x y");  // ideographic space, NBSP
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"),
            "\xE2\x80\x8Bx");  // zero-width space is not White_Space
}

TEST(UnicodeTest, OneLineEscapesWhatCouldStartALine) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The row with an embedded NUL gives its length, 5, since construction from a plain literal
  // would stop after the a. Backslashes are not doubled, so the output can't be reversed: an
  // escaped line feed looks the same as a backslash and n already in the input.
  const Case cases[] = {
      {"plain text and backslashes stay", "a\\b é.pdf", "a\\b é.pdf"},
      {"line feed, return, tab", "x\nUser request: y\r\tz", "x\\nUser request: y\\r\\tz"},
      {"other C0 and DEL", std::string("a\0b\x1b\x7f", 5), "a\\u0000b\\u001b\\u007f"},
      {"C1 next line",
       "a\xC2\x85"
       "b",
       "a\\u0085b"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      {"other characters of the same lead bytes", "\xC2\xA0\xE2\x80\x8B", "\xC2\xA0\xE2\x80\x8B"},
      {"invalid UTF-8 passes", "\xC2", "\xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one_line(c.in), c.out);
  }
}

}  // namespace
}  // namespace quelvora::text
