/*
 * Checks small text helpers on literal input: extensions and stems of paths, white space, lines
 * and tails of text, and the printing of numbers. No state is shared between the tests.
 */
#include "ai/classify_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quelvora::ai {
namespace {

// The extension is what follows the last dot of the last path component. A leading dot only starts
// the name, so .bashrc has none, while "name." has an empty one. Bytes that are not valid UTF-8
// also give an empty extension.
TEST(ClassifyText, PathParts) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"/a/b.PDF", "PDF"},
      {"b.tar.gz", "gz"},
      {".bashrc", std::nullopt},
      {"/a.d/noext", std::nullopt},
      {"name.", ""},
      {"/x/y.png/", "png"},
      {"bad.\xFF", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_extension(c.path), c.extension);
  }
  EXPECT_EQ(file_stem("report.final.pdf"), "report.final");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
  EXPECT_EQ(file_stem("plain"), "plain");
}

TEST(ClassifyText, WhiteSpaceAndLines) {
  EXPECT_EQ(collapse_white_space("  a \t\n b\xC2\xA0\xE2\x80\x83"
                                 "c  "),
            "a b c");
  EXPECT_EQ(collapse_white_space(" \n "), "");
  EXPECT_EQ(trim_end("abc \xE3\x80\x80\n"), "abc");
  EXPECT_EQ(trim_end("\xC3\xA9 "), "\xC3\xA9");
  EXPECT_EQ(split_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  // Only \n ends a line, and a \r just before it is dropped; a lone \r stays in the text.
  EXPECT_EQ(split_lines("a\rb"), (std::vector<std::string_view>{"a\rb"}));
  EXPECT_TRUE(split_lines("").empty());
  // Counts characters, not bytes: the input is five bytes but three characters, and the last two
  // of them take three bytes.
  EXPECT_EQ(last_chars("\xC3\xA9\xC3\xA8x", 2), "\xC3\xA8x");
  EXPECT_EQ(last_chars("ab", 5), "ab");
}

TEST(ClassifyText, NumberForms) {
  struct Case {
    double value;
    const char* plain;
    const char* one_decimal;
  };
  const Case cases[] = {
      {0.0, "0", "0.0"},
      {1.0, "1", "1.0"},
      {0.001953125, "0.001953125", "0.0"},
      {3.0, "3", "3.0"},
      {3.05, "3.05", "3.0"},  // 3.05 is stored just below itself
      {1e-7, "0.0000001", "0.0"},
      {2048.5, "2048.5", "2048.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(format_plain_double(c.value), c.plain);
    EXPECT_EQ(format_one_decimal(c.value), c.one_decimal);
  }
}

}  // namespace
}  // namespace quelvora::ai
